/*
 * Cleans problem details in two stages, AppLog::redact() and then cleanRedacted(). The two
 * overloads differ only in where the home directory and login name come from; the patterns and the
 * final cut are shared.
 */
#include "PivoraCore/Diagnostics/DiagSanitizer.hpp"

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Support/UnicodeText.hpp"

namespace pivora::DiagSanitizer {

namespace {

constexpr std::int32_t kMaxCharacters = 120;

// Everything after the log's redaction.
std::string cleanRedacted(const std::string& redacted) {
    static const text::Pattern otherHome("/Users/[^/ ]+");
    static const text::Pattern webAddress("https?://\\S+");
    static const text::Pattern notAllowed("[^A-Za-z0-9 _.:=,<>~/-]");

    auto result = text::fromUtf8(redacted);
    otherHome.replaceAll(result, u"~");
    webAddress.replaceAll(result, u"<url>");
    // The markers put in so far, such as "<url>" and "~", consist of permitted characters and so
    // survive this step.
    notAllowed.replaceAll(result, u"");
    text::keepFirstCharacters(result, kMaxCharacters);
    return text::toUtf8(result);
}

}  // namespace

std::string sanitize(std::string_view detail) {
    return cleanRedacted(AppLog::redact(detail));
}

std::string sanitize(std::string_view detail, std::string_view home, std::string_view loginName) {
    return cleanRedacted(AppLog::redact(detail, home, loginName));
}

}  // namespace pivora::DiagSanitizer
