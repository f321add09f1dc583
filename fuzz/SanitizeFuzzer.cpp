// Problem details come from anywhere (server answers, file names, crash reports); what leaves
// the sanitizer must be short and from the whitelist, whatever went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagSanitizer.hpp"
#include "PivoraCore/Support/UnicodeText.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto clean = pivora::DiagSanitizer::sanitize(text, "/Users/alice", "alice");
    if (clean.size() > 120) std::abort();
    for (char c : clean) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || std::strchr(" _.:=,<>~/-", c) != nullptr;
        if (!allowed || c == '\0') std::abort();
    }
    if (!pivora::text::isValidUtf8(pivora::AppLog::redact(text, "/Users/alice", "alice")))
        std::abort();
    return 0;
}
