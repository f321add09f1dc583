// Scripted HTTP responses through what pv-updater's fetch makes of them, without a network: the
// header lines go to ResponseHead as libcurl hands them over (interim 1xx blocks, followed
// redirects, the final block, trailers), the body to read_limited in pieces. Checked against
// what the response says: the status and the first entity tag of the final block, a head that
// is never complete before that block has ended, and a body that comes back whole within its
// limit, as "response too large" past it and as the read failure when the transfer breaks first,
// never holding more than limit + 1 bytes.
//
// Input: a flags byte (bits 0-1 the limit: 4,096, 1 MiB, the parameter byte, or the body's size
// plus the parameter modulo 3 less one; bit 2 the transfer breaks in the body; bit 3 trailers
// follow the body; bits 4-7 the piece sizes), the parameter byte, a repeat count for the body,
// then the response: header blocks of lines, each ended by an empty line, and after the final
// block the body. A block libcurl would refuse ends the transfer as a failure, as it would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update-library/Fetch.hpp"
#include "update-library/ResponseHead.hpp"

using namespace brivane::update;

namespace {

constexpr int kMaxRedirects = 10;  // as the transfer sets it

struct Block {
    std::vector<std::string_view> lines;  // status line first, blank line last
    std::uint16_t status = 0;
};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isBlankLine(std::string_view line) {
    return line == "\n" || line == "\r\n";
}

std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The status of a status line as libcurl 7.88 reads one: "HTTP/1.0", "HTTP/1.1" or "HTTP/2" in
// any case, one blank, three digits from 100, then the end or a blank and a reason.
std::optional<std::uint16_t> statusOf(std::string_view line) {
    line = withoutLineEnd(line);
    if (line.size() < 5 || !equalsIgnoringCase(line.substr(0, 5), "http/")) return std::nullopt;
    line.remove_prefix(5);
    if (line.starts_with("1.0 ") || line.starts_with("1.1 ")) {
        line.remove_prefix(4);
    } else if (line.starts_with("2 ")) {
        line.remove_prefix(2);
    } else {
        return std::nullopt;
    }
    if (line.size() < 3 || line[0] < '1' || !isDigit(line[0]) || !isDigit(line[1]) ||
        !isDigit(line[2]) || (line.size() > 3 && line[3] != ' '))
        return std::nullopt;
    return static_cast<std::uint16_t>((line[0] - '0') * 100 + (line[1] - '0') * 10 + line[2] - '0');
}

// libcurl refuses a header line with a NUL byte, and one without a colon before its first
// carriage return (where it takes the line to end) unless it continues the previous header.
bool acceptedHeader(std::string_view line, bool first) {
    if (line.find('\0') != std::string_view::npos) return false;
    if (line.front() == ' ' || line.front() == '\t') return !first;
    return line.substr(0, line.find('\r')).find(':') != std::string_view::npos;
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}

// libcurl follows a 3xx whose "Location:" (the name exactly so, in any case) has a value that is
// not all white space.
bool followed(const Block& block) {
    if (block.status < 300 || block.status >= 400) return false;
    for (std::size_t i = 1; i + 1 < block.lines.size(); ++i) {
        const auto line = block.lines[i];
        if (line.size() >= 9 && equalsIgnoringCase(line.substr(0, 9), "location:") &&
            !trimmed(line.substr(9), " \t\r\n\v\f").empty())
            return true;
    }
    return false;
}

// The first entity tag of the block, as sent, when it is printable.
std::optional<std::string> entityTag(const Block& block) {
    for (std::size_t i = 1; i + 1 < block.lines.size(); ++i) {
        const auto line = block.lines[i];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !equalsIgnoringCase(trimmed(line.substr(0, colon), " \t"), "etag"))
            continue;
        const auto value = trimmed(withoutLineEnd(line.substr(colon + 1)), " \t");
        for (char c : value)
            if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

// The next line, its line feed included; the rest when there is none.
std::string_view takeLine(std::string_view& text) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    return line;
}

// Splits the response into header blocks up to the final one; nothing when libcurl would end
// the transfer with a failure before a final block.
std::optional<std::vector<Block>> headBlocks(std::string_view& text) {
    std::vector<Block> blocks;
    int redirects = 0;
    for (;;) {
        Block block;
        const auto statusLine = takeLine(text);
        const auto status = statusOf(statusLine);
        if (!status || statusLine.back() != '\n' || statusLine.find('\0') != std::string_view::npos)
            return std::nullopt;
        block.status = *status;
        block.lines.push_back(statusLine);
        for (;;) {
            const auto line = takeLine(text);
            if (line.empty() || line.back() != '\n') return std::nullopt;
            block.lines.push_back(line);
            if (isBlankLine(line)) break;
            if (!acceptedHeader(line, block.lines.size() == 2)) return std::nullopt;
        }
        const bool interim = block.status < 200 && block.status != 101;
        const bool redirect = followed(block);
        blocks.push_back(std::move(block));
        if (redirect && ++redirects > kMaxRedirects) return std::nullopt;
        if (!interim && !redirect) return blocks;
    }
}

// Pieces of varying size, as a transfer hands decoded bytes over.
class Pieces {
  public:
    Pieces(std::string body, std::uint8_t seed, std::optional<std::size_t> breakAt)
        : body_(std::move(body)), state_(seed * 2654435761u + 1), breakAt_(breakAt) {}

