/*
 * Checks how a version and a system version become a short query string, and how a flag's value is
 * found among the arguments. The application version is filtered and cut before it enters the
 * query. The system version comes from running a program and reducing its output to a major
 * number, with "unknown" standing in whenever that fails.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/CheckQuery.hpp"
#include "main/CommandLine.hpp"
#include "support/TemporaryDirectory.hpp"

namespace brivane::update {
namespace {

namespace fs = std::filesystem;

// Letters, digits, dots and hyphens stay; the rest is dropped byte by byte, and the result ends at
// 24 characters. In the mixed case a to h give 8, so 16 of the 30 x follow. The two bytes of the
// accented letter are dropped as well.
TEST(CheckQuery, KeepsOnlyUrlSafeVersionCharacters) {
    const struct {
        std::string version, kept;
    } cases[] = {
        {"1.4.0 (beta)", "1.4.0beta"},
        {"2.0.0-rc.1+build.7", "2.0.0-rc.1build.7"},
        {std::string(30, '7'), std::string(24, '7')},
        // Dropped characters do not count toward the 24.
        {"a/b?c&d=e#f%g h\xC3\xA9" + std::string(30, 'x'), "abcdefgh" + std::string(16, 'x')},
        {"()&=?", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query_version(c.version), c.kept) << c.version;
    // Filtering removes & and =, so a version cannot add a parameter of its own. An empty result
    // still sends "v=".
    EXPECT_EQ(check_query("1.4.0 (beta)", "15"), "v=1.4.0beta&os=15");
    EXPECT_EQ(check_query("()", "unknown"), "v=&os=unknown");
}

// White space around the whole output is trimmed, then the part before the first dot must be one
// or two digits. "15 .1" fails because its space lies inside, and "100.1" because it has three
// digits.
TEST(CheckQuery, MajorSystemVersionFromTheVersionProgram) {
    const struct {
        std::optional<std::string> output;
        std::string major;
    } cases[] = {
        {"15.3.1\n", "15"},
        {"10.15.7", "10"},
        {" \t14\r\n", "14"},
        {"9.1", "9"},
        {"100.1", "unknown"},
        {"", "unknown"},
        {".1", "unknown"},
        {"1a.2", "unknown"},
        {"\xFF"
         "15.1",
         "unknown"},
        {"15 .1", "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(major_version_of(c.output), c.major) << c.output.value_or("(did not run)");
}

TEST(CheckQuery, RunsTheVersionProgramWithItsOneArgument) {
    pivora::test::TemporaryDirectory dir;
    // Each script must be made executable, or starting it would fail and give "unknown" for the
    // wrong reason.
    const auto script = [&](const std::string& name, const std::string& body) {
        const auto path = dir / name;
        pivora::test::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms(0755));
        return path;
    };
    // The exit status is not looked at, and complaints on standard error do not matter.
    const auto echoing = script("echoing", R"(echo "$#:$1" >&2; echo "$#:$1" > "$0.args"; )"
                                           R"(echo 15.3.1; exit 3)");
    // The script exits with 3 and still yields 15. It writes its argument count and first argument
    // to a file beside itself, which the next check reads.
    EXPECT_EQ(os_major_version(echoing), "15");
    EXPECT_EQ(pivora::test::readFile(dir / "echoing.args"), "1:-productVersion\n");
    // Octal 377 is the byte FF, which is not valid text. A missing file and a directory cannot be
    // started, and both end as "unknown" without an exception.
    EXPECT_EQ(os_major_version(script("binary", R"(printf '\377')")), "unknown");
    EXPECT_EQ(os_major_version(dir / "missing"), "unknown");
    EXPECT_EQ(os_major_version(dir.path()), "unknown");

    // The stand-in the build places under the system root answers with this system's version.
    const auto major = os_major_version(fs::path(PIVORA_SYSTEM_ROOT) / "usr/bin/sw_vers");
    EXPECT_TRUE(major == "unknown" || (major.size() <= 2 && std::isdigit(major[0]))) << major;
}

// The element after the first match is the value, whatever it looks like: "--version --version 2"
// gives "--version". A flag in last place has no value, while an empty string is a value.
TEST(FlagValue, FirstOccurrenceOnly) {
    using Args = std::vector<std::string>;
    const struct {
        Args args;
        std::string flag;
        std::optional<std::string> value;
    } cases[] = {
        {{"pv", "check", "--version", "1.0.0"}, "--version", "1.0.0"},
        {{"pv", "check", "--version"}, "--version", std::nullopt},
        {{"pv", "check"}, "--version", std::nullopt},
        {{"pv", "check", "--version", "1", "--version", "2"}, "--version", "1"},
        {{"pv", "check", "--version", "--version", "2"}, "--version", "--version"},
        {{"pv", "check", "--state-dir", "--version", "1.0.0"}, "--state-dir", "--version"},
        {{"pv", "check", "--state-dir", "--version", "1.0.0"}, "--version", "1.0.0"},
        // Matched as a whole, case-sensitive element; the command word position counts too.
        {{"pv", "--version", "x"}, "--version", "x"},
        {{"pv", "check", "--version=1.0.0"}, "--version", std::nullopt},
        {{"pv", "check", "--Version", "1"}, "--version", std::nullopt},
        {{"pv", "check", "--version", ""}, "--version", ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(flag_value(c.args, c.flag), c.value) << joined << "| " << c.flag;
    }
}

}  // namespace
}  // namespace brivane::update
