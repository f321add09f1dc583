/*
 * Checks how AppLog::redact cleans a log text. Tables of inputs pass the home path and login name
 * explicitly, so their results do not depend on the machine; a last test lets the one-argument
 * form look both up. Between them they fix the order of the steps: the home path goes before the
 * login name, and the cut to 500 characters comes after the replacements. Each row prints its name
 * on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraPlatform/User.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// An empty `login` stands for a login name that is not known, and then nothing is replaced by
// `<user>`.
struct RedactCase {
    const char* name;
    std::string home;
    std::string login;
    std::string input;
    std::string expected;
};

// The rows sit on both sides of each limit: a login needs 3 characters, a hex word 12 digits, an
// address six pairs. Order shows in "/home/alice/alice.txt": replacing the login first would break
// up the home path, and "~" could no longer appear. A home of "/" must be left out, or each slash
// in a path would turn into "~".
TEST(AppLogRedact, TakesOutHomeLoginAddressesAndLongHexWords) {
    const RedactCase cases[] = {
        {"home path", "/Users/alice", "alice", "/Users/alice/Library/Logs", "~/Library/Logs"},
        {"login name", "/Users/alice", "alice", "alice logged in", "<user> logged in"},
        {"login inside a word", "/Users/bob", "bob", "bobby and kebob", "<user>by and ke<user>"},
        {"login of 3 characters", "/home/bob", "bob", "bob", "<user>"},
        {"login of 2 characters stays", "/Users/al", "al", "al at /Users/al/x", "al at ~/x"},
        {"login is case-sensitive", "/Users/alice", "alice", "Alice ALICE", "Alice ALICE"},
        {"home before login", "/home/alice", "alice", "/home/alice/alice.txt", "~/<user>.txt"},
        {"home given with a slash", "/Users/alice/", "alice", "/Users/alice/x", "~/x"},
        {"home of / alone", "/", "", "/var/log/x", "/var/log/x"},
        {"no login known", "/Users/alice", "", "alice", "alice"},
        {"mac with colons", "/h", "", "dev aa:bb:cc:dd:ee:ff up", "dev <mac> up"},
        {"mac with hyphens", "/h", "", "AA-BB-CC-DD-EE-FF", "<mac>"},
        {"mac with mixed separators", "/h", "", "aa:bb-cc:dd-ee:ff", "<mac>"},
        {"five pairs stay", "/h", "", "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee"},
        {"mac needs no word boundary", "/h", "", "xaa:bb:cc:dd:ee:ffx", "x<mac>x"},
        {"12 hex digits", "/h", "", "id 0123456789ab", "id <id>"},
        {"11 hex digits stay", "/h", "", "id 0123456789a", "id 0123456789a"},
        {"12 hex inside a word stay", "/h", "", "x0123456789ab", "x0123456789ab"},
        {"underscore is a word character", "/h", "", "_0123456789ab", "_0123456789ab"},
        {"long upper-case hex word", "/h", "", "key=0123456789ABCDEF0123.", "key=<id>."},
        {"bare 12-digit address is an id", "/h", "", "001122334455", "<id>"},
        {"placeholders stay put", "/h", "", "<mac> <id> ~", "<mac> <id> ~"},
        {"empty", "/h", "x", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLog::redact(c.input, c.home, c.login), c.expected) << c.name;
}

// A limit counted in bytes or code points would split these characters: the family emoji is 3 code
// points in 11 bytes and still counts as one. In the last row 100 addresses shrink to "<mac> " of
// 6 characters each; 83 of them make 498, which leaves room for "<m".
TEST(AppLogRedact, CutsTo500UserPerceivedCharactersAfterRedaction) {
    const std::string combining = "e\xCC\x81";                                  // e + U+0301
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // man ZWJ woman
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                // regional pair
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"600 letters", std::string(600, 'x'), std::string(500, 'x')},
        {"exactly 500", std::string(500, 'x'), std::string(500, 'x')},
        {"combining mark stays with its letter", std::string(499, 'x') + combining + "xyz",
         std::string(499, 'x') + combining},
        {"combining marks", repeated(combining, 600), repeated(combining, 500)},
        {"emoji sequences", repeated(family, 501), repeated(family, 500)},
        {"flags", repeated(flag, 700), repeated(flag, 500)},
        {"placeholders count as their characters", repeated("aa:bb:cc:dd:ee:ff ", 100),
         repeated("<mac> ", 83) + "<m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppLog::redact(c.input, "/h", ""), c.expected) << c.name;
}

TEST(AppLogRedact, InvalidUtf8BecomesReplacementCharacters) {
    // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
    // "b" is one.
    EXPECT_EQ(AppLog::redact("a\xFF"
                             "b",
                             "/h", ""),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(AppLogRedact, UsesTheHomeAndLoginNameTheSystemReports) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    const std::string login = platform::loginName();
    const std::string text = home.path().string() + "/notes " + login;
    // A login name under 3 characters is not replaced, so the expected text depends on the account
    // that runs the test.
    const std::string expected = login.size() >= 3 ? "~/notes <user>" : "~/notes " + login;
    EXPECT_EQ(AppLog::redact(text), expected);
}

}  // namespace
}  // namespace pivora
