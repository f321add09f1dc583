#include "PivoraPlatform/FileSystem.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace pivora::platform {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string temporaryName(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    return "." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
           std::to_string(random() % 1'000'000'000ULL);
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const auto temp = dir / temporaryName(path);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return lastError();

    std::error_code error;
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && !error) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno != EINTR) error = lastError();
            continue;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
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

std::optional<double> modificationTime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

bool isWritableFile(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::error_code replaceItem(const std::filesystem::path& target,
                            const std::filesystem::path& replacement) {
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) !=
        0) {
        auto error = lastError();
        struct stat st {};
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
    std::filesystem::remove_all(replacement, ignored);
    return {};
}

}  // namespace pivora::platform
