/*
 * Builds the literal in one pass over the bytes, with short escapes for the common control
 * characters and hexadecimal for the rest. Bytes from 0x80 up are copied as they are, so UTF-8
 * text stays readable.
 */
#include "PivoraCore/Support/QuotedLiteral.hpp"

namespace pivora {

std::string quotedLiteral(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string literal = "\"";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                literal += "\\\"";
                break;
            case '\\':
                literal += "\\\\";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\r':
                literal += "\\r";
                break;
            case '\t':
                literal += "\\t";
                break;
            case '\0':
                literal += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    literal += "\\u{";
                    if (byte >= 0x10) literal += hex[byte >> 4];
                    literal += hex[byte & 0xf];
                    literal += "}";
                } else {
                    literal += c;
                }
        }
    }
    return literal + "\"";
}

}  // namespace pivora
