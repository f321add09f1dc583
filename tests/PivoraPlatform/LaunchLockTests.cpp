// The launch lock in the session directory: one holder at a time, released with its holder. Two
// threads stand for two copies here (the lock is taken per open file); the copies themselves, as
// processes started together, are in tests/e2e.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "PivoraPlatform/LaunchLock.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

class LaunchLockTest : public SessionTest {};

TEST_F(LaunchLockTest, ASecondHolderWaitsForTheFirstToLetGo) {
    auto first = LaunchLock::acquire("com.brivane.Pivora");
    ASSERT_TRUE(first);
    std::atomic<bool> released{false};
    std::atomic<bool> acquiredAfterRelease{false};
    std::thread second([&] {
        auto lock = LaunchLock::acquire("com.brivane.Pivora");
        acquiredAfterRelease = lock && released;
    });
    // Time for the second to reach the lock; a lock that lets it through shows then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    first.reset();
    second.join();
    EXPECT_TRUE(acquiredAfterRelease);

    // Another application's lock is its own.
    auto again = LaunchLock::acquire("com.brivane.Pivora");
    auto other = LaunchLock::acquire("com.example.Other");
    EXPECT_TRUE(again && other);
}

TEST_F(LaunchLockTest, LivesInTheSessionDirectoryForTheUserAlone) {
    auto lock = LaunchLock::acquire("com.brivane.Pivora");
    ASSERT_TRUE(lock);
    const auto file = home / "session/launch-com.brivane.Pivora.lock";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An identifier that would reach out of the directory stays in it.
    EXPECT_TRUE(LaunchLock::acquire("../../x/y"));
    EXPECT_TRUE(std::filesystem::exists(home / "session/launch-.._.._x_y.lock"));
    EXPECT_FALSE(LaunchLock::acquire(""));
}

}  // namespace
}  // namespace pivora::platform
