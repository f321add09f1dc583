/*
 * Exercises the file helpers on real files in a temporary directory per test: whole reads, atomic
 * writes, file attributes and the replacement of directory trees. Results are checked together
 * with what is left on disk, since a failed operation must keep the old content and no operation
 * may leave helper files behind. The writing and replacing functions return an error code, so a
 * false result means success.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

#include "PivoraPlatform/FileSystem.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {
namespace {

namespace fs = std::filesystem;

// Every way a whole-file read can end, each told apart from an empty file.
TEST(FileSystem, ReadFileTellsEveryFailureFromAnEmptyFile) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "empty", "");
    // The explicit length keeps the zero byte and the b after it; built from the literal alone,
    // the string would end after the a.
    test::writeFile(dir / "text", std::string("a\0b", 3));
    // Used with limits of 70,000 and 69,999 to fix the boundary: a file exactly as large as the
    // limit is read, one byte more is refused without partial content.
    test::writeFile(dir / "large", std::string(70'000, 'x'));
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "text", dir / "link");
    struct Case {
        fs::path path;
        std::size_t limit;
        std::optional<std::string> bytes;
        std::error_code error;
    };
    // The largest size there is, so in effect no limit.
    const std::size_t any = std::numeric_limits<std::size_t>::max();
    const Case cases[] = {
        {dir / "empty", any, "", {}},
        {dir / "text", any, std::string("a\0b", 3), {}},
        {dir / "link", any, std::string("a\0b", 3), {}},
        {dir / "large", any, std::string(70'000, 'x'), {}},
        {dir / "large", 70'000, std::string(70'000, 'x'), {}},
        {dir / "large", 69'999, std::nullopt, std::make_error_code(std::errc::file_too_large)},
        {dir / "missing", any, std::nullopt,
         std::make_error_code(std::errc::no_such_file_or_directory)},
        {dir / "folder", any, std::nullopt, std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " limit " + std::to_string(c.limit));
        // Starts with an unrelated error, so a successful read has to clear it and a failed one
        // has to replace it.
        std::error_code error = std::make_error_code(std::errc::interrupted);
        EXPECT_EQ(readFile(c.path, error, c.limit), c.bytes);
        EXPECT_EQ(error, c.error);
        // Runs again with the error the first call left, which must not influence the outcome.
        EXPECT_EQ(readFile(c.path, error, c.limit).has_value(), c.bytes.has_value());
    }
}

// Files of the process file system report a size of 0 and must be read to their end.
TEST(FileSystem, ReadFileReadsAFileWhoseSizeIsUnknown) {
    const auto stat = readFile("/proc/self/stat");
    ASSERT_TRUE(stat);
    // The kernel writes the command name in parentheses here, so finding one shows that real
    // content was read and not zero bytes.
    EXPECT_NE(stat->find(')'), std::string::npos);
}

TEST(FileSystem, AtomicWriteReplacesContentAndLeavesNoTemporaryFile) {
    test::TemporaryDirectory dir;
    const auto file = dir / "state";
    // Longer than the new content, so a write in place without truncation would leave a visible
    // tail.
    test::writeFile(file, "old content that is longer");
    ASSERT_FALSE(writeFileAtomically(file, "new"));
    EXPECT_EQ(test::readFile(file), "new");
    // One entry means that the target is all there is in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSystem, AtomicWriteIntoAMissingDirectoryFailsWithoutTrace) {
    test::TemporaryDirectory dir;
    auto error = writeFileAtomically(dir / "missing/state", "x");
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // Neither the missing parent nor a temporary file may have been created.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(FileSystem, AtomicWriteOverADirectoryFailsAndKeepsIt) {
    test::TemporaryDirectory dir;
    fs::create_directory(dir / "taken");
    // Any error will do here; what matters is that the directory survives and nothing else appears
    // beside it.
    EXPECT_TRUE(writeFileAtomically(dir / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileSystem, ModificationTimeIsSecondsSince1970WithFraction) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "f", "x");
    // The file clock may count from another epoch, so the time is converted from the system clock.
    // A quarter of a second is exact in a double even at this size, so the expected value needs no
    // rounding.
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)) +
        std::chrono::milliseconds(250));
    fs::last_write_time(dir / "f", when);
    EXPECT_DOUBLE_EQ(*modificationTime(dir / "f"), 1'700'000'000.25);
    EXPECT_FALSE(modificationTime(dir / "missing"));
}

TEST(FileSystem, ExecutableMeansARegularFileWithExecutePermission) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "tool", "#!/bin/sh\n");
    fs::permissions(dir / "tool", fs::perms(0755));
    test::writeFile(dir / "data", "x");
    fs::permissions(dir / "data", fs::perms(0644));
    // Links are followed: the answer is that of the tool behind the link.
    fs::create_symlink(dir / "tool", dir / "link");
    EXPECT_TRUE(isExecutableFile(dir / "tool"));
    EXPECT_TRUE(isExecutableFile(dir / "link"));
    EXPECT_FALSE(isExecutableFile(dir / "data"));
    // Directories usually carry execute permission as the right to enter them, so the permission
    // bits alone would give the wrong answer.
    EXPECT_FALSE(isExecutableFile(dir.path()));
    EXPECT_FALSE(isExecutableFile(dir / "missing"));
    EXPECT_TRUE(isWritableFile(dir / "data"));
    EXPECT_FALSE(isWritableFile(dir / "missing"));
}

TEST(FileSystem, ReplaceItemSwapsTreesAndRemovesTheOldOne) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "A.app/old", "old");
    test::writeFile(dir / ".A.app.new/new", "new");
    ASSERT_FALSE(replaceItem(dir / "A.app", dir / ".A.app.new"));
    EXPECT_EQ(test::readFile(dir / "A.app/new"), "new");
    // The old file's absence shows that the trees were exchanged as a whole and not merged.
    EXPECT_FALSE(fs::exists(dir / "A.app/old"));
    EXPECT_FALSE(fs::exists(dir / ".A.app.new"));
}

TEST(FileSystem, ReplaceItemMovesTheReplacementWhereNothingWas) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / ".A.app.new/new", "new");
    ASSERT_FALSE(replaceItem(dir / "A.app", dir / ".A.app.new"));
    EXPECT_EQ(test::readFile(dir / "A.app/new"), "new");
    // The replacement is moved, not copied, so its former path is gone.
    EXPECT_FALSE(fs::exists(dir / ".A.app.new"));
}

TEST(FileSystem, ReplaceItemWithoutAReplacementFailsAndKeepsTheTarget) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "A.app/old", "old");
    // The target must not be touched before the replacement is known to exist, or a failure would
    // lose it.
    EXPECT_EQ(replaceItem(dir / "A.app", dir / "missing"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(test::readFile(dir / "A.app/old"), "old");
    // With neither side present the error is the same, and no empty target is created.
    EXPECT_EQ(replaceItem(dir / "B.app", dir / "missing"), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "B.app"));
}

}  // namespace
}  // namespace pivora::platform
