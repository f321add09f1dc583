/*
 * Turns each message into one stamped, redacted line and appends it to app.log, moving a full file
 * aside first. log() only queues; write() does the redaction, the size check, any rotate() and the
 * append on the serial queue, so the file steps of one log never overlap. flush() relies on the
 * same queue order.
 */
#include "PivoraCore/Diagnostics/AppLog.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "PivoraCore/Support/UnicodeText.hpp"
#include "PivoraPlatform/DateFormatting.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kLevelNames{"INFO", "WARN", "ERROR"};
constexpr std::int32_t kMaxCharacters = 500;
constexpr std::int32_t kMinLoginNameCharacters = 3;

}  // namespace

std::string_view AppLog::rawValue(Level level) {
    return kLevelNames[static_cast<std::size_t>(level)];
}

std::optional<AppLog::Level> AppLog::levelFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (kLevelNames[i] == text) return static_cast<Level>(i);
    }
    return std::nullopt;
}

AppLog& AppLog::shared() {
    // Never deleted, so its destructor does not run at exit; lines still queued then need a
    // flush() before the process ends.
    static AppLog* const log = new AppLog(std::nullopt, 262'144, 4);
    return *log;
}

AppLog::AppLog(std::optional<std::string> directory, std::int64_t maxBytes, std::int64_t keep)
    : directory_(directory ? std::move(*directory)
                           : (platform::homeDirectory() / "Library/Logs/Pivora").string()),
      maxBytes_(maxBytes),
      keep_(keep),
      path_((fs::path(directory_) / "app.log").string()),
      queue_("pv.applog", platform::QualityOfService::utility) {}

AppLog::~AppLog() = default;

void AppLog::log(Level level, std::string message) {
    queue_.async([this, level, message = std::move(message)] { write(level, message); });
}

void AppLog::flush() {
    queue_.sync([] {});
}

std::string AppLog::redact(std::string_view text) {
    // The user database lookup costs more than the rest of a line, and the process's user does
    // not change; the home directory may (HOME), and is cheap to read.
    static const std::string loginName = platform::loginName();
    return redact(text, platform::homeDirectory().string(), loginName);
}

std::string AppLog::redact(std::string_view text, std::string_view home,
                           std::string_view loginName) {
    static const text::Pattern macAddress("([0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}");
    static const text::Pattern longHexWord("\\b[0-9A-Fa-f]{12,}\\b");

    auto result = text::fromUtf8(text);
    // "/home/alice/" must still match "/home/alice/x"; a home of "/" alone would eat every slash.
    while (!home.empty() && home.back() == '/')
        home.remove_suffix(1);
    // The home directory goes before the login name, which it often contains: with the name
    // replaced first, "/Users/alice" would read "/Users/<user>" and no longer match.
    text::replaceLiteral(result, text::fromUtf8(home), u"~");
    const auto name = text::fromUtf8(loginName);
    // A name of one or two characters turns up inside ordinary words: "al" would make "install"
    // into "inst<user>l".
    if (text::characterCount(name) >= kMinLoginNameCharacters)
        text::replaceLiteral(result, name, u"<user>");
    macAddress.replaceAll(result, u"<mac>");
    longHexWord.replaceAll(result, u"<id>");
    // Cut last: a cut ahead of the patterns could leave a piece of a hexadecimal word under 12
    // digits, which would then stay in the text.
    text::keepFirstCharacters(result, kMaxCharacters);
    return text::toUtf8(result);
}

void AppLog::write(Level level, const std::string& message) {
    std::string line = platform::iso8601String(std::chrono::system_clock::now());
    line += ' ';
    line += rawValue(level);
    line += ' ';
    line += redact(message);
    line += '\n';

    std::error_code error;
    fs::create_directories(directory_, error);
    const std::uintmax_t size = fs::file_size(path_, error);
    // A missing file sets the error and skips rotation. With a limit of 262,144, a file of 262,100
    // bytes still takes a 44-byte line but rotates for one of 45. A negative limit is tested
    // first, as the cast would make it huge.
    if (!error && (maxBytes_ < 0 || size + line.size() > static_cast<std::uintmax_t>(maxBytes_)))
        rotate();
    // Append mode creates a missing file; the stream closes itself even after a failed write.
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void AppLog::rotate() {
    std::error_code ignored;
    if (keep_ <= 1) {
        fs::remove(path_, ignored);
        return;
    }
    auto numbered = [this](std::int64_t i) { return path_ + "." + std::to_string(i); };
    fs::remove(numbered(keep_ - 1), ignored);
    // Counts down so that each rename finds its target name free. With keep_ at 4, .3 is deleted,
    // .2 becomes .3, .1 becomes .2, and app.log becomes .1.
    for (std::int64_t i = keep_ - 2; i >= 1; --i)
        fs::rename(numbered(i), numbered(i + 1), ignored);
    fs::rename(path_, numbered(1), ignored);
}

}  // namespace pivora
