/*
 * Checks the one-line status report and how it reaches the disk. StatusFile::line turns the fields
 * into text, with device names quoted so that they cannot break the line, and StatusFile::write
 * puts the text in status.txt, replacing what was there. StatusWriter takes lines one after
 * another for a directory and has the newest in place after a flush or when it is destroyed.
 */
#include "Pivora/StatusFile.hpp"
#include "Pivora/StatusWriter.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

TEST(StatusFile, LineHasEveryFieldInOrder) {
    const StatusFile::Fields fields{
        .date = "2026-12-18 07:03:10 +0000",
        .accessibility = true,
        .inputMonitoring = true,
        .tapRunning = true,
        .devices = {"Wheel Mouse", "Trackpad"},
        .enabled = true,
        .systemNatural = true,
    };
    EXPECT_EQ(StatusFile::line(fields),
              "2026-12-18 07:03:10 +0000 accessibility=true inputMonitoring=true tapRunning=true "
              "devices=[\"Wheel Mouse\", \"Trackpad\"] enabled=true systemNatural=true\n");
}

TEST(StatusFile, NoDevicesIsAnEmptyList) {
    // The flags left unset are expected as false, so the line names every field even when little
    // is known.
    StatusFile::Fields fields;
    fields.date = "2026-01-01 00:00:00 +0000";
    fields.enabled = true;
    EXPECT_EQ(StatusFile::line(fields),
              "2026-01-01 00:00:00 +0000 accessibility=false inputMonitoring=false "
              "tapRunning=false devices=[] enabled=true systemNatural=false\n");
}

TEST(StatusFile, NamesAreQuotedAndEscaped) {
    // Quotes, backslashes and the three control characters get a backslash form, while text beyond
    // ASCII passes through unchanged.
    const struct {
        std::string name;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"caf\u00e9 \u2014 ok", "\"caf\u00e9 \u2014 ok\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusFile::quoted(c.name), c.quoted) << c.name;
}

TEST(StatusFile, ALongHostileNameStaysOnOneLine) {
    std::string name(10'000, 'x');
    name += "\n\r\t\"\\";
    StatusFile::Fields fields;
    fields.devices = {name};
    const auto line = StatusFile::line(fields);
    // The first line break found is the last character, so the one inside the name was escaped and
    // a reader can split the file by lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(StatusFile, WriteCreatesTheDirectoryAndReplacesTheFile) {
    test::TemporaryDirectory home;
    const auto dir = home / "Library/Logs/Pivora";
    StatusFile::write(dir, "first\n");
    StatusFile::write(dir, "second\n");
    EXPECT_EQ(test::readFile(dir / "status.txt"), "second\n");
    // A single entry means that no temporary file stayed behind beside status.txt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(StatusFile, AWriteThatFailsLeavesWhatWasThere) {
    test::TemporaryDirectory home;
    // A directory where the file belongs, and a file where the directory belongs.
    std::filesystem::create_directories(home / "logs/status.txt/kept");
    // The write fails quietly: an exception would end the test here. The nested folder shows that
    // the obstacle was not cleared away.
    StatusFile::write(home / "logs", "new\n");
    EXPECT_TRUE(std::filesystem::is_directory(home / "logs/status.txt/kept"));

    test::writeFile(home / "blocked", "a file where the directory should be");
    StatusFile::write(home / "blocked", "x\n");
    EXPECT_EQ(test::readFile(home / "blocked"), "a file where the directory should be");
}

// The writer ends at the newest line given, with the real file's atomic write, whether it is
// flushed or let go at once.
TEST(StatusWriter, TheFileEndsAtTheNewestLine) {
    test::TemporaryDirectory home;
    const auto dir = home / "Library/Logs/Pivora";
    {
        StatusWriter writer(dir);
        EXPECT_EQ(writer.directory(), dir);
        writer.write("first\n");
        // The file may be read only after the flush, as a line just given need not be on disk yet.
        writer.flush();
        EXPECT_EQ(test::readFile(dir / "status.txt"), "first\n");
        for (int i = 0; i < 100; ++i)
            writer.write("line " + std::to_string(i) + "\n");
    }
    EXPECT_EQ(test::readFile(dir / "status.txt"), "line 99\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace pivora
