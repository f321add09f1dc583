// The files the application reads when it starts, any of which may be damaged or written by
// someone else. The first byte chooses the file (modulo 5), the rest is its content:
//   0  the user-defaults file, read as the defaults and by the override store: a JSON object
//      loads as it is (dates too), anything else is set aside whole as "<file>.damaged"; the
//      override store keeps the entries of a dictionary of strings that name a mode and nothing
//      of any other value; what the store and the defaults write reads back the same.
//   1  the global preferences: the natural-scrolling setting is off only for a stored false or 0.
//   2  the session's system.json: each member as stored when it has its type, else its default;
//      what loads is saved and loads again as the same state.
//   3  the crash-scan stamp, beside one crash report: a second scan right after the first finds
//      nothing new and leaves the stamp as the first left it.
//   4  the unclean-exit marker: it is reported once, then holds the running version; after a
//      clean exit nothing is reported.
#include <stdlib.h>
#include <utime.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Scroll/OverrideStore.hpp"
#include "PivoraCore/Scroll/SystemScrollPref.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/GlobalPreferences.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"
#include "ScratchFiles.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using pivora::fuzz::write;
using namespace pivora;

namespace {

constexpr double kReportTime = 1'700'000'000;

struct Scratch {
    fs::path root;
    AppLog* log = nullptr;
    platform::UserDefaults* centerDefaults = nullptr;
    DiagnosticsCenter* center = nullptr;

    Scratch() {
        root = pivora::fuzz::makeScratchFolder("pivora-startup");
        setenv("HOME", root.c_str(), 1);
        // Leaked: the center's queue must outlive every input.
        log = new AppLog((root / "logs").string(), std::int64_t{1} << 40, 1);
        centerDefaults = new platform::UserDefaults(root / "center.json");
        center = new DiagnosticsCenter((root / "queue.json").string(), nullptr, *centerDefaults,
                                       *log, "1.0.0");
    }

    fs::path file(const char* name) const { return root / "files" / name; }

    static Scratch& scratch() {
        static auto* made = new Scratch();
        return *made;
    }
};

std::optional<std::string> read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How often the center has logged `code` since the last call; the log starts afresh. A line is
// the time, the level, the code and the detail, which may hold any words itself.
int logged(const char* code) {
    auto& scratch = Scratch::scratch();
    scratch.center->waitIdle();
    scratch.log->flush();
    const auto text = read(scratch.log->path()).value_or("");
    std::error_code ignored;
    fs::remove(scratch.log->path(), ignored);
    const std::string entry = std::string("ERROR ") + code + " ";
    int count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        const auto time = line.find(' ');
        if (time != std::string_view::npos && line.substr(time + 1).starts_with(entry)) ++count;
        at = end + 1;
    }
    return count;
}

// A number that JSON cannot write keeps no value across a write.
bool writable(const json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& element : value)
            if (!writable(element)) return false;
    return true;
}

std::map<std::string, OverrideMode, std::less<>> expectedOverrides(const json& stored) {
    std::map<std::string, OverrideMode, std::less<>> cache;
    if (!stored.is_object()) return cache;
    for (const auto& [key, value] : stored.items())
        if (!value.is_string()) return {};
    for (const auto& [key, value] : stored.items())
        if (auto mode = overrideMode(value.get<std::string>())) cache[key] = *mode;
    return cache;
}

void userDefaults(std::string_view content) {
    const auto file = Scratch::scratch().file("com.brivane.Pivora.json");
    auto aside = file;
    aside += ".damaged";
    write(file, content);
    platform::UserDefaults defaults(file);
    const json document = platform::decodeJson(content);
    if (!document.is_object()) {
        // Set aside whole, and the domain starts empty.
        if (defaults.damagedFile() != aside || fs::exists(file) || read(aside) != content ||
            defaults.object(OverrideStore::kStoreKey))
            std::abort();
        fs::remove(aside);
        return;
    }
    if (defaults.damagedFile() || read(file) != content) std::abort();
    for (const auto& [key, value] : document.items()) {
        if (defaults.object(key) != value) std::abort();
        const auto* tagged = value.is_object() && value.size() == 1 && value.contains("$date")
                                 ? &value["$date"]
                                 : nullptr;
        const auto date =
            tagged && tagged->is_number() ? std::optional(tagged->get<double>()) : std::nullopt;
        if (defaults.date(key) != date) std::abort();
    }

    OverrideStore store(defaults);
    const auto stored = document.find(OverrideStore::kStoreKey);
    if (store.cache() != expectedOverrides(stored == document.end() ? json() : *stored))
        std::abort();

    // Written back: the store's map is its cache, every other value and a new date read back.
    auto cache = store.cache();
    cache["fuzz:key"] = OverrideMode::traditional;
    store.set(OverrideMode::traditional, "fuzz:key");
    const double when = 1e9 + static_cast<double>(content.size()) / 7;
    defaults.setDate("fuzz.date", when);
    platform::UserDefaults again(file);
    if (OverrideStore(again).cache() != cache || again.date("fuzz.date") != when) std::abort();
    for (const auto& [key, value] : document.items())
        if (key != OverrideStore::kStoreKey && key != "fuzz.date" && writable(value) &&
            again.object(key) != value)
            std::abort();
    fs::remove(file);
}

