/*
 * Cleans a problem detail in two stages: AppLog::redact() first takes out the given user's own
 * traces, then three patterns and a length cut work on what is left.
 */
#include "PivoraCore/DiagSanitizer.hpp"

#include "PivoraCore/AppLog.hpp"
#include "PivoraCore/UnicodeText.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora::DiagSanitizer {

namespace {

constexpr std::int32_t kMaxCharacters = 120;

}  // namespace

std::string sanitize(std::string_view detail) {
    return sanitize(detail, platform::homeDirectory().string(), platform::loginName());
}

std::string sanitize(std::string_view detail, std::string_view home, std::string_view loginName) {
    static const text::Pattern otherHome("/Users/[^/ ]+");
    static const text::Pattern webAddress("https?://\\S+");
    static const text::Pattern notAllowed("[^A-Za-z0-9 _.:=,<>~/-]");

    auto result = text::fromUtf8(AppLog::redact(detail, home, loginName));
    otherHome.replaceAll(result, u"~");
    webAddress.replaceAll(result, u"<url>");
    // Runs after both replacements: dropping a line break earlier would glue the next word to a
    // web address, and the address pattern would swallow it too.
    notAllowed.replaceAll(result, u"");
    text::keepFirstCharacters(result, kMaxCharacters);
    return text::toUtf8(result);
}

}  // namespace pivora::DiagSanitizer
