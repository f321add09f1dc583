// Crash reports are written by the system but land in a directory anyone can write to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "PivoraCore/Support/UnicodeText.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto summary = pivora::CrashWatcher::summarizeText(text);
    if (summary && !pivora::text::isValidUtf8(*summary)) std::abort();
    return 0;
}
