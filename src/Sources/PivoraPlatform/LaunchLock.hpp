// Orders the single-instance checks of copies of one application started at the same moment in a
// login session. Without it two such copies can each see the other and both leave. Held while a
// copy looks for the others; a copy that finds one and leaves keeps it until its process has
// ended, so that the next copy to look no longer finds the one that left: of copies started
// together exactly one stays. The system releases it when the process ends, however it ends.
#pragma once

#include <memory>
#include <string>

namespace pivora::platform {

class LaunchLock {
  public:
    // Waits until no other process of this login session holds the lock of `bundleIdentifier`,
    // then holds it. Nothing, at once, for an empty identifier or when the lock cannot be made:
    // the check then runs unordered, as it would without.
    static std::unique_ptr<LaunchLock> acquire(const std::string& bundleIdentifier);

    // Releases the lock.
    ~LaunchLock();
    LaunchLock(const LaunchLock&) = delete;
    LaunchLock& operator=(const LaunchLock&) = delete;

  private:
    explicit LaunchLock(int handle) : handle_(handle) {}
    int handle_;
};

}  // namespace pivora::platform
