/*
 * These tests run the crash watcher against real files under the fixture's home_ and judge it by
 * what it leaves behind. A test plants a marker, a stamp or some reports, calls launch() or
 * scan(), and then compares the center's log lines, the files and the stamp text. The marker tells
 * whether the last run ended cleanly, while the stamp divides reports already dealt with from new
 * ones. Records pass through the center's queue, so both helpers drain it before a test reads the
 * log. The last test checks how a time is turned into stamp text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>

#include "CenterFixture.hpp"
#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "PivoraPlatform/Bundle.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;

// Two JSON documents in one text: a header on the first line, then a body that itself contains a
// line break, so a reader has to split at the first newline and not at each one. The body yields
// type/signal and the frame symbols joined by ">", which gives "EXC_BAD_ACCESS/SIGSEGV
// objc_msgSend>main>start".
const char* kReport = R"({"app_name":"Pivora"}
{"exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV"},"faultingThread":0,
 "threads":[{"frames":[{"symbol":"objc_msgSend"},{"symbol":"main"},{"symbol":"start"}]}]})";

// Seconds since the Unix epoch with their fraction, the same scale the stamp file uses.
double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads the whole text as one number. from_chars stops quietly at the first character it can't
// use, so the end pointer is checked too: "12abc" would otherwise pass as 12. Failures use EXPECT
// because ASSERT can't be used in a function that returns a value.
double parsed(const std::string& text) {
    double value = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    EXPECT_EQ(error, std::errc()) << text;
    EXPECT_EQ(end, text.data() + text.size()) << text;
    return value;
}

class CrashWatcherTest : public test::CenterFixture {
  protected:
    // A null transport means nothing is ever sent, so the log shows the watcher's own records
    // without any send getting in between.
    CrashWatcherTest() { makeCenter(nullptr); }

    fs::path support() const { return home_ / "support"; }
    fs::path marker() const { return support() / "running"; }
    fs::path stamp() const { return support() / "last-crash-scan"; }
    fs::path reports() const { return home_ / "DiagnosticReports"; }

    void writeReport(const std::string& name, const std::string& text, double modified) {
        const auto path = reports() / name;
        test::writeFile(path, text);
        using namespace std::chrono;
        // Whole seconds and fraction are converted separately to keep the time exact. 1700000100.5
        // becomes 1700000100 s plus 500000000 ns, whereas multiplying the full value by 1e9 gives
        // about 1.7e18, where neighbouring doubles lie 256 ns apart.
        const double whole = std::floor(modified);
        const sys_time<nanoseconds> time = sys_seconds(seconds(static_cast<std::int64_t>(whole))) +
                                           nanoseconds(std::llround((modified - whole) * 1e9));
        // This has to follow the write, which sets the modification time to now. The conversion is
        // needed because the file clock may count from another epoch than the system clock.
        fs::last_write_time(path, file_clock::from_sys(time));
    }

    // Returns what the watcher reports about the previous run: true when its marker was still
    // there. Waiting for the center makes the records visible in logMessages() before the caller
    // looks.
    bool launch() {
        const bool unclean =
            CrashWatcher::launch(marker().string(), *center_, reports().string(), stamp().string());
        center_->waitIdle();
        return unclean;
    }
    // Runs the report scan alone, so the marker plays no part and no unclean_exit line can appear.
    void scan() {
        CrashWatcher::scanCrashReports(reports().string(), stamp().string(), *center_);
        center_->waitIdle();
    }
    std::string stampText() const { return test::readFile(stamp()); }
};

// Asking for the path must not touch the disk, so even the Library folder is still missing
// afterwards.
TEST_F(CrashWatcherTest, SupportDirIsUnderApplicationSupportAndNotCreated) {
    EXPECT_EQ(CrashWatcher::supportDir(), (home_ / "Library/Application Support/Pivora").string());
    EXPECT_FALSE(fs::exists(home_ / "Library"));
}

TEST_F(CrashWatcherTest, FirstLaunchEverRecordsNothingAndStampsTheCurrentTime) {
    const double before = nowSeconds();
    EXPECT_FALSE(launch());
    const double after = nowSeconds();
    EXPECT_TRUE(logMessages().empty());
    // The marker holds the version of the running app, which the next launch can name if this run
    // never removes it.
    EXPECT_EQ(test::readFile(marker()),
              platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("?"));
    const double stamped = parsed(stampText());
    // The lower bound is floored to allow a stamp coarser than the clock. The upper bound is
    // exact, so a stamp rounded up past the present would fail.
    EXPECT_GE(stamped, std::floor(before));
    EXPECT_LE(stamped, after);
    EXPECT_NE(stampText().find('.'), std::string::npos);
    // Written atomically: nothing but the two files is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(support()), fs::directory_iterator()), 2);
}

// Without a stamp the existing reports count as old: none is recorded, and the newest modification
// time becomes the stamp. The file names don't decide it, as the report named 01-03 is older
// (…200) than the one named 01-02 (…300.25).
TEST_F(CrashWatcherTest, FirstScanWithReportsStampsTheNewestAndRecordsNothing) {
    writeReport("Pivora-2026-01-01.ips", kReport, 1'700'000'100.5);
    writeReport("Pivora-2026-01-02.ips", kReport, 1'700'000'300.25);
    writeReport("Pivora-2026-01-03.ips", "not a report", 1'700'000'200);
    EXPECT_FALSE(launch());
    EXPECT_TRUE(logMessages().empty());
    EXPECT_EQ(stampText(), "1700000300.25");
}

TEST_F(CrashWatcherTest, AfterACrashBothTheUncleanExitAndTheNewReportAreRecorded) {
    test::writeFile(marker(), "1.2.0");
    test::writeFile(stamp(), "1700000000.0");
    writeReport("Pivora-2026-12-18-070310.ips", kReport, 1'700'000'100);
    EXPECT_TRUE(launch());
    // The order matters here: launch() records the unclean exit before it scans the reports.
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "ERROR unclean_exit previous version 1.2.0",
                                 "ERROR crash EXC_BAD_ACCESS/SIGSEGV objc_msgSend>main>start",
                             }));
    EXPECT_EQ(stampText(), "1700000100.0");
    CrashWatcher::cleanExit(marker().string());
    EXPECT_FALSE(fs::exists(marker()));
    CrashWatcher::cleanExit(marker().string());  // already gone: ignored
}

TEST_F(CrashWatcherTest, TheMarkersTextIsTrimmed) {
    struct Case {
        const char* marker;
        const char* message;
    };
    const Case cases[] = {
        {"1.2.0\n", "ERROR unclean_exit previous version 1.2.0"},
        {" \t1.2.0\r\n\n", "ERROR unclean_exit previous version 1.2.0"},
        {"", "ERROR unclean_exit previous version "},
        {"\xFF\xFE", "ERROR unclean_exit previous version "},  // unreadable as text
    };
    // A launch rewrites the marker with the current version, so each case plants its own text
    // again. The log keeps growing over the rounds, hence the comparison with the count taken
    // before.
    for (const auto& c : cases) {
        test::writeFile(marker(), c.marker);
        const auto before = logMessages().size();
        EXPECT_TRUE(launch());
        const auto messages = logMessages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), c.message);
    }
}

// The comparison with the stamp is strict: the report at exactly 1700000000.5 is skipped. The
// broken report isn't recorded, yet its time still moves the stamp to 1700000900, so later scans
// don't take it up again.
TEST_F(CrashWatcherTest, OnlyReportsNewerThanTheStampAreRecordedAndTheStampMovesToTheNewest) {
    test::writeFile(stamp(), "1700000000.5\n");
    writeReport("Pivora-old.ips", kReport, 1'699'999'000);
    writeReport("Pivora-same.ips", kReport, 1'700'000'000.5);
    writeReport("Pivora-a.ips", kReport, 1'700'000'100);
    writeReport("Pivora-b.ips", R"({"h":1}
{"exception":{"type":"EXC_CRASH","signal":"SIGABRT"}})",
                1'700'000'200.75);
    writeReport("Pivora-broken.ips", "{}\nnot json", 1'700'000'900);
    fs::create_directories(reports() / "Pivora-folder.ips");  // cannot be read
    // The folder gets the time of Pivora-a, which makes it newer than the stamp but not the newest
    // item. Left at its creation time it would be newer than all the reports here.
    fs::last_write_time(reports() / "Pivora-folder.ips",
                        fs::last_write_time(reports() / "Pivora-a.ips"));
    scan();
    auto messages = logMessages();
    // Directory iteration has no fixed order, so the messages are sorted before comparing.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "ERROR crash EXC_BAD_ACCESS/SIGSEGV objc_msgSend>main>start",
                            "ERROR crash EXC_CRASH/SIGABRT ",
                        }));
    EXPECT_EQ(stampText(), "1700000900.0");

    scan();  // nothing is new any more
    EXPECT_EQ(logMessages().size(), 2u);
}

// Prefix and extension must match exactly, including case. All these files are newer than the
// stamp, so the name alone keeps them out, and they don't move the stamp either.
TEST_F(CrashWatcherTest, OtherNamesAreIgnored) {
    test::writeFile(stamp(), "1700000000.0");
    for (const char* name :
         {"pivora-x.ips", "Pivora-x.IPS", "Pivora-x.ips.bak", "Other-x.ips", "Pivora-x.crash"})
        writeReport(name, kReport, 1'700'000'500);
    scan();
    EXPECT_TRUE(logMessages().empty());
    EXPECT_EQ(stampText(), "1700000000.0");
}

// "inf" and "nan" are valid floating-point texts and "+0" is a valid zero, but none is a usable
// time. Each text leads to the first-scan path: nothing is recorded and the stamp becomes the
// newest report's time.
TEST_F(CrashWatcherTest, AStampThatIsNotAPositiveNumberMeansAFirstScan) {
    for (const char* text : {"0", "0.0", "soon", "", "nan", "inf", "1e999", "12abc", "+",
                             "+-1700000000.0", "++1700000000.0", "+ 1700000000.0", "+0"}) {
        test::writeFile(stamp(), text);
        writeReport("Pivora-x.ips", kReport, 1'700'000'100);
        scan();
        EXPECT_TRUE(logMessages().empty()) << text;
        EXPECT_EQ(stampText(), "1700000100.0") << text;
    }
}

// A single leading plus, an exponent and surrounding whitespace are all accepted. Every text means
// 1700000000, so the report one second older is skipped and the one 100 seconds newer adds exactly
// one line.
TEST_F(CrashWatcherTest, AStampIsReadAsAnyFloatingPointNumber) {
    for (const char* text :
         {"1700000000.0", "+1700000000.0", "1700000000", "1.7e9", "+1.7E9", " +1700000000.0\n"}) {
        test::writeFile(stamp(), text);
        writeReport("Pivora-old.ips", kReport, 1'699'999'999);
        writeReport("Pivora-new.ips", kReport, 1'700'000'100);
        const auto before = logMessages().size();
        scan();
        EXPECT_EQ(logMessages().size(), before + 1) << text;
        EXPECT_EQ(stampText(), "1700000100.0") << text;
    }
}

TEST_F(CrashWatcherTest, UnusableDirectoriesAreIgnored) {
    // A regular file stands where a directory is needed, so nothing below it can be read or
    // created. The launch must still return false without throwing.
    test::writeFile(home_ / "blocked", "a file");
    EXPECT_FALSE(CrashWatcher::launch((home_ / "blocked/running").string(), *center_,
                                      (home_ / "blocked/reports").string(),
                                      (home_ / "blocked/stamp").string()));
    center_->waitIdle();
    EXPECT_TRUE(logMessages().empty());
    EXPECT_TRUE(fs::is_regular_file(home_ / "blocked"));
}

// Stamp text never uses an exponent, so 1e21 is written out in full, and whole numbers get ".0".
// Otherwise it has the fewest digits that read back as the same double: "0.1", not 0.1 with
// seventeen digits.
TEST(CrashWatcherStamp, ShortestTextThatReadsBackAlwaysWithAFraction) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {1'700'000'000, "1700000000.0"},
        {1'700'000'000.25, "1700000000.25"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000.0"},
        {1'734'505'390.123456, "1734505390.123456"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashWatcher::stampText(c.seconds), c.text);

    // The fixed seed makes a failing value come up again on the next run. Equality is exact on
    // purpose, because a stamp off by one bit could make an old report look new.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> times(0, 4e9);
    for (int i = 0; i < 1000; ++i) {
        const double t = times(random);
        const std::string text = CrashWatcher::stampText(t);
        ASSERT_EQ(parsed(text), t) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace pivora
