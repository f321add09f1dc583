/*
 * Wraps the POSIX file calls so that failures come back as UpdateError values carrying the
 * system's error. Opening goes through open_descriptor, which refuses names with a zero byte and
 * retries interrupted calls; InputFile and OutputFile then hold the descriptor. read_file and
 * write_file build on these two classes, while the remaining functions work on paths directly.
 */
#include "update-library/FileIo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brivane::update {

namespace {

// Must be called straight after the failed call, before anything else can change errno.
UpdateError last_error() {
    return io_error(errno);
}

// A path with a zero byte would be cut short by the system call; refuse it instead.
bool has_nul(const std::filesystem::path& path) {
    return path.native().find('\0') != std::string::npos;
}

UpdateError nul_error() {
    return UpdateError::Io{"file name contained an unexpected NUL byte"};
}

Result<int> open_descriptor(const std::filesystem::path& path, int flags) {
    if (has_nul(path)) return tl::unexpected(nul_error());
    int fd;
    do {
        // The mode matters only when O_CREAT makes the file, and the process's umask still takes
        // bits away from it.
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(last_error());
    return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(last_error());
        }
        if (n == 0) return tl::unexpected(UpdateError::Io{"failed to write whole buffer"});
        // A write may accept only part: if 10 of 25 bytes are taken, the next round offers the
        // remaining 15.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

void Descriptor::reset(int descriptor) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
}

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    auto fd = open_descriptor(path, O_RDONLY | O_CLOEXEC);
    if (!fd) return tl::unexpected(fd.error());
    return InputFile(*fd);
}

Result<std::size_t> InputFile::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(descriptor_.get(), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return tl::unexpected(last_error());
    }
}

Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode) {
    // Append keeps existing content and puts each write at the current end; the other mode empties
    // the file on opening.
    auto fd = open_descriptor(
        path, O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC));
    if (!fd) return tl::unexpected(fd.error());
    return OutputFile(*fd);
}

Result<void> OutputFile::write(std::string_view bytes) {
    return write_all(descriptor_.get(), bytes);
}

Result<void> OutputFile::close() {
    const int fd = descriptor_.release();
    // The descriptor is gone even when close() fails, so it is never retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return tl::unexpected(last_error());
    return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return tl::unexpected(file.error());
    std::string content;
    char buffer[65536];
    for (;;) {
        auto n = file->read(buffer, sizeof buffer);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return content;
        content.append(buffer, *n);
    }
}

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
    auto file = OutputFile::open(path, OutputFile::Mode::Truncate);
    if (!file) return tl::unexpected(file.error());
    auto written = file->write(bytes);
    // close() reports delayed write errors on some file systems; they count as failures.
    auto closed = file->close();
    // The file is closed even after a failed write, and the write error, being the earlier one,
    // takes precedence.
    return written ? closed : written;
}

Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from) || has_nul(to)) return tl::unexpected(nul_error());
    // An existing `to` is replaced in one step, so other processes see the old file or the new
    // one. Both paths must be on the same file system.
    if (::rename(from.c_str(), to.c_str()) != 0) return tl::unexpected(last_error());
    return {};
}

Result<void> make_directories(const std::filesystem::path& path) {
    if (has_nul(path)) return tl::unexpected(nul_error());
    if (path.empty()) return {};
    const auto is_directory = [&] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    // Saved at once, because the calls below overwrite errno.
    int error = errno;
    if (error == ENOENT) {
        const auto parent = path.parent_path();
        // Ends the recursion: a relative name such as "a" has an empty parent, and the root is its
        // own parent. For "a/b/c" with only "a" present, the first mkdir gives ENOENT, the
        // recursive call makes "a/b", and the second mkdir succeeds.
        if (!parent.empty() && parent != path) {
            if (auto made = make_directories(parent); !made) return made;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            error = errno;
        }
    }
    // An existing directory is fine, also one made meanwhile by someone else.
    if (is_directory()) return {};
    return tl::unexpected(io_error(error));
}

// False for any failure of stat, a directory that may not be searched included. Links are
// followed, so one with a missing target counts as absent.
bool path_exists(const std::filesystem::path& path) {
    struct stat st {};
    return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> size_of_file(const std::filesystem::path& path) {
    struct stat st {};
    if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A file that is already missing is reported as an error, not as success.
Result<void> remove_file(const std::filesystem::path& path) {
    if (has_nul(path)) return tl::unexpected(nul_error());
    if (::unlink(path.c_str()) != 0) return tl::unexpected(last_error());
    return {};
}

}  // namespace brivane::update
