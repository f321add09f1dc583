/*
 * Checks the timestamp that opens a line against a fixed shape and returns the rest, or a message
 * saying what was wrong in its place.
 */
#include "support/StatusLine.hpp"

#include <cctype>
#include <string_view>

namespace pivora::test {

std::string statusFields(const std::string& line) {
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd +0000 ";
    // The stamp takes 26 characters, so a line of just that length counts as undated.
    bool dated = line.size() > shape.size();
    for (std::size_t i = 0; dated && i < shape.size(); ++i)
        dated = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                : line[i] == shape[i];
    if (!dated)
        return "no date of the shape \"" + std::string(shape) + "\" at the start of: " + line;
    return line.substr(shape.size());
}

}  // namespace pivora::test
