/*
 * Reads a zip archive with libzip and hands its entries, in index order, to an UnpackDirectory.
 * unpackEntry() sorts out each entry's kind and time, then passes on a folder directly, a link
 * with its target read into memory, or a file through a reader that streams its data. The first
 * failure ends the run with a message and leaves in place what was unpacked so far; finish() runs
 * only after the last entry succeeded.
 */
#include "UnpackZip.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <array>
#include <ctime>
#include <memory>
#include <string_view>

#include "UnpackDirectory.hpp"

namespace {

// The longest link target the system takes (PATH_MAX).
constexpr std::size_t kMaxLinkTarget = 4096;

std::string failure(const char* what, const std::string& problem) {
    return std::string(what) + ": " + problem;
}

// `other` also stands for an entry whose attributes cannot be read, or whose trailing slash
// contradicts its mode.
enum class Kind { file, folder, link, other };

// The Unix mode the entry carries, or for an archive made elsewhere a plain file or folder. A
// name ending in "/" is a folder, so a file or link named so is refused.
Kind kindOf(zip_t* archive, zip_uint64_t index, std::string_view name, mode_t& mode) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return Kind::other;
    // The Unix mode sits in the upper 16 bits: 0x81A40000 gives 0100644, a regular file with mode
    // 0644.
    mode = system == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    const bool slash = !name.empty() && name.back() == '/';
    switch (mode & S_IFMT) {
        case 0:
            // Without file type bits the name decides between folder and file. Permission bits
            // that are present are kept; the defaults apply only when there are none.
            if ((mode & 07777) == 0) mode = slash ? 0755 : 0644;
            return slash ? Kind::folder : Kind::file;
        case S_IFDIR:
            return Kind::folder;
        case S_IFREG:
            return slash ? Kind::other : Kind::file;
        case S_IFLNK:
            return slash ? Kind::other : Kind::link;
        default:
            return Kind::other;
    }
}

// Holds one entry's open data and closes it on destruction, which must come before the archive is
// closed. The constructor keeps an error for opened() to report; read() and readTarget() need
// opened() to have answered true first.
class EntryData {
  public:
    EntryData(zip_t* archive, zip_uint64_t index) : file_(zip_fopen_index(archive, index, 0)) {
        // Copied at once, because the text belongs to the archive and later calls on it may
        // replace it.
        if (!file_) problem_ = zip_strerror(archive);
    }
    ~EntryData() {
        if (file_) zip_fclose(file_);
    }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    bool opened(std::string& problem) const {
        problem = problem_;
        return file_ != nullptr;
    }
    long read(char* buffer, std::size_t size, std::string& problem) {
        // The count, 0 at the end and negative on error, is what UnpackDirectory expects of a
        // reader.
        const zip_int64_t count = zip_fread(file_, buffer, size);
        if (count < 0) problem = zip_file_strerror(file_);
        return static_cast<long>(count);
    }
    // A link's target, read no further than the longest one there can be.
    bool readTarget(std::string& target, std::string& problem) {
        // One byte more than allowed, so that a total of 4097 reveals a target that is too long
        // while 4096 still passes.
        std::array<char, kMaxLinkTarget + 1> buffer;
        std::size_t total = 0;
        // A read may return fewer bytes than asked for, so this goes on until the data ends or the
        // buffer is full.
        while (total < buffer.size()) {
            const long count = read(buffer.data() + total, buffer.size() - total, problem);
            if (count < 0) return false;
            if (count == 0) break;
            total += static_cast<std::size_t>(count);
        }
        if (total > kMaxLinkTarget) {
            problem = "link target too long";
            return false;
        }
        target.assign(buffer.data(), total);
        return true;
    }

  private:
    zip_file_t* file_;
    std::string problem_;
};

bool unpackEntry(zip_t* archive, zip_uint64_t index, std::string_view name, UnpackDirectory& into,
                 std::string& problem) {
    mode_t mode = 0;
    const Kind kind = kindOf(archive, index, name, mode);
    if (kind == Kind::other) {
        problem = "not a file, folder or link";
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // An entry without a readable time gets the current one.
    const std::time_t modified =
        zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_MTIME)
            ? stat.mtime
            : std::time(nullptr);
    if (kind == Kind::folder) return into.folder(name, mode, modified, problem);
    EntryData data(archive, index);
    if (!data.opened(problem)) return false;
    if (kind == Kind::link) {
        std::string target;
        return data.readTarget(target, problem) && into.link(name, target, modified, problem);
    }
    // file() calls the reader only before it returns, so the captured reference to `data` stays
    // valid throughout.
    return into.file(
        name, mode, modified,
        [&](char* buffer, std::size_t size, std::string& why) {
            return data.read(buffer, size, why);
        },
        problem);
}

}  // namespace

std::string unpackZip(const char* zip, const char* directory) {
    // The archive is opened by the path as given, and nothing changes the working directory,
    // so that relative paths of both keep their meaning.
    int code = 0;
    // zip_discard() closes the archive without writing anything back, on every way out of the
    // function.
    std::unique_ptr<zip_t, decltype(&zip_discard)> archive(zip_open(zip, ZIP_RDONLY, &code),
                                                           &zip_discard);
    if (!archive) {
        // There is no archive to ask for the message, so the code is turned into text through a
        // temporary error object. The text is copied before zip_error_fini() releases it.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        return failure(zip, text);
    }
    UnpackDirectory into;
    std::string problem;
    // Comes after opening the archive, so that one that cannot be opened does not leave a new
    // directory behind.
    if (!into.open(directory, problem)) return failure(directory, problem);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The stored bytes, not recoded from a guessed character set.
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        if (!name) return failure(zip, zip_strerror(archive.get()));
        if (!unpackEntry(archive.get(), index, name, into, problem)) return failure(name, problem);
    }
    if (!into.finish(problem)) return failure(directory, problem);
    return {};
}