void globalPreferences(std::string_view content) {
    write(Scratch::scratch().root / "Library/Preferences/.GlobalPreferences.json", content);
    const auto value = platform::globalPreferenceValue("com.apple.swipescrolldirection");
    const bool off = value && ((value->is_boolean() && !value->get<bool>()) ||
                               (value->is_number() && value->get<double>() == 0));
    if (SystemScrollPref::isNatural() == off) std::abort();
}

// Each member as stored when it has its type, else its default.
platform::SystemState expectedState(const json& document) {
    platform::SystemState state;
    if (!document.is_object()) return state;
    const auto member = [&](const char* key) {
        const auto found = document.find(key);
        return found == document.end() ? json() : *found;
    };
    const auto flag = [&](const char* key, bool& into) {
        if (member(key).is_boolean()) into = member(key).get<bool>();
    };
    flag("accessibility", state.accessibility);
    flag("inputMonitoring", state.inputMonitoring);
    flag("gatekeeperRejects", state.gatekeeperRejects);
    flag("tapCreateFails", state.tapCreateFails);
    if (member("prompts").is_array())
        for (const auto& prompt : member("prompts"))
            if (prompt.is_string()) state.prompts.push_back(prompt.get<std::string>());
    if (member("loginItem").is_string() &&
        platform::isLoginItemStatus(member("loginItem").get<std::string>()))
        state.loginItem = member("loginItem").get<std::string>();
    if (member("loginItemFailure").is_string())
        state.loginItemFailure = member("loginItemFailure").get<std::string>();
    if (member("hidOpenResult").is_number_unsigned() &&
        member("hidOpenResult").get<std::uint64_t>() <= UINT32_MAX)
        state.hidOpenResult = member("hidOpenResult").get<std::uint32_t>();
    return state;
}

void systemState(std::string_view content) {
    const auto directory = Scratch::scratch().file("session");
    write(directory / "system.json", content);
    const auto state = platform::SystemState::load(directory);
    if (state.toJson() != expectedState(platform::decodeJson(content)).toJson()) std::abort();
    if (state.save(directory)) std::abort();
    if (platform::SystemState::load(directory).toJson() != state.toJson()) std::abort();
}

void crashStamp(std::string_view content) {
    auto& scratch = Scratch::scratch();
    const auto reports = scratch.file("reports");
    const auto stamp = scratch.file("last-crash-scan");
    const auto report = reports / "Pivora-2023-11-14-221320.ips";
    if (!fs::exists(report)) {
        write(report,
              "{\"app_name\":\"Pivora\"}\n{\"exception\":{\"type\":\"EXC_BAD_ACCESS\","
              "\"signal\":\"SIGSEGV\"}}\n");
        const utimbuf times{static_cast<time_t>(kReportTime), static_cast<time_t>(kReportTime)};
        if (::utime(report.c_str(), &times) != 0) std::abort();
    }
    write(stamp, content);
    (void)logged("crash");
    CrashWatcher::scanCrashReports(reports.string(), stamp.string(), *scratch.center);
    const auto first = read(stamp);
    (void)logged("crash");
    CrashWatcher::scanCrashReports(reports.string(), stamp.string(), *scratch.center);
    if (logged("crash") != 0 || read(stamp) != first) std::abort();
}

void uncleanExitMarker(std::string_view content) {
    auto& scratch = Scratch::scratch();
    const auto marker = scratch.file("running");
    const auto reports = scratch.file("no-reports");
    const auto stamp = scratch.file("marker-scan");
    write(marker, content);
    (void)logged("unclean_exit");
    if (!CrashWatcher::launch(marker.string(), *scratch.center, reports.string(), stamp.string()))
        std::abort();
    const auto running =
        platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("?");
    if (logged("unclean_exit") != 1 || read(marker) != running) std::abort();
    CrashWatcher::cleanExit(marker.string());
    if (CrashWatcher::launch(marker.string(), *scratch.center, reports.string(), stamp.string()) ||
        logged("unclean_exit") != 0)
        std::abort();
    CrashWatcher::cleanExit(marker.string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Scratch::scratch();
    const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            userDefaults(content);
            break;
        case 1:
            globalPreferences(content);
            break;
        case 2:
            systemState(content);
            break;
        case 3:
            crashStamp(content);
            break;
        case 4:
            uncleanExitMarker(content);
            break;
    }
    return 0;
}
