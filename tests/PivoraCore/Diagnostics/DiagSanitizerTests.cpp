/*
 * These tests check how free text is made fit for a report. The first passes home and login
 * explicitly and compares input with output; the second goes through the center, which has to find
 * the current user itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "PivoraCore/Diagnostics/DiagSanitizer.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

// The order of steps shows in the results. Homes, logins, addresses and ids become placeholders
// first, then characters outside the whitelist are dropped, and the cut to 120 comes last. So 100
// q, an emoji, an accent and 30 w leave 130 characters, of which 20 w survive the cut. 116 x plus
// " <url>" makes 122, and the cut leaves " <ur".
TEST(DiagSanitizer, CleansDetailsForTheWire) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::string allowed120 = std::string(60, 'k') + std::string(60, '.');
    const Case cases[] = {
        {"plain word", "timeout", "timeout"},
        {"empty", "", ""},
        {"another user's home", "/Users/bob/Library/Logs/x.txt", "~/Library/Logs/x.txt"},
        {"own home via the log's redaction", "/Users/carol/Desktop", "~/Desktop"},
        {"own login", "carol failed", "<user> failed"},
        {"home name ends at a blank", "/Users/bob and more", "~ and more"},
        {"home name does not end at a line break", "/Users/bob\nnext/x", "~/x"},
        {"https address", "got https://example.com/a?b=c#d then stop", "got <url> then stop"},
        {"http address", "see http://x.test/p more", "see <url> more"},
        {"upper-case scheme only loses characters", "HTTPS://Example.com/a?b=1 x",
         "HTTPS://Example.com/ab=1 x"},
        {"whitelist keeps order", "a\nb\tc\"d'e(f)g|h\xC3\xA9i@%?&#+j", "abcdefghij"},
        {"allowed punctuation", "k=v, a.b:c <x> ~/p_q-r", "k=v, a.b:c <x> ~/p_q-r"},
        {"mac and id survive as placeholders", "aa:bb:cc:dd:ee:ff 0123456789abcdef", "<mac> <id>"},
        {"200 allowed characters", std::string(200, 'z'), std::string(120, 'z')},
        {"exactly 120", allowed120, allowed120},
        {"emoji and accents go before the cut",
         std::string(100, 'q') + "\xF0\x9F\x98\x80\xC3\xA9" + std::string(30, 'w'),
         std::string(100, 'q') + std::string(20, 'w')},
        {"a cut placeholder stays half-written", std::string(116, 'x') + " https://a.b/c",
         std::string(116, 'x') + " <ur"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagSanitizer::sanitize(c.input, "/Users/carol", "carol"), c.expected) << c.name;
}

TEST(DiagSanitizer, TheCenterSanitizesWithTheCurrentUser) {
    test::TemporaryDirectory home;
    test::ScopedEnvironment environment;
    // HOME must be set before the call, because this sanitize() takes no home argument. The home
    // turns into "~" and the parentheses fall to the whitelist.
    environment.set("HOME", home.path().string());
    EXPECT_EQ(DiagnosticsCenter::sanitize(home.path().string() + "/a (b)"), "~/a b");
}

}  // namespace
}  // namespace pivora
