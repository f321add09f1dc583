#include "update-library/Text.hpp"

namespace brivane::update {

namespace {

// The sequence at the start of `bytes`: its length when well-formed, else 0 and the length of
// its maximal ill-formed subpart (the bytes up to the one that breaks it, at least 1).
struct Sequence {
    std::size_t valid = 0;
    std::size_t invalid = 0;
};

Sequence first_sequence(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, 0};
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) return {0, i};
        const unsigned char next = byte(i);
        const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits) return {0, i};
    }
    return {length, 0};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const Sequence sequence = first_sequence(bytes);
        if (sequence.valid == 0) return false;
        bytes.remove_prefix(sequence.valid);
    }
    return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence sequence = first_sequence(bytes);
        if (sequence.valid == 0) {
            text += "\xEF\xBF\xBD";
            bytes.remove_prefix(sequence.invalid);
        } else {
            text.append(bytes.substr(0, sequence.valid));
            bytes.remove_prefix(sequence.valid);
        }
    }
    return text;
}

namespace {

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace brivane::update
