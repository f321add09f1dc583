// The launch lock of the headless session: an exclusive flock(2) on "launch-<identifier>.lock" in
// the session directory, the directory that stands for the login session.
#include "PivoraPlatform/LaunchLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "PivoraPlatform/HeadlessSession.hpp"

namespace pivora::platform {

namespace {

// A bundle identifier is reverse-DNS text; anything else must not reach beyond the file name.
std::string fileName(const std::string& identifier) {
    std::string name = "launch-";
    for (char c : identifier) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    return name + ".lock";
}

}  // namespace

std::unique_ptr<LaunchLock> LaunchLock::acquire(const std::string& bundleIdentifier) {
    if (bundleIdentifier.empty()) return nullptr;
    const auto* session = HeadlessSession::current();
    const auto directory = session ? session->stateDirectory() : HeadlessSession::directory();
    const auto path = directory / fileName(bundleIdentifier);
    // Close-on-exec: only this process may hold it, never a program it starts.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<LaunchLock>(new LaunchLock(fd));
}

LaunchLock::~LaunchLock() {
    ::close(handle_);  // releases the lock
}

}  // namespace pivora::platform
