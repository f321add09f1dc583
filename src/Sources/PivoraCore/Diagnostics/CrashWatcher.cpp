/*
 * Turns two leftovers of earlier runs, a marker file and the system's crash reports, into problem
 * records. launch() checks the marker, writes it anew and then scans the report directory;
 * cleanExit() removes the marker so that the next launch finds none. A scan compares modification
 * times with the stored stamp and passes each newer report through summarize(), summarizeText()
 * and faultingSymbols(). What must last between runs is in the marker and stamp files; nothing is
 * held in memory.
 */
#include "PivoraCore/Diagnostics/CrashWatcher.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Support/UnicodeText.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/JsonFields.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora::CrashWatcher {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxFrames = 5;
constexpr std::int32_t kMaxSymbolCharacters = 40;

// The whole file as UTF-8 text; nothing when it cannot be read or is not UTF-8.
std::optional<std::string> readUtf8(const fs::path& path) {
    auto bytes = platform::readFile(path);
    if (!bytes || !text::isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

std::string runningVersion() {
    return platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("?");
}

// 0, "no scan yet", for anything that is not a finite number. A leading "+" belongs to the
// number, though from_chars takes only "-".
double parseStamp(const std::string& text) {
    double value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // Skips the "+" only when no second sign follows: "+5" reads as 5, while "+-5" stays as it is,
    // fails in from_chars and gives 0.
    if (end - begin > 1 && begin[0] == '+' && begin[1] != '-' && begin[1] != '+') ++begin;
    auto [stop, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
    return value;
}

bool isArrayOfObjects(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& e) { return e.is_object(); });
}

std::string stringMemberOr(const json& object, const char* name, const char* fallback) {
    return platform::json_fields::string(object, name).value_or(fallback);
}

// The faulting thread's index when it is an integer inside [0, count).
std::optional<std::size_t> threadIndex(const json& value, std::size_t count) {
    // An index past INT64_MAX is past any count as well.
    const auto index = platform::json_fields::integer(value);
    // The sign is tested before the cast, which would turn -1 into a huge index. With 3 threads, 2
    // passes and 3 does not.
    if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < count)
        return static_cast<std::size_t>(*index);
    return std::nullopt;
}

std::vector<std::string> faultingSymbols(const json& body) {
    std::vector<std::string> symbols;
    auto threads = body.find("threads");
    auto faulting = body.find("faultingThread");
    if (threads == body.end() || faulting == body.end() || !isArrayOfObjects(*threads))
        return symbols;
    auto index = threadIndex(*faulting, threads->size());
    if (!index) return symbols;
    const json& thread = (*threads)[*index];
    auto frames = thread.find("frames");
    if (frames == thread.end() || !isArrayOfObjects(*frames)) return symbols;
    // The limit is on frames looked at, not on symbols found: if the second of seven frames has no
    // symbol, at most four come back, not five.
    const std::size_t looked = std::min(frames->size(), kMaxFrames);
    for (std::size_t i = 0; i < looked; ++i) {
        auto symbol = (*frames)[i].find("symbol");
        if (symbol != (*frames)[i].end() && symbol->is_string())
            symbols.push_back(
                text::firstCharacters(symbol->get_ref<const std::string&>(), kMaxSymbolCharacters));
    }
    return symbols;
}

}  // namespace

std::string supportDir() {
    return (platform::homeDirectory() / "Library/Application Support/Pivora").string();
}

bool launch(const std::string& markerPath, DiagnosticsCenter& center, const std::string& reportsDir,
            const std::string& stampPath) {
    const fs::path marker(markerPath);
    std::error_code ignored;
    if (marker.has_parent_path()) fs::create_directories(marker.parent_path(), ignored);
    // Must be asked before the write below, which creates the marker and would make this launch
    // look as if it followed an unclean exit.
    const bool existed = fs::exists(marker, ignored);
    if (existed) {
        const auto previous = text::trimmed(readUtf8(marker).value_or(""));
        center.record(DiagCode::uncleanExit, "previous version " + previous);
    }
    (void)platform::writeFileAtomically(marker, runningVersion());
    scanCrashReports(reportsDir, stampPath, center);
    return existed;
}

void cleanExit(const std::string& markerPath) {
    std::error_code ignored;
    fs::remove(markerPath, ignored);
}

void scanCrashReports(const std::string& dir, const std::string& stampPath,
                      DiagnosticsCenter& center) {
    const double last = parseStamp(text::trimmed(readUtf8(stampPath).value_or("")));
    double newest = last;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("Pivora") || !name.ends_with(".ips")) continue;
        const auto modified = platform::modificationTime(it->path());
        // Compared with the old stamp, not with newest, because a directory is listed in no fixed
        // order: with a stamp of 100, reports of 300 and 200 both count, whichever comes first.
        if (!modified || !(*modified > last)) continue;
        // Raised before the report is summarized, so one that cannot be parsed is passed over for
        // good and not tried again at each launch.
        newest = std::max(newest, *modified);
        if (last == 0) continue;  // the first scan ever only sets the stamp
        if (auto summary = summarize(it->path().string())) center.record(DiagCode::crash, *summary);
    }
    if (newest == 0) {
        // No stamp and no report yet: the current time is stored, since a stamp of 0 would make
        // the next scan a first scan again and leave its reports unrecorded.
        newest = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
    }
    (void)platform::writeFileAtomically(stampPath, stampText(newest));
}

std::optional<std::string> summarize(const std::string& ipsPath) {
    auto contents = readUtf8(ipsPath);
    if (!contents) return std::nullopt;
    return summarizeText(*contents);
}

std::optional<std::string> summarizeText(std::string_view contents) {
    if (!text::isValidUtf8(contents)) return std::nullopt;
    // The header line and the body: empty lines before the header do not count as pieces.
    const auto start = contents.find_first_not_of('\n');
    if (start == std::string_view::npos) return std::nullopt;
    // Searched from the header's first character: in "\n\nhead\n{}" start is 2 and newline is 6,
    // so the body is "{}".
    const auto newline = contents.find('\n', start);
    if (newline == std::string_view::npos || newline + 1 == contents.size()) return std::nullopt;
    const json body = platform::decodeJson(contents.substr(newline + 1));
    if (!body.is_object()) return std::nullopt;

    std::string type = "?";
    std::string signal = "?";
    if (auto exception = body.find("exception");
        exception != body.end() && exception->is_object()) {
        type = stringMemberOr(*exception, "type", "?");
        signal = stringMemberOr(*exception, "signal", "?");
    }
    std::string summary = type + "/" + signal + " ";
    const auto symbols = faultingSymbols(body);
    // Symbols a and b give "EXC_CRASH/SIGABRT a>b"; with none, the text ends in the blank after
    // the signal.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (i > 0) summary += '>';
        summary += symbols[i];
    }
    return summary;
}

std::string stampText(double seconds) {
    // In fixed notation the largest double takes 309 digits, and the shortest form of the tiniest
    // ones stays under 350 characters, so 512 holds every finite value.
    char buffer[512];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc()) return "0.0";
    std::string text(buffer, end);
    // to_chars writes a whole number bare, so 1700000000 gains ".0"; the finite test keeps "inf"
    // and "nan" as they are.
    if (std::isfinite(seconds) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace pivora::CrashWatcher
