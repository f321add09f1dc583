// Unicode text work shared by the log's redaction, the report sanitizer and the crash summary:
// UTF-8 in and out, user-perceived characters, white space and ICU regular expressions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/regex.h>
#include <unicode/umachine.h>
#include <unicode/unistr.h>

namespace pivora::text {

// Invalid UTF-8 sequences become U+FFFD, so what comes back out is always valid.
icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);
bool isValidUtf8(std::string_view bytes);

// Keeps the first `count` user-perceived characters (extended grapheme clusters); shorter text
// stays whole.
void keepFirstCharacters(icu::UnicodeString& text, std::int32_t count);
std::string firstCharacters(std::string_view utf8, std::int32_t count);
std::int32_t characterCount(const icu::UnicodeString& text);

// `utf8` without the code points that `trim` holds for at either end; an invalid sequence is
// handed to `trim` as a negative value.
std::string_view trimmedWhere(std::string_view utf8, bool (*trim)(UChar32));
// `utf8` without Unicode white space and line ends at either end.
std::string trimmed(std::string_view utf8);

// Every occurrence of `literal` (case-sensitive) replaced by `replacement`; an empty literal
// changes nothing.
void replaceLiteral(icu::UnicodeString& text, const icu::UnicodeString& literal,
                    const icu::UnicodeString& replacement);

// A case-sensitive ICU regular expression, compiled once and shared by every thread.
class Pattern {
  public:
    // A pattern that does not compile is a programming error and aborts the process.
    explicit Pattern(const char* pattern);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Every match, left to right and none overlapping, replaced by the literal `replacement`.
    // Should the matcher itself fail, the text is emptied rather than left uncleaned.
    void replaceAll(icu::UnicodeString& text, const icu::UnicodeString& replacement) const;

  private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

}  // namespace pivora::text
