/*
 * Reads whole files, replaces files and directory trees by renaming, and answers small questions
 * about a path, directly through Linux system calls. New content is prepared under another name
 * and moved into place in one step, so the target holds either the old or the new item. Failures
 * come back as error codes or empty optionals.
 */
#include "PivoraPlatform/FileSystem.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

namespace pivora::platform {

namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// For "CodeListing" in process 4242 this gives a name like ".CodeListing.tmp-4242-91827364". The
// generator is per thread, so it needs no lock.
std::string temporaryName(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(random() % 1'000'000'000ULL);
}

}  // namespace

std::optional<std::string> readFile(const std::filesystem::path& path, std::error_code& error,
                                    std::size_t limit) {
    // An error left over from the caller would otherwise make the final test discard a good read.
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = lastError();
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = lastError();
    } else if (S_ISDIR(info.st_mode)) {
        error = std::make_error_code(std::errc::is_a_directory);
    } else {
        // The size is only a hint: /proc files say 0, and a file may grow while it is read.
        if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) <= limit)
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = lastError();
                break;
            }
            if (n == 0) break;
            // Compares with the room left, which cannot overflow because the bytes held never
            // exceed the limit. With a limit of 10 and 8 bytes held, reading 2 more fits and 3 is
            // too large.
            if (static_cast<std::size_t>(n) > limit - bytes.size()) {
                error = std::make_error_code(std::errc::file_too_large);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (error) return std::nullopt;
    return bytes;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::error_code ignored;
    return readFile(path, ignored);
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The temporary file shares the target's directory because rename cannot cross file systems.
    const auto temp = dir / temporaryName(path);
    // O_EXCL refuses a name already in use instead of overwriting that file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return lastError();

    std::error_code error;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // A write may take only part of the bytes, so the loop advances by what was accepted and
    // retries after an interruption.
    while (left > 0 && !error) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno != EINTR) error = lastError();
            continue;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (!error && ::fsync(fd) != 0) error = lastError();
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    // Make the rename itself durable; a failure here leaves the new content in place.
    int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

// Seconds since the epoch with a fraction: 1700000000 s and 500000000 ns give 1700000000.5. Links
// are followed.
std::optional<double> modificationTime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool isWritableFile(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// The regular-file test matters because directories commonly carry the execute permission too.
bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Swaps the two items in one step, so the target's name is never vacant, then deletes the old one.
// Both paths must lie on the same file system.
std::error_code replaceItem(const std::filesystem::path& target,
                            const std::filesystem::path& replacement) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
        0) {
        auto error = lastError();
        struct stat st {};
        // Goes on only if the target is missing and the replacement exists; otherwise the first
        // error is returned.
        if (error != std::errc::no_such_file_or_directory || ::lstat(target.c_str(), &st) == 0 ||
            ::lstat(replacement.c_str(), &st) != 0)
            return error;
        // Nothing to swap with; NOREPLACE keeps an item that appeared meanwhile.
        if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(),
                        RENAME_NOREPLACE) != 0)
            return lastError();
        return {};
    }
    // After the exchange the old item sits at the replacement's path.
    std::error_code ignored;
    // The new item is already in place, so a failure to delete the old one does not count as an
    // error.
    std::filesystem::remove_all(replacement, ignored);
    return {};
}

}  // namespace pivora::platform
