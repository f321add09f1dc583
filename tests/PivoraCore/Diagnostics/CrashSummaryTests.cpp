/*
 * Checks how CrashWatcher turns a crash report into one line of the form "type/signal
 * frame>frame>frame". A report here is a header line followed by a JSON body; the helpers build a
 * good one and change a single place in it. Damage inside the body still gives a summary with the
 * bad part left out or shown as "?", while a text without a usable body gives none. The last tests
 * cover very large or deep input and reading from disk.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

using nlohmann::json;

const char* kHeader = R"({"app_name":"Pivora","bug_type":"309"})";

// The indented dump spreads the body over many lines, so whatever follows the header has to be
// parsed as a whole.
std::string report(const json& body) {
    return std::string(kHeader) + "\n" + body.dump(2);
}

// The faulting thread is the second one, so a summary that took the first thread would show
// "mach_msg" and fail.
json crashBody() {
    return json::parse(R"({
        "exception": {"type": "EXC_BAD_ACCESS", "signal": "SIGSEGV"},
        "faultingThread": 1,
        "threads": [
            {"frames": [{"symbol": "mach_msg"}]},
            {"frames": [{"symbol": "objc_msgSend"}, {"symbol": "main"}, {"symbol": "start"}]}
        ]
    })");
}

// Takes the body by value, so each case changes its own copy.
json with(json body, const json::json_pointer& where, json value) {
    body[where] = std::move(value);
    return body;
}

// Exception and frames are judged apart: a bad index leaves the exception text and the blank after
// it. The index must be an integer, so 1.0 and "1" are refused. One entry of the wrong kind in
// `threads` or `frames` voids the frame list, but a symbol of the wrong type drops just that
// frame. Of a, {}, b, c, d, e, f the first five entries count, which gives "a>b>c>d".
TEST(CrashSummary, NamesTheExceptionAndTheFaultingThreadsFirstFrames) {
    struct Case {
        const char* name;
        json body;
        const char* expected;
    };
    json noException = crashBody();
    noException.erase("exception");
    const Case cases[] = {
        {"whole report", crashBody(), "EXC_BAD_ACCESS/SIGSEGV objc_msgSend>main>start"},
        {"index -1", with(crashBody(), "/faultingThread"_json_pointer, -1),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"index at the end", with(crashBody(), "/faultingThread"_json_pointer, 2),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"index past 64 bits",
         with(crashBody(), "/faultingThread"_json_pointer, json::parse("18446744073709551615")),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"index as a fraction", with(crashBody(), "/faultingThread"_json_pointer, 1.0),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"index as text", with(crashBody(), "/faultingThread"_json_pointer, "1"),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"index 0", with(crashBody(), "/faultingThread"_json_pointer, 0),
         "EXC_BAD_ACCESS/SIGSEGV mach_msg"},
        {"no exception", noException, "?/? objc_msgSend>main>start"},
        {"exception not an object", with(crashBody(), "/exception"_json_pointer, "EXC"),
         "?/? objc_msgSend>main>start"},
        {"type of the wrong type", with(crashBody(), "/exception/type"_json_pointer, 11),
         "?/SIGSEGV objc_msgSend>main>start"},
        {"threads not an array", with(crashBody(), "/threads"_json_pointer, json::object()),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"a thread that is not an object", with(crashBody(), "/threads/0"_json_pointer, 5),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"a frame that is not an object",
         with(crashBody(), "/threads/1/frames/2"_json_pointer, "start"), "EXC_BAD_ACCESS/SIGSEGV "},
        {"frames missing", with(crashBody(), "/threads/1"_json_pointer, json::object()),
         "EXC_BAD_ACCESS/SIGSEGV "},
        {"symbol of the wrong type",
         with(crashBody(), "/threads/1/frames/1/symbol"_json_pointer, 3),
         "EXC_BAD_ACCESS/SIGSEGV objc_msgSend>start"},
        {"60-character symbol",
         with(crashBody(), "/threads/1/frames/0/symbol"_json_pointer, std::string(60, 's')),
         "EXC_BAD_ACCESS/SIGSEGV ssssssssssssssssssssssssssssssssssssssss>main>start"},
        {"only the first 5 frames, gaps do not make room",
         with(crashBody(), "/threads/1/frames"_json_pointer,
              json::parse(R"([{"symbol":"a"},{},{"symbol":"b"},{"symbol":"c"},{"symbol":"d"},
                              {"symbol":"e"},{"symbol":"f"}])")),
         "EXC_BAD_ACCESS/SIGSEGV a>b>c>d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashWatcher::summarizeText(report(c.body)), c.expected) << c.name;
}

TEST(CrashSummary, NeedsAHeaderLineAndAJsonObjectBody) {
    // Dumped without indent, the body is a single line; given alone it is taken for the header and
    // leaves no body.
    const std::string body = crashBody().dump();
    struct Case {
        const char* name;
        std::string text;
        bool summarized;
    };
    // The NUL is appended as a char because a "\0" literal would add nothing. Empty lines before
    // or after the header are skipped, but bytes in the header that are not UTF-8 spoil the whole
    // report.
    const Case cases[] = {
        {"empty", "", false},
        {"header only", kHeader, false},
        {"header and a line feed", std::string(kHeader) + "\n", false},
        {"body is not JSON", std::string(kHeader) + "\nThread 0 Crashed", false},
        {"body is an array", std::string(kHeader) + "\n[1, 2]", false},
        {"body is cut short", std::string(kHeader) + "\n" + body.substr(0, body.size() / 2), false},
        {"NUL after the body", std::string(kHeader) + "\n" + body + '\0', false},
        {"not UTF-8", std::string(kHeader) + "\xFF\n" + body, false},
        {"one line of JSON", body, false},
        {"empty lines before the header", "\n\n" + std::string(kHeader) + "\n" + body, true},
        {"empty line after the header", std::string(kHeader) + "\n\n" + body, true},
        {"body over many lines", report(crashBody()), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashWatcher::summarizeText(c.text).has_value(), c.summarized) << c.name;
}

// Each letter with its accent is 3 bytes and 2 code points. The limit of 40 therefore keeps 120
// bytes; counting code points would keep 20 letters.
TEST(CrashSummary, SymbolsAreCutToUserPerceivedCharacters) {
    std::string symbol;
    for (int i = 0; i < 50; ++i)
        symbol += "e\xCC\x81";  // e + combining acute
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += "e\xCC\x81";
    EXPECT_EQ(CrashWatcher::summarizeText(report(with(crashBody(), "/threads/1/frames"_json_pointer,
                                                      json::array({{{"symbol", symbol}}})))),
              "EXC_BAD_ACCESS/SIGSEGV " + expected);
}

TEST(CrashSummary, HostileReportsNeverStopIt) {
    // Valid JSON nested 200,000 levels deep, which a parser that calls itself for each level could
    // answer with a stack overflow. Thread 0 is then an array and not an object, so no frames are
    // named.
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    EXPECT_EQ(CrashWatcher::summarizeText(std::string(kHeader) + "\n{\"threads\":" + deep +
                                          ",\"faultingThread\":0}"),
              "?/? ");
    EXPECT_FALSE(CrashWatcher::summarizeText(std::string(kHeader) +
                                             "\n{\"a\":" + std::string(200'000, '{')));
    // The exception type is not shortened, unlike a symbol: all 4 MiB come back.
    const std::string huge(4 << 20, 'T');
    EXPECT_EQ(CrashWatcher::summarizeText(
                  report(with(crashBody(), "/exception/type"_json_pointer, huge))),
              huge + "/SIGSEGV objc_msgSend>main>start");
    json manyThreads = crashBody();
    manyThreads["threads"] = json::array();
    for (int i = 0; i < 100'000; ++i)
        manyThreads["threads"].push_back({{"frames", json::array()}});
    // The last valid index of 100,000 threads; its frame list is empty, so nothing follows the
    // blank.
    manyThreads["faultingThread"] = 99'999;
    EXPECT_EQ(CrashWatcher::summarizeText(report(manyThreads)), "EXC_BAD_ACCESS/SIGSEGV ");
}

// A missing file and a directory both give no summary instead of an exception.
TEST(CrashSummary, ReadsTheReportFile) {
    test::TemporaryDirectory dir;
    test::writeFile(dir / "Pivora-1.ips", report(crashBody()));
    EXPECT_EQ(CrashWatcher::summarize((dir / "Pivora-1.ips").string()),
              "EXC_BAD_ACCESS/SIGSEGV objc_msgSend>main>start");
    EXPECT_FALSE(CrashWatcher::summarize((dir / "missing.ips").string()));
    EXPECT_FALSE(CrashWatcher::summarize(dir.path().string()));
}

}  // namespace
}  // namespace pivora
