/*
 * Feeds the header lines of HTTP answers to a ResponseHead and checks which line completes the
 * head and which status and entity tag it then holds. One transfer can bring several blocks, such
 * as an interim answer or a redirect before the final response. The feed helper passes each line
 * with its block's status and collects the returned steps, so a test can judge single lines as
 * well as the end result. Where the blank line leaves the head open, a call to complete() closes
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update-library/ResponseHead.hpp"

namespace brivane::update {
namespace {

using Step = ResponseHead::Step;

struct Block {
    std::uint16_t status;
    std::vector<std::string> lines;  // as libcurl hands them over, blank line last
};

// The steps of every line, block after block.
std::vector<Step> feed(ResponseHead& head, const std::vector<Block>& blocks) {
    std::vector<Step> steps;
    for (const auto& block : blocks)
        for (const auto& line : block.lines)
            steps.push_back(head.line(line, block.status));
    return steps;
}

// Each new status line drops what the block before it left. In the redirect case the tag "r" goes
// when the 200 block starts, then the lower-case etag line is taken and the later "second" is
// ignored. The interim answer's tag goes too, so that case ends with no tag at all.
TEST(ResponseHead, OnlyTheFinalBlockMakesTheResponse) {
    const struct {
        const char* name;
        std::vector<Block> blocks;
        std::optional<std::string> etag;
    } cases[] = {
        {"interim answer",
         {{100, {"HTTP/1.1 100 Continue\r\n", "ETag: \"interim\"\r\n", "\r\n"}},
          {200, {"HTTP/1.1 200 OK\r\n", "\r\n"}}},
         std::nullopt},
        {"followed redirect",
         {{302, {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "ETag: \"r\"\r\n", "\r\n"}},
          {200, {"HTTP/1.1 200 OK\r\n", "etag: W/\"final\"\r\n", "ETag: \"second\"\r\n", "\r\n"}}},
         "W/\"final\""},
        // libcurl reads "HTTP/" in any letter case.
        {"status lines in other letter case",
         {{301, {"http/1.1 301 Moved\n", "Location: /b\n", "ETag: \"r\"\n", "\n"}},
          {103, {"Http/1.1 103 Early Hints\r\n", "ETag: \"hints\"\r\n", "\r\n"}},
          {200, {"hTTP/1.1 200 OK\r\n", "ETag: \"final\"\r\n", "\r\n"}}},
         "\"final\""},
    };
    for (const auto& c : cases) {
        ResponseHead head;
        const auto steps = feed(head, c.blocks);
        // The last blank line, and no line before it, completes the head.
        EXPECT_EQ(steps.back(), Step::complete) << c.name;
        // Stops before the last step, which was checked above; i + 1 on the left also keeps an
        // empty list from wrapping around.
        for (std::size_t i = 0; i + 1 < steps.size(); ++i)
            EXPECT_NE(steps[i], Step::complete) << c.name << " line " << i;
        EXPECT_EQ(head.status(), 200) << c.name;
        EXPECT_EQ(head.etag(), c.etag) << c.name;
    }
}

// The location line has a lower-case name and spaces around its value, and still counts. Its block
// therefore gives ended, not complete, and the head stays open for a next block.
TEST(ResponseHead, ARedirectEndsItsBlockWithoutCompleting) {
    ResponseHead head;
    const auto steps =
        feed(head, {{307, {"HTTP/1.1 307 Temporary\r\n", "location:  /next \r\n", "\r\n"}}});
    EXPECT_EQ(steps.back(), Step::ended);
    EXPECT_FALSE(head.is_complete());
    // A 3xx without a Location is a response of its own.
    ResponseHead plain;
    EXPECT_EQ(
        feed(plain, {{304, {"HTTP/1.1 304 Not Modified\r\n", "ETag: \"x\"\r\n", "\r\n"}}}).back(),
        Step::complete);
    EXPECT_EQ(plain.status(), 304);
    EXPECT_EQ(plain.etag(), "\"x\"");
}

// A tab inside the quotes stays and spaces at the end are cut off, while a byte above ASCII or a
// DEL leaves no tag. An ETag line without a value gives an empty string, which is not the same as
// no tag.
TEST(ResponseHead, EntityTagsArePrintableAndTrailersChangeNothing) {
    const struct {
        std::string line;
        std::optional<std::string> etag;
    } cases[] = {
        {"ETag: \"a\tb\"  \r\n", "\"a\tb\""},
        {"ETag: \"caf\xC3\xA9\"\r\n", std::nullopt},
        {"ETag: \"\x7F\"\r\n", std::nullopt},
        {"ETag:\r\n", ""},
        // A carriage return of its own is part of the value, not of the line's end.
        {"ETag: \"x\"\r\r\n", std::nullopt},
        {"ETag: \"x\"\r \n", std::nullopt},
    };
    for (const auto& c : cases) {
        ResponseHead head;
        // The second ETag line shows that the first one decides even when its value is unusable:
        // those cases expect no tag, not "later".
        feed(head, {{200, {"HTTP/1.1 200 OK\r\n", c.line, "ETag: \"later\"\r\n", "\r\n"}}});
        EXPECT_EQ(head.etag(), c.etag) << c.line;
        // The blank line has completed the head, so whatever follows answers none, even a line
        // that looks like a new status line with status 500.
        EXPECT_EQ(head.line("ETag: \"trailer\"\r\n", 200), Step::none);
        EXPECT_EQ(head.line("HTTP/1.1 500 Late\r\n", 500), Step::none);
        EXPECT_EQ(head.etag(), c.etag) << c.line;
        EXPECT_EQ(head.status(), 200);
    }
}

// The space before the colon does not hide the Location, so the blank line leaves the head open.
// When no further block comes, complete(302) closes it, and the tag of that last block is still
// there.
TEST(ResponseHead, WithoutABlankLineTheTransferCompletesIt) {
    ResponseHead head;
    feed(head, {{302,
                 {"HTTP/1.1 302 Found\r\n", "Location : /not-followed\r\n", "ETag: \"kept\"\r\n",
                  "\r\n"}}});
    EXPECT_FALSE(head.is_complete());
    head.complete(302);
    EXPECT_TRUE(head.is_complete());
    EXPECT_EQ(head.status(), 302);
    EXPECT_EQ(head.etag(), "\"kept\"");
}

}  // namespace
}  // namespace brivane::update
