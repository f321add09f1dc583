// Stand-in for the system's ditto, for the one use the product makes of it: `ditto -x -k ZIP DIR`
// unpacks a zip archive into DIR, keeping symbolic links as links and the permission bits apart
// from set-user-ID and set-group-ID. An archive that would write outside DIR (an entry with "..",
// an absolute entry, an entry through a symbolic link) or that holds anything but files, folders
// and links is refused with status 1; so is any other use.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

int usage() {
    std::fprintf(stderr, "usage: ditto -x -k ZIP DIR\n");
    return 1;
}

int fail(const char* what, archive* from) {
    std::fprintf(stderr, "ditto: %s: %s\n", what,
                 from && archive_error_string(from) ? archive_error_string(from) : "failed");
    return 1;
}

bool allowedType(mode_t type) {
    return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

// Copies the entry's data; false on the first error.
bool copyData(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status != ARCHIVE_OK) return false;
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return false;
    }
}

int unpack(const char* zip, const char* directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Entries are written relative to DIR, so that only links inside it count as "through a
    // link" and the path leading to DIR may hold links of its own.
    if (error || ::chdir(directory) != 0) {
        std::fprintf(stderr, "ditto: cannot enter %s\n", directory);
        return 1;
    }
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  &archive_read_free);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_disk_new(),
                                                                   &archive_write_free);
    if (!reader || !writer) return fail("out of memory", nullptr);
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());
    if (archive_read_open_filename(reader.get(), zip, 1 << 20) != ARCHIVE_OK)
        return fail(zip, reader.get());
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) return fail(zip, reader.get());
        if (!allowedType(archive_entry_filetype(entry))) {
            std::fprintf(stderr, "ditto: %s: not a file, folder or link\n",
                         archive_entry_pathname(entry));
            return 1;
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~(S_ISUID | S_ISGID));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return fail(archive_entry_pathname(entry), writer.get());
        if (archive_entry_size(entry) > 0 && !copyData(reader.get(), writer.get()))
            return fail(archive_entry_pathname(entry), writer.get());
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(archive_entry_pathname(entry), writer.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return fail(directory, writer.get());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::strcmp(argv[1], "-x") != 0 || std::strcmp(argv[2], "-k") != 0)
        return usage();
    return unpack(argv[3], argv[4]);
}
