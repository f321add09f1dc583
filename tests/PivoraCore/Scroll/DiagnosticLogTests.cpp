/*
 * Exercises the CSV event log against real files below a temporary HOME. Each test builds its own
 * DiagnosticLog, switches it on, which opens or rotates the file, appends rows and then reads the
 * file back, either byte for byte or through readCsv. Failures to open or write must leave the log
 * off and not disturb the caller. The last test repeats the number formatting under a locale with
 * a decimal comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <locale>

#include "CsvReader.hpp"
#include "PivoraCore/Scroll/DiagnosticLog.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;

// Members are destroyed in reverse order, so env goes first, while the directory that HOME names
// still exists.
class DiagnosticLogTest : public ::testing::Test {
  protected:
    // HOME has to be set before a DiagnosticLog is built, because the log's path lies below it.
    // The tests create their logs in the test body, after this constructor has run.
    DiagnosticLogTest() { env.set("HOME", home.path().string()); }

    fs::path csv() const { return home / "Library/Logs/Pivora/events.csv"; }
    fs::path previous() const { return home / "Library/Logs/Pivora/events.csv.1"; }

    // The values sit on formatting edges: quotes that must be doubled, an absent lag, the largest
    // signed 64-bit integer, and fractions with more digits than the file keeps (1700000000.1234
    // becomes 1700000000.123, and 12.34 becomes 12.3).
    static DiagnosticLog::Row sampleRow() {
        return DiagnosticLog::Row{
            .wall = 1700000000.1234,
            .uptimeNs = 123456789,
            .device = "Bob's \"Pro\" Mouse",
            .kind = "wheelMouse",
            .reason = "latch",
            .lagMs = std::nullopt,
            .flip = false,
            .systemNatural = true,
            .phase = 2,
            .momentum = 3,
            .continuous = true,
            .pt1 = -10,
            .pt2 = 20,
            .line1 = -1,
            .line2 = 9223372036854775807,
            .procUs = 12.34,
        };
    }

    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
};

TEST_F(DiagnosticLogTest, StartsOffAndTouchesNothingUntilSwitchedOn) {
    DiagnosticLog log;
    EXPECT_FALSE(log.isOn());
    EXPECT_EQ(log.path(), csv());
    // Appending while off must not even create the parent directories, so the check is on Library
    // and not just on the file.
    log.appendRow(sampleRow());
    EXPECT_FALSE(fs::exists(home / "Library"));
}

TEST_F(DiagnosticLogTest, SwitchingOnCreatesTheDirectoryAndTheHeader) {
    DiagnosticLog log;
    log.setOn(true);
    EXPECT_TRUE(log.isOn());
    const std::string header = test::readFile(csv());
    EXPECT_EQ(header,
              "wall,uptime_ns,device,kind,reason,lag_ms,flip,system_natural,phase,momentum,"
              "continuous,pt1,pt2,line1,line2,proc_us\n");
    // The count includes the final line feed.
    EXPECT_EQ(header.size(), 115u);
}

// Compares whole bytes because a CSV reader would hide the quoting. Wall time has three decimals,
// the lag two and the processing time one; flags are 1 or 0, an absent lag is an empty field, and
// an empty device name is still written as a quoted pair. The double nearest to 0.05 lies slightly
// above it, so it rounds to 0.1.
TEST_F(DiagnosticLogTest, RowsFollowTheHeaderInTheFixedFormat) {
    DiagnosticLog log;
    log.setOn(true);
    log.appendRow(sampleRow());
    auto withLag = sampleRow();
    withLag.device = "";
    withLag.lagMs = 10.0;
    withLag.flip = true;
    withLag.systemNatural = false;
    withLag.continuous = false;
    withLag.phase = -128;
    withLag.procUs = 0.05;
    // The largest unsigned 64-bit value; a signed conversion on the way would print -1.
    withLag.uptimeNs = 18446744073709551615u;
    log.appendRow(withLag);
    EXPECT_EQ(test::readFile(csv()),
              std::string(DiagnosticLog::kHeader) +
                  "1700000000.123,123456789,\"Bob's \"\"Pro\"\" Mouse\",wheelMouse,latch,,0,1,2,3,"
                  "1,-10,20,-1,9223372036854775807,12.3\n"
                  "1700000000.123,18446744073709551615,\"\",wheelMouse,latch,10.00,1,0,-128,3,0,"
                  "-10,20,-1,9223372036854775807,0.1\n");
}

TEST_F(DiagnosticLogTest, AwkwardNamesStayOneValidRecord) {
    const char* names[] = {
        "plain",
        "comma, inside",
        "\"quoted\" at the start and end \"",
        "\"\"",
        "line\nbreak",
        "carriage\r\nreturn",
        "\u00DCn\u00EFc\u00F8d\u00E9 \u30DE\u30A6\u30B9 \U0001F5B1",
        "",
    };
    DiagnosticLog log;
    log.setOn(true);
    for (const char* name : names) {
        auto row = sampleRow();
        row.device = name;
        log.appendRow(row);
    }
    const auto records = test::readCsv(test::readFile(csv()));
    // Eight names and the header make nine records. A line break that was not kept inside its
    // quotes would raise the count.
    ASSERT_EQ(records.size(), std::size(names) + 1);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        ASSERT_EQ(records[i + 1].size(), 16u) << names[i];
        EXPECT_EQ(records[i + 1][2], names[i]);
        // The last column is checked too, since a badly quoted name would shift the columns after
        // it.
        EXPECT_EQ(records[i + 1][15], "12.3");
    }
}

TEST_F(DiagnosticLogTest, RotatesOnlyAFileLargerThanTheLimit) {
    // The limit itself is still allowed: 4,000,000 bytes stay in place, and one byte more rotates.
    const std::pair<std::uintmax_t, bool> cases[] = {{4'000'001, true}, {4'000'000, false}};
    for (const auto& [size, rotates] : cases) {
        SCOPED_TRACE(size);
        // The header counts towards the size, so the filler is 115 characters shorter than the
        // target and the file is exactly as long as the case says.
        const std::string big = std::string(DiagnosticLog::kHeader) +
                                std::string(size - DiagnosticLog::kHeader.size(), 'x');
        test::writeFile(csv(), big);
        // Both files are written afresh for each case. The older log shows whether rotation
        // replaced the previous file or left it alone.
        test::writeFile(previous(), "older log\n");
        DiagnosticLog log;
        log.setOn(true);
        ASSERT_TRUE(log.isOn());
        log.appendRow(sampleRow());
        if (rotates) {
            EXPECT_EQ(test::readFile(previous()), big);
            const auto records = test::readCsv(test::readFile(csv()));
            // The header and one row: a rotated log starts again as a new file.
            EXPECT_EQ(records.size(), 2u);
        } else {
            EXPECT_EQ(test::readFile(previous()), "older log\n");
            const std::string now = test::readFile(csv());
            EXPECT_EQ(now.substr(0, big.size()), big);
            EXPECT_GT(now.size(), big.size());
        }
    }
}

TEST_F(DiagnosticLogTest, SizeIsCheckedOnlyWhenSwitchingOn) {
    DiagnosticLog log;
    log.setOn(true);
    // Another writer grows the file while the log is on.
    test::writeFile(csv(), std::string(4'000'001, 'x'));
    log.setOn(true);  // already on: no second check
    EXPECT_FALSE(fs::exists(previous()));

    log.setOn(false);
    EXPECT_FALSE(log.isOn());
    log.setOn(true);
    EXPECT_TRUE(fs::exists(previous()));
    // The oversized content has moved away, and only a fresh header is left.
    EXPECT_EQ(test::readFile(csv()), DiagnosticLog::kHeader);
}

TEST_F(DiagnosticLogTest, AnExistingFileIsAppendedToAsItIs) {
    test::writeFile(csv(), "no header here\n");
    DiagnosticLog log;
    log.setOn(true);
    log.appendRow(sampleRow());
    const std::string text = test::readFile(csv());
    // rfind with position 0 can match only at the start, so this tests a prefix. No header is
    // added to a file that already has content.
    EXPECT_EQ(text.rfind("no header here\n1700000000.123,", 0), 0u) << text;
}

TEST_F(DiagnosticLogTest, StaysOffWhenTheFileCannotBeOpened) {
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    const Case cases[] = {
        {"logs directory is a file", [&] { test::writeFile(home / "Library/Logs", "x"); }},
        {"log file is a directory", [&] { fs::create_directories(csv()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the obstacle of the case before. With Library/Logs still a plain file,
        // create_directories in the second case would fail.
        fs::remove_all(home / "Library");
        c.block();
        DiagnosticLog log;
        log.setOn(true);
        EXPECT_FALSE(log.isOn());
        log.appendRow(sampleRow());  // does nothing
    }
}

TEST_F(DiagnosticLogTest, AFailedWriteSwitchesTheLogOff) {
    fs::create_directories(csv().parent_path());
    // On Linux /dev/full can be opened, but each write to it fails with "no space left". That
    // separates a write failure from an open failure: switching on succeeds, and the append turns
    // the log off.
    fs::create_symlink("/dev/full", csv());
    DiagnosticLog log;
    log.setOn(true);
    ASSERT_TRUE(log.isOn());
    log.appendRow(sampleRow());
    EXPECT_FALSE(log.isOn());
}

// Sets the C and C++ locales for one scope.
class ScopedLocale {
  public:
    // setlocale with a null name only asks for the current setting. Its result may be overwritten
    // by a later call, hence the copy into a string.
    explicit ScopedLocale(const char* name)
        : savedC_(std::setlocale(LC_ALL, nullptr)), savedCpp_(std::locale()) {
        active_ = std::setlocale(LC_ALL, name) != nullptr;
        // std::locale throws for a name it does not know, so it is built only after setlocale has
        // accepted the name.
        if (active_) std::locale::global(std::locale(name));
    }
    // Runs for a refused name as well; nothing had been changed then, so it just sets the same
    // values again.
    ~ScopedLocale() {
        std::setlocale(LC_ALL, savedC_.c_str());
        std::locale::global(savedCpp_);
    }
    bool active() const { return active_; }

  private:
    std::string savedC_;
    std::locale savedCpp_;
    bool active_ = false;
};

TEST_F(DiagnosticLogTest, NumbersUseAPointUnderACommaDecimalLocale) {
    // scripts/setup generates de_DE.UTF-8; the others are accepted where they exist.
    std::optional<ScopedLocale> locale;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
        locale.emplace(name);
        if (locale->active()) break;
        // An empty optional after the loop means that no candidate worked, which the next
        // assertion relies on.
        locale.reset();
    }
    ASSERT_TRUE(locale) << "no comma-decimal locale is installed; run scripts/setup";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves that the locale really affects printf. Without this the test could pass under a
    // locale that uses a point anyway.
    ASSERT_STREQ(probe, "1,5") << "the locale does not use a decimal comma";

    DiagnosticLog log;
    log.setOn(true);
    auto row = sampleRow();
    row.lagMs = 1234.567;
    log.appendRow(row);
    const auto records = test::readCsv(test::readFile(csv()));
    ASSERT_EQ(records.size(), 2u);
    // An unquoted "1234,57" would split into two fields, so the count catches a decimal comma as
    // well as the values below.
    ASSERT_EQ(records[1].size(), 16u);
    EXPECT_EQ(records[1][0], "1700000000.123");
    EXPECT_EQ(records[1][1], "123456789");
    EXPECT_EQ(records[1][5], "1234.57");
    EXPECT_EQ(records[1][15], "12.3");
}

}  // namespace
}  // namespace pivora