    Result<std::size_t> read(char* buffer, std::size_t size) {
        reach_ = std::max<std::uint64_t>(reach_, at_ + size);
        const std::size_t end = breakAt_ ? *breakAt_ : body_.size();
        if (at_ == end) {
            if (breakAt_) return tl::unexpected(UpdateError::Unreachable{"connection reset"});
            return 0;
        }
        state_ = state_ * 1103515245u + 12345u;
        const std::size_t piece = 1 + (state_ >> 8) % 20'000;
        const std::size_t n = std::min({size, piece, end - at_});
        body_.copy(buffer, n, at_);
        at_ += n;
        return n;
    }
    // The most bytes the reader could have held after a read.
    std::uint64_t reach() const { return reach_; }

  private:
    std::string body_;
    std::uint32_t state_;
    std::optional<std::size_t> breakAt_;
    std::size_t at_ = 0;
    std::uint64_t reach_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t parameter = data[1];
    const std::size_t repeat = std::size_t{1} + data[2];
    std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);

    auto blocks = headBlocks(text);
    if (!blocks) return 0;  // the transfer fails before any response
    const Block& last = blocks->back();

    // The head as the transfer reads it, block by block.
    ResponseHead head;
    for (const auto& block : *blocks) {
        for (const auto line : block.lines) {
            const auto step = head.line(line, block.status);
            // Only the blank line of the final block may complete the head.
            if (step == ResponseHead::Step::complete && (&block != &last || !isBlankLine(line)))
                std::abort();
        }
    }

    std::string body;
    body.reserve(text.size() * repeat);
    for (std::size_t i = 0; i < repeat; ++i)
        body.append(text);
    std::optional<std::size_t> breakAt;
    if (flags & 4) breakAt = (std::size_t{parameter} * 257) % (body.size() + 1);

    // The first body bytes complete the head, or the end of a response without one. A transfer
    // that breaks before either is a failure of the request itself.
    const bool bodyBytes = breakAt ? *breakAt > 0 : !body.empty();
    if (!head.is_complete() && (bodyBytes || !breakAt)) head.complete(last.status);
    if (!head.is_complete()) return 0;
    if (head.status() != last.status || head.etag() != entityTag(last)) std::abort();

    if (flags & 8) {
        const char* trailers[] = {"ETag: \"trailer\"\r\n", "HTTP/1.1 500 Late\r\n", "\r\n"};
        for (const char* trailer : trailers)
            if (head.line(trailer, 500) != ResponseHead::Step::none) std::abort();
        if (head.status() != last.status || head.etag() != entityTag(last)) std::abort();
    }

    std::uint64_t limit = 0;
    switch (flags & 3) {
        case 0:
            limit = 4096;
            break;
        case 1:
            limit = 1'048'576;
            break;
        case 2:
            limit = parameter;
            break;
        case 3:
            limit = body.size() + parameter % 3;
            limit = limit > 0 ? limit - 1 : 0;
            break;
    }
    Pieces pieces(body, static_cast<std::uint8_t>(flags >> 4), breakAt);
    auto read = read_limited(
        [&pieces](char* buffer, std::size_t wanted) { return pieces.read(buffer, wanted); }, limit);

    // What arrives before the break is all there is to read.
    const std::size_t available = breakAt ? *breakAt : body.size();
    if (pieces.reach() > limit + 1) std::abort();
    if (available > limit) {
        const auto* tooLarge = read ? nullptr : read.error().get_if<UpdateError::InvalidManifest>();
        if (!tooLarge || tooLarge->text != "response too large") std::abort();
    } else if (breakAt) {
        if (read || !read.error().get_if<UpdateError::Unreachable>()) std::abort();
    } else if (!read || *read != body) {
        std::abort();
    }
    return 0;
}
