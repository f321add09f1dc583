#include <gtest/gtest.h>

#include <chrono>

#include "PivoraPlatform/FileSystem.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileSystem, AtomicWriteReplacesContentAndLeavesNoTemporaryFile) {
    test::TemporaryDirectory dir;
    const auto file = dir / "state";
    test::writeFile(file, "old content that is longer");
    ASSERT_FALSE(writeFileAtomically(file, "new"));
    EXPECT_EQ(test::readFile(file), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSystem, AtomicWriteIntoAMissingDirectoryFailsWithoutTrace) {
    test::TemporaryDirectory dir;
    auto error = writeFileAtomically(dir / "missing/state", "x");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileSystem, AtomicWriteOverADirectoryFailsAndKeepsIt) {
    test::TemporaryDirectory dir;
    fs::create_directory(dir / "taken");
    EXPECT_TRUE(writeFileAtomically(dir / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSystem, ModificationTimeIsSecondsSince1970WithFraction) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "f", "x");
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)) +
        std::chrono::milliseconds(250));
    fs::last_write_time(dir / "f", when);
    EXPECT_DOUBLE_EQ(*modificationTime(dir / "f"), 1'700'000'000.25);
    EXPECT_FALSE(modificationTime(dir / "missing"));
}

}  // namespace
}  // namespace pivora::platform
