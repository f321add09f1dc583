#include "update-library/ResponseHead.hpp"

#include <algorithm>
#include <cctype>

namespace brivane::update {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A header's value as sent: without the line's end and the blanks around it. A carriage return
// of its own stays, and spoils an entity tag below.
std::string_view field_value(std::string_view line, std::size_t colon) {
    auto value = line.substr(colon + 1);
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

// Entity tags are kept only when every byte is a tab or visible ASCII.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

}  // namespace

ResponseHead::Step ResponseHead::line(std::string_view line, std::uint16_t status) {
    if (complete_) return Step::none;  // trailers
    const bool blank = line == "\r\n" || line == "\n";
    // Each response of a redirect chain, and each interim answer, starts afresh with its status
    // line; libcurl takes "HTTP/" there in any letter case, so the place tells it, not the text.
    if (at_block_start_ && !blank) {
        at_block_start_ = false;
        etag_seen_ = false;
        pending_etag_.reset();
        redirects_ = false;
        return Step::none;
    }
    // The blank line ends a header block; an interim 1xx answer is followed by another one. The
    // final block alone makes the response, so a status whose body is late or never comes is
    // handed over now; a 3xx with a Location is followed instead.
    if (blank) {
        at_block_start_ = true;
        if (status < 200) return Step::none;
        if (redirects_) return Step::ended;
        complete(status);
        return Step::complete;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return Step::none;
    const auto name = trim_blanks(line.substr(0, colon));
    // libcurl follows every 3xx that names a non-empty Location.
    if (equals_ignoring_case(name, "location") && !trim_blanks(line.substr(colon + 1)).empty()) {
        redirects_ = redirects_ || (status >= 300 && status < 400);
        return Step::none;
    }
    if (etag_seen_ || !equals_ignoring_case(name, "etag")) return Step::none;
    etag_seen_ = true;
    const auto value = field_value(line, colon);
    if (printable_ascii(value)) pending_etag_ = std::string(value);
    return Step::none;
}

void ResponseHead::complete(std::uint16_t status) {
    complete_ = true;
    status_ = status;
    etag_ = pending_etag_;
}

}  // namespace brivane::update
