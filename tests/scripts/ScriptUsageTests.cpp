// The scripts explain themselves: --help on standard output, a usage mistake or bad input in one
// line of standard error with a failing status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kSource = PIVORA_SOURCE_DIR;

// Counts newline characters, so a last line without one is not counted: "a\n" gives 1, "a" gives
// 0. A one-line message must therefore end its line to pass.
std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Three scripts with two spellings each make six runs; the checks are EXPECT, so one failure does
// not hide the rest.
TEST(ScriptUsage, HelpGoesToStandardOutput) {
    for (const char* script : {"scripts/demo", "scripts/test", "scripts/show-menu"}) {
        for (const char* option : {"--help", "-h"}) {
            const auto result = runProgram(kSource / script, {option});
            EXPECT_EQ(result.exitStatus, 0) << script << " " << option;
            EXPECT_THAT(result.standardOutput, StartsWith("usage: ")) << script;
            EXPECT_EQ(result.standardError, "") << script;
        }
    }
}

TEST(ScriptUsage, AMistakeIsSaidInOneLine) {
    struct Case {
        const char* script;
        std::vector<std::string> arguments;
        const char* problem;
    };
    // Each problem is only the beginning of the expected message, so the usage text after it can
    // change freely. The second case shows that --help does not excuse an extra argument: the
    // message must name "x".
    const Case cases[] = {
        {"scripts/demo", {"--quick"}, "demo: unexpected argument \"--quick\"; usage: scripts/demo"},
        {"scripts/demo", {"--help", "x"}, "demo: unexpected argument \"x\""},
        {"scripts/test", {"--fast"}, "test: unexpected argument \"--fast\"; usage: scripts/test"},
        {"scripts/show-menu", {"menu"}, "show-menu: unexpected argument \"menu\"; usage: "},
    };
    for (const auto& c : cases) {
        const auto result = runProgram(kSource / c.script, c.arguments);
        // Any failing status will do here, whereas bad input to show-menu must give exactly 1.
        EXPECT_NE(result.exitStatus, 0) << c.problem;
        EXPECT_EQ(result.standardOutput, "") << c.problem;
        EXPECT_THAT(result.standardError, StartsWith(c.problem));
        EXPECT_EQ(lines(result.standardError), 1u) << result.standardError;
    }
}

// show-menu reading `input` from a file, as from a pipe.
ProgramResult showMenu(const TemporaryDirectory& dir, const std::string& input) {
    writeFile(dir / "input", input);
    // After -c and its script, sh takes the next argument as $0 and the one after as $1, so both
    // paths arrive as data and need no escaping. Because of exec the shell is replaced, and the
    // status and output are those of show-menu itself.
    return runProgram("/bin/sh",
                      {"-c", "exec \"$0\" <\"$1\"", (kSource / "scripts/show-menu").string(),
                       (dir / "input").string()});
}

// One item for each way of drawing: a check mark or two blanks in front, a line for a separator,
// brackets around a disabled title, an arrow for a submenu with the tool tip in parentheses, and
// the key "q" as an upper-case shortcut. The submenu's own item is indented by four more columns.
TEST(ShowMenu, DrawsTheMenuAsAUserSeesIt) {
    TemporaryDirectory dir;
    const auto result = showMenu(dir, R"({"ok": true, "items": [
        {"title": "Enabled", "checked": true, "enabled": true},
        {"separator": true},
        {"title": "Devices", "enabled": false},
        {"title": "Mouse", "enabled": true, "toolTip": "wheelMouse",
         "submenu": [{"title": "Natural", "enabled": true}]},
        {"title": "Quit Pivora", "enabled": true, "keyEquivalent": "q"}]})");
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(
        result.standardOutput,
        "\u2713 Enabled\n"
        "  \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
        "\u2500\u2500\u2500\u2500\n"
        "  [Devices]\n"
        "  Mouse  \u25b8   (wheelMouse)\n"
        "      Natural\n"
        "  Quit Pivora   \u2318Q\n");
    EXPECT_EQ(result.standardError, "");
}

TEST(ShowMenu, BadInputIsOneLineOfError) {
    TemporaryDirectory dir;
    struct Case {
        const char* input;
        const char* problem;
    };
    // The cases go deeper step by step: nothing or only blanks, text that is not JSON, JSON that
    // is not an object, a reply that reports an error, whose text is passed on, and replies whose
    // items are absent or malformed. In the last one the title is good and only the submenu is
    // wrong.
    const Case cases[] = {
        {"", "show-menu: no input: expected the reply of pivora-session menu"},
        {"  \n", "show-menu: no input"},
        {"pivora-session: no application is running", "show-menu: the input is not JSON"},
        {"[1, 2]", "show-menu: the input is not a reply of pivora-session menu"},
        {R"({"ok": false, "error": "not available"})", "show-menu: not available"},
        {R"({"ok": true})", "show-menu: the reply holds no menu"},
        {R"({"ok": true, "items": [1]})", "show-menu: the reply holds no menu"},
        {R"({"ok": true, "items": [{"title": "A", "submenu": 7}]})",
         "show-menu: the reply holds no menu"},
    };
    for (const auto& c : cases) {
        const auto result = showMenu(dir, c.input);
        EXPECT_EQ(result.exitStatus, 1) << c.input;
        // Nothing may be drawn before the fault is found, not even the good title "A" of the last
        // case.
        EXPECT_EQ(result.standardOutput, "") << c.input;
        EXPECT_THAT(result.standardError, StartsWith(c.problem)) << c.input;
        EXPECT_EQ(lines(result.standardError), 1u) << result.standardError;
    }
}

}  // namespace
}  // namespace pivora::test
