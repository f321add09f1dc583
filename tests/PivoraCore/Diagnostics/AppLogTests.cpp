/*
 * Runs AppLog against real files in a temporary home and reads back what it wrote. Logging only
 * queues a line, so the tests call flush(), or destroy the log, before they look at the disk.
 * Several tests lay down files of known size first, which lets a single line trigger a rotation.
 * The line helpers split a file and parse the time at the front, and the prefix constants locate
 * the message behind it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;

// The time, the level and the blank before the message: "2026-12-18T07:03:10Z INFO ".
constexpr std::size_t kPrefixBytes = 26;
// Counted from 0: the date, the "T" and the time of day fill places 0 to 18.
constexpr std::size_t kZoneAt = 19;  // the "Z" that ends the time

// The time at the start of a line when it has the shape "2026-12-18T07:03:10Z".
std::optional<std::chrono::sys_seconds> lineTime(std::string_view line) {
    // A "#" stands for one digit; any other character must match exactly. As this is checked
    // first, std::stoi below gets nothing but digits and cannot throw.
    constexpr std::string_view shape = "####-##-##T##:##:##Z";
    if (line.size() < shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '#' ? !digit : line[i] != shape[i]) return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(line.substr(at, length)));
    };
    using namespace std::chrono;
    const sys_days day{year{number(0, 4)} / number(5, 2) / number(8, 2)};
    return day + hours{number(11, 2)} + minutes{number(14, 2)} + seconds{number(17, 2)};
}

// The line feed that ends the file adds no empty entry, so the size of the result is the number of
// lines. A message with a line feed inside counts as two.
std::vector<std::string> lines(const fs::path& file) {
    std::istringstream in(test::readFile(file));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// HOME points into the temporary directory before a test body runs, so a log made without a
// directory cannot write into the real home. `environment_` is declared after `home_` and is
// therefore destroyed before the directory.
class AppLogTest : public ::testing::Test {
  protected:
    AppLogTest() { environment_.set("HOME", home_.path().string()); }

    fs::path logs() const { return home_ / "logs"; }
    fs::path file(const std::string& name = "app.log") const { return logs() / name; }

    test::TemporaryDirectory home_;
    test::ScopedEnvironment environment_;
};

TEST(AppLogLevel, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(AppLog::rawValue(AppLog::Level::info), "INFO");
    EXPECT_EQ(AppLog::rawValue(AppLog::Level::warn), "WARN");
    EXPECT_EQ(AppLog::rawValue(AppLog::Level::error), "ERROR");
    for (auto level : {AppLog::Level::info, AppLog::Level::warn, AppLog::Level::error})
        EXPECT_EQ(AppLog::levelFromRawValue(AppLog::rawValue(level)), level);
    // "INFO " with its trailing blank shows that the text is not trimmed before it is compared.
    for (const char* text : {"info", "Info", "INFO ", "", "DEBUG"})
        EXPECT_FALSE(AppLog::levelFromRawValue(text)) << text;
}

TEST_F(AppLogTest, DefaultsToTheLogsDirectoryUnderHomeAndTouchesNoFile) {
    AppLog log(std::nullopt, 262'144, 4);
    EXPECT_EQ(log.directory(), (home_ / "Library/Logs/Pivora").string());
    EXPECT_EQ(log.path(), (home_ / "Library/Logs/Pivora/app.log").string());
    EXPECT_EQ(log.maxBytes(), 262'144);
    EXPECT_EQ(log.keep(), 4);
    // Constructing the log must not create directories; they come with the first line written.
    EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(AppLogTest, SharedInstanceIsOneLogOf4FilesOf256KiB) {
    AppLog& shared = AppLog::shared();
    EXPECT_EQ(&shared, &AppLog::shared());
    EXPECT_EQ(shared.maxBytes(), 262'144);
    EXPECT_EQ(shared.keep(), 4);
    // Just the end of the path is compared, so the result does not depend on the home the shared
    // instance was created under.
    EXPECT_TRUE(shared.path().ends_with("/Library/Logs/Pivora/app.log"));
}

TEST_F(AppLogTest, WritesOneRedactedLineWithUtcTimeAndLevel) {
    AppLog log(logs().string(), 262'144, 4);
    // Log times have whole seconds. Without rounding down, a start at 10.7 s and a line stamped 10
    // would look as if the line came before the start. `after` needs no rounding, since a time cut
    // to its second is never later.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    log.log(AppLog::Level::warn, "opened " + home_.path().string() + "/x\nand more");
    log.flush();
    const auto after = std::chrono::system_clock::now();

    const std::string content = test::readFile(file());
    // A line feed inside the message is kept as it is, and the text after it gets no time or level
    // of its own.
    ASSERT_EQ(content.substr(kZoneAt), "Z WARN opened ~/x\nand more\n");
    const auto written = lineTime(content);
    ASSERT_TRUE(written) << content;
    EXPECT_GE(*written, before);
    EXPECT_LE(*written, after);
}

TEST_F(AppLogTest, KeepsTheOrderOfOneThreadAndCreatesMissingDirectories) {
    AppLog log((logs() / "deep/er").string(), 262'144, 4);
    for (int i = 0; i < 50; ++i)
        log.log(AppLog::Level::info, "line " + std::to_string(i));
    log.flush();
    const auto written = lines(logs() / "deep/er/app.log");
    ASSERT_EQ(written.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(written[static_cast<std::size_t>(i)].substr(kPrefixBytes),
                  "line " + std::to_string(i));
}

// The limit is inclusive: 262,100 bytes plus a line of 26 + 17 + 1 = 44 bytes give exactly
// 262,144, and the file stays. The next line would pass the limit, so the full file is renamed
// first and the new one holds 26 + 1 + 1 = 28 bytes.
TEST_F(AppLogTest, AppendsUpToExactlyMaxBytesThenRotatesBeforeTheNextLine) {
    AppLog log(logs().string(), 262'144, 4);
    test::writeFile(file(), std::string(262'100, 'o'));
    log.log(AppLog::Level::info, std::string(44 - kPrefixBytes - 1, 'm'));  // a 44-byte line
    log.flush();
    EXPECT_EQ(fs::file_size(file()), 262'144u);
    EXPECT_FALSE(fs::exists(file("app.log.1")));

    log.log(AppLog::Level::info, "x");
    log.flush();
    EXPECT_EQ(fs::file_size(file("app.log.1")), 262'144u);
    EXPECT_EQ(fs::file_size(file()), kPrefixBytes + 2);
    // Only the file that existed was renamed; no numbered file appears from nothing.
    EXPECT_FALSE(fs::exists(file("app.log.2")));
    EXPECT_FALSE(fs::exists(file("app.log.3")));
}

// The prefix alone is longer than the 10-byte limit, so one line is enough to rotate, and that
// line is still written whole. `keep` counts app.log itself: 4 means three numbered files, so the
// old app.log.3 is lost and no app.log.4 appears.
TEST_F(AppLogTest, RotationShiftsEveryFileAndDropsTheOldest) {
    AppLog log(logs().string(), 10, 4);
    for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3"})
        test::writeFile(file(name), std::string("old ") + name);
    log.log(AppLog::Level::info, "new");
    log.flush();
    EXPECT_EQ(test::readFile(file("app.log.1")), "old app.log");
    EXPECT_EQ(test::readFile(file("app.log.2")), "old app.log.1");
    EXPECT_EQ(test::readFile(file("app.log.3")), "old app.log.2");
    EXPECT_FALSE(fs::exists(file("app.log.4")));
    EXPECT_EQ(lines(file()).size(), 1u);
}

// A gap does not stop the shift: app.log.2 moves to .3 although .1 was missing, and app.log then
// fills .1.
TEST_F(AppLogTest, RotationSkipsMissingFilesInTheChain) {
    AppLog log(logs().string(), 10, 4);
    test::writeFile(file(), "current file");
    test::writeFile(file("app.log.2"), "second");
    log.log(AppLog::Level::info, "new");
    log.flush();
    EXPECT_EQ(test::readFile(file("app.log.1")), "current file");
    EXPECT_EQ(test::readFile(file("app.log.3")), "second");
    EXPECT_FALSE(fs::exists(file("app.log.2")));
}

// The new line has 39 bytes, and 90 + 39 is over 100. With `keep` at 1 there is no numbered file
// to move to, so the old content is dropped.
TEST_F(AppLogTest, KeepOneDeletesTheFileInsteadOfRotating) {
    AppLog log(logs().string(), 100, 1);
    test::writeFile(file(), std::string(90, 'o'));
    log.log(AppLog::Level::error, "fresh start");
    log.flush();
    // Comparing the list with one made of its first line alone checks that there is exactly one
    // line.
    EXPECT_EQ(lines(file()), std::vector<std::string>{lines(file()).front()});
    EXPECT_TRUE(lines(file()).front().ends_with("ERROR fresh start"));
    EXPECT_FALSE(fs::exists(file("app.log.1")));
    EXPECT_EQ(std::distance(fs::directory_iterator(logs()), fs::directory_iterator()), 1);
}

TEST_F(AppLogTest, LinesFromManyThreadsNeverInterleave) {
    // The limit of 64 MiB is far above the 3,200 lines of under 200 bytes, so no rotation can
    // spread them over several files.
    AppLog log(logs().string(), 1 << 26, 4);
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    const std::string padding(150, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The other
        // captures are references, which stay valid because the threads are joined before the test
        // ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log.log(AppLog::Level::info,
                        "t" + std::to_string(t) + " " + std::to_string(i) + " " + padding);
        });
    }
    for (auto& thread : threads)
        thread.join();
    log.flush();

    const auto written = lines(file());
    ASSERT_EQ(written.size(), static_cast<std::size_t>(kThreads * kLines));
    // Holds the number each thread's next line must carry. Threads may mix in any order, but the
    // lines of one thread must stay in sequence without a gap or repeat.
    std::vector<int> next(kThreads, 0);
    for (const auto& line : written) {
        ASSERT_TRUE(lineTime(line)) << line;
        ASSERT_EQ(line.substr(kZoneAt, 8), "Z INFO t") << line;
        // Skips the prefix and the letter "t", so the first field read is the bare thread number.
        std::istringstream fields(line.substr(kPrefixBytes + 1));
        int t = -1;
        int i = -1;
        std::string rest;
        fields >> t >> i >> rest;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << line;
        EXPECT_EQ(rest, padding) << line;
        EXPECT_TRUE(fields.eof() || fields.peek() == EOF) << line;
    }
}

// A line that cannot be written is dropped, not saved for later: once the directory can be made,
// the file has "kept" and not "lost".
TEST_F(AppLogTest, SurvivesAnUnusableDirectoryAndRecoversWhenItReturns) {
    test::writeFile(logs(), "a file where the directory should be");
    AppLog log(logs().string(), 262'144, 4);
    log.log(AppLog::Level::info, "lost");
    log.flush();
    EXPECT_TRUE(fs::is_regular_file(logs()));

    fs::remove(logs());
    log.log(AppLog::Level::info, "kept");
    log.flush();
    ASSERT_EQ(lines(file()).size(), 1u);
    EXPECT_TRUE(lines(file()).front().ends_with("INFO kept"));

    fs::remove_all(logs());  // removed while running: the next line makes it again
    log.log(AppLog::Level::info, "again");
    log.flush();
    EXPECT_TRUE(lines(file()).front().ends_with("INFO again"));
}

// There is no flush() here on purpose: the inner scope ends the log's life, and its destructor has
// to write the queue before the file is read.
TEST_F(AppLogTest, DestroyingTheLogWritesWhatIsStillQueued) {
    {
        AppLog log(logs().string(), 262'144, 4);
        for (int i = 0; i < 20; ++i)
            log.log(AppLog::Level::info, "queued");
    }
    EXPECT_EQ(lines(file()).size(), 20u);
}

}  // namespace
}  // namespace pivora
