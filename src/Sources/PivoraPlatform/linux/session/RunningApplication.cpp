// The running applications of the session directory, read from /proc: a control socket names the
// process, its executable names the bundle.
#include "PivoraPlatform/RunningApplication.hpp"
#include "PivoraPlatform/FileSystem.hpp"

#include <algorithm>

#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"

namespace pivora::platform {

namespace {

namespace fs = std::filesystem;

struct ProcessStatus {
    bool terminated = false;
};

// Nothing once the process is gone (and reaped).
std::optional<ProcessStatus> processStatus(int pid) {
    const auto line = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The state follows the command name, which may itself hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
    const char state = line[close + 2];
    return ProcessStatus{state == 'Z' || state == 'X'};
}

// The executable of a live process; an ended one has none in /proc, so the link its session left
// beside the socket stands in.
std::optional<fs::path> executable(int pid, bool terminated, const fs::path& directory) {
    std::error_code error;
    auto path = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error && terminated)
        path = fs::read_symlink(directory / HeadlessSession::executableLinkName(pid), error);
    if (error) return std::nullopt;
    // An executable replaced on disk while it runs.
    auto text = path.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted))
        path = text.substr(0, text.size() - deleted.size());
    return path;
}

// X.app for X.app/Contents/MacOS/name, else nothing.
std::optional<fs::path> bundleOf(const fs::path& executable) {
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    return bundle;
}

}  // namespace

std::vector<RunningApplication> RunningApplication::withBundleIdentifier(
    const std::string& bundleIdentifier) {
    std::vector<RunningApplication> found;
    if (bundleIdentifier.empty()) return found;
    const auto* session = HeadlessSession::current();
    const auto directory = session ? session->stateDirectory() : HeadlessSession::directory();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const auto pid = HeadlessSession::socketOwner(entry.path().filename().string());
        if (!pid) continue;
        const auto status = processStatus(*pid);
        if (!status) continue;  // a socket left by a process that has gone
        const auto path = executable(*pid, status->terminated, directory);
        const auto bundle = path ? bundleOf(*path) : std::nullopt;
        if (!bundle) continue;
        if (Bundle(*bundle).infoString("CFBundleIdentifier") != bundleIdentifier) continue;
        found.push_back({*pid, bundleIdentifier, *bundle, status->terminated});
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.processIdentifier < b.processIdentifier;
    });
    return found;
}

}  // namespace pivora::platform
