/*
 * Unicode text helpers on top of ICU: conversion, validation, cutting and counting by
 * user-perceived character, trimming and replacement. Cutting and counting share one break
 * iterator per thread, and each sets its own text on it before use. Without an iterator they fall
 * back to code points. Trimming works directly on the UTF-8 bytes, while the replacements edit a
 * UnicodeString in place.
 */
#include "PivoraCore/Support/UnicodeText.hpp"

#include <cstdio>
#include <cstdlib>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pivora::text {

namespace {

// Break iterators are not shareable between threads; each thread keeps its own.
icu::BreakIterator* characterBreaks() {
    // Created at a thread's first call; a failure is kept as null, so that thread does not try
    // again and callers must test the pointer.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaks.get();
}

bool isWhiteSpace(UChar32 c) {
    // Ill-formed UTF-8 is decoded as a negative value, which must not count as white space.
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

icu::UnicodeString fromUtf8(std::string_view utf8) {
    // ICU puts U+FFFD in place of ill-formed bytes, so a caller that must reject them asks
    // isValidUtf8() first.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        // Advances i past the whole sequence and sets c negative when it is ill-formed, such as a
        // lone continuation byte or a sequence cut short by the end.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

void keepFirstCharacters(icu::UnicodeString& text, std::int32_t count) {
    if (count <= 0) {
        text.remove();
        return;
    }
    // A character holds at least one code unit, so shorter text cannot be too long.
    if (text.length() <= count) return;
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) {
        // Counts code points instead, which can part a letter from its combining mark but never
        // splits a surrogate pair.
        text.truncate(text.moveIndex32(0, count));
        return;
    }
    breaks->setText(text);
    // Each step moves end to the next character boundary. For "e", a combining acute and "x" with
    // count 1, the first boundary is 2, so both units of the accented letter stay. Running out of
    // boundaries means the text has no more than count characters and remains whole.
    std::int32_t end = breaks->first();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) return;
        end = next;
    }
    text.truncate(end);
}

std::string firstCharacters(std::string_view utf8, std::int32_t count) {
    auto text = fromUtf8(utf8);
    keepFirstCharacters(text, count);
    return toUtf8(text);
}

std::int32_t characterCount(const icu::UnicodeString& text) {
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return text.countChar32();
    breaks->setText(text);
    std::int32_t count = 0;
    // The boundary at 0 is not counted, so each later one closes a character and empty text gives
    // 0.
    for (breaks->first(); breaks->next() != icu::BreakIterator::DONE;)
        ++count;
    return count;
}

// The result is a view into the caller's bytes and lives only as long as they do. For two spaces,
// "a" and a space, begin stops at 2 and end at 3, leaving "a"; when everything is trimmed the two
// meet and the view is empty.
std::string_view trimmedWhere(std::string_view utf8, bool (*trim)(UChar32)) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
    std::int32_t begin = 0;
    std::int32_t end = static_cast<std::int32_t>(utf8.size());
    while (begin < end) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        if (!trim(c)) break;
        begin = next;
    }
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (!trim(c)) break;
        end = previous;
    }
    return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string trimmed(std::string_view utf8) {
    return std::string(trimmedWhere(utf8, isWhiteSpace));
}

void replaceLiteral(icu::UnicodeString& text, const icu::UnicodeString& literal,
                    const icu::UnicodeString& replacement) {
    if (literal.isEmpty()) return;
    text.findAndReplace(literal, replacement);
}

// A pattern that does not compile ends the process, so a constructed Pattern can be used without a
// check.
Pattern::Pattern(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    pattern_.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, where, status));
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "regular expression %s does not compile: %s\n", pattern,
                     u_errorName(status));
        std::abort();
    }
}

Pattern::~Pattern() = default;

void Pattern::replaceAll(icu::UnicodeString& text, const icu::UnicodeString& replacement) const {
    // The matcher reads "$" and "\\" in a replacement as group references and escapes.
    icu::UnicodeString quoted;
    // "$1" becomes "\$1" and is inserted as those two characters, not as the first group.
    for (std::int32_t i = 0; i < replacement.length(); ++i) {
        const char16_t unit = replacement.charAt(i);
        if (unit == u'$' || unit == u'\\') quoted.append(u'\\');
        quoted.append(unit);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    icu::UnicodeString replaced;
    if (U_SUCCESS(status)) replaced = matcher->replaceAll(quoted, status);
    // The matcher refers to text rather than holding a copy, so it goes before text is changed.
    matcher.reset();
    if (U_SUCCESS(status)) {
        text = std::move(replaced);
    } else {
        // A failed match or replacement leaves the text empty, not in its unreplaced form.
        text.remove();
    }
}

}  // namespace pivora::text
