#include "PivoraPlatform/HeadlessSession.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/User.hpp"
#include "PivoraPlatform/linux/RunLoopAccess.hpp"
#include "PivoraPlatform/linux/session/AppServiceCommands.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

namespace {

constexpr std::size_t kMaxLine = 1 << 20;

HeadlessSession* running = nullptr;  // the process's one session

// exit() runs no destructor of the leaked session, so the socket file and the executable link go
// here, at exit() and at quick_exit() alike. The texts are leaked too: they must outlive every
// static destructor.
void removeAtExit(const std::vector<std::filesystem::path>& paths) {
    static std::vector<std::string>* registered = nullptr;
    if (!registered) {
        registered = new std::vector<std::string>();
        constexpr auto removeAll = [] {
            for (const auto& path : *registered)
                ::unlink(path.c_str());
        };
        std::atexit(removeAll);
        std::at_quick_exit(removeAll);
    }
    registered->clear();
    for (const auto& path : paths)
        registered->push_back(path.string());
}

// A link to this process's executable beside its socket: once the process has ended, /proc no
// longer says which bundle it ran from, and the running-application list needs that until the
// process is reaped. A link that cannot be made only hides an ended process from that list.
std::filesystem::path linkExecutable(const std::filesystem::path& directory) {
    auto link = directory / HeadlessSession::executableLinkName(::getpid());
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::remove(link, error);
    if (!executable.empty()) std::filesystem::create_symlink(executable, link, error);
    return link;
}

// The directory holds the permissions the stand-in grants and the sockets that drive the
// application's input, so, as with a terminal multiplexer's socket directory, only one that is
// the user's own and that nobody else may change is used. One made here is private from the
// start: mkdir with 0700 leaves no moment in which another user could get in.
std::filesystem::path prepareDirectory() {
    auto dir = HeadlessSession::directory();
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing "/"
    std::error_code error;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
    if (!error && ::mkdir(dir.c_str(), 0700) == 0) {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    } else if (!error && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
    }
    if (error || !std::filesystem::is_directory(dir))
        throw std::runtime_error("cannot create the session directory " + dir.string() + ": " +
                                 (error ? error.message() : "not a directory"));

    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0)
        throw std::runtime_error("cannot examine the session directory " + dir.string() + ": " +
                                 std::generic_category().message(errno));
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("unsafe session directory " + dir.string() +
                                 ": not owned by this user (owner uid " +
                                 std::to_string(info.st_uid) + ")");
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw std::runtime_error("unsafe session directory " + dir.string() +
                                 ": writable by group or others (mode " + mode +
                                 "); make it private with chmod 700");
    }
    return dir;
}

// The process a socket, its staging name or an executable link belongs to.
std::optional<int> leftoverOwner(std::string name) {
    if (name.starts_with(".")) name.erase(0, 1);
    constexpr std::string_view link = ".exe";
    if (name.ends_with(link)) name.replace(name.size() - link.size(), link.size(), ".sock");
    return HeadlessSession::socketOwner(name);
}

// One killed outright leaves its socket and executable link behind, and a client that found them
// would take them for a running application. A process that has ended but is not yet reaped
// still exists, and its link still names its bundle, so only those of gone processes go.
void removeLeftovers(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> gone;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const auto pid = leftoverOwner(entry.path().filename().string());
        if (pid && ::kill(*pid, 0) != 0 && errno == ESRCH) gone.push_back(entry.path());
    }
    for (const auto& path : gone)
        std::filesystem::remove(path, error);
}

}  // namespace

std::filesystem::path HeadlessSession::directory() {
    if (const char* dir = std::getenv("PIVORA_SESSION_DIR"); dir && *dir)
        return std::filesystem::absolute(dir);
    return homeDirectory() / ".pivora-session";
}

HeadlessSession& HeadlessSession::start() {
    if (running) throw std::runtime_error("a headless session is already running");
    std::unique_ptr<HeadlessSession> session(new HeadlessSession());
    auto& impl = *session->impl_;
    impl.directory = prepareDirectory();
    removeLeftovers(impl.directory);
    impl.socketPath = impl.directory / socketName(::getpid());
    // The link comes first, so that whoever finds the socket finds the link beside it.
    impl.executableLink = linkExecutable(impl.directory);
    auto* self = session.get();
    try {
        impl.socket = std::make_unique<ControlSocket>(
            RunLoopAccess::context(RunLoop::main()), impl.socketPath, kMaxLine,
            [self](std::string_view line) { return self->performLine(line); },
            [] {
                return nlohmann::json{{"ok", false},
                                      {"error", "request line longer than 1048576 bytes"}}
                    .dump();
            });
    } catch (const std::system_error& error) {
        std::error_code ignored;
        std::filesystem::remove(impl.executableLink, ignored);
        throw std::runtime_error("cannot open the control socket " + impl.socketPath.string() +
                                 ": " + error.what());
    }
    removeAtExit({impl.socketPath, impl.executableLink});
    running = session.release();
    return *running;
}

HeadlessSession* HeadlessSession::current() {
    return running;
}

void HeadlessSession::end() {
    if (running) ::unlink(running->impl_->executableLink.c_str());
    delete running;
    running = nullptr;
    removeAtExit({});
}

HeadlessSession::HeadlessSession() : impl_(std::make_unique<Impl>(std::filesystem::path())) {}

HeadlessSession::~HeadlessSession() = default;

const std::filesystem::path& HeadlessSession::stateDirectory() const {
    return impl_->directory;
}

const std::filesystem::path& HeadlessSession::socketPath() const {
    return impl_->socketPath;
}

bool HeadlessSession::addDevice(std::int64_t ref, nlohmann::json properties,
                                std::optional<std::vector<HIDElement>> elements,
                                std::optional<std::vector<HIDElement>> usages) {
    if (impl_->hid.device(ref)) return false;
    auto pairs = usages ? std::move(*usages) : SessionHID::derivedUsagePairs(elements);
    return impl_->hid.add(ref, std::make_shared<const HIDDevice>(
                                   std::move(properties), std::move(elements), std::move(pairs)));
}

bool HeadlessSession::removeDevice(std::int64_t ref) {
    return impl_->hid.remove(ref);
}

std::optional<int> HeadlessSession::inputValue(std::int64_t ref, const HIDValue& value) {
    if (!impl_->hid.device(ref)) return std::nullopt;
    const bool permitted = impl_->system->load(impl_->directory).inputMonitoring;
    return impl_->hid.value(ref, value, permitted);
}

HIDDeviceRef HeadlessSession::device(std::int64_t ref) const {
    return impl_->hid.device(ref);
}

std::optional<Event> HeadlessSession::postEvent(Event event) {
    noteInput(event.type());
    return impl_->taps.post(event);
}

void HeadlessSession::noteInput(EventType type, std::chrono::nanoseconds ago) {
    impl_->idle.note(static_cast<std::int32_t>(type), RunLoop::main().now() - ago);
}

namespace {
constexpr std::string_view kSocketPrefix = "control-", kSocketSuffix = ".sock";
}

std::string HeadlessSession::socketName(int pid) {
    return std::string(kSocketPrefix) + std::to_string(pid) + std::string(kSocketSuffix);
}

std::string HeadlessSession::executableLinkName(int pid) {
    return "control-" + std::to_string(pid) + ".exe";
}

std::optional<int> HeadlessSession::socketOwner(const std::string& fileName) {
    const auto prefix = kSocketPrefix, suffix = kSocketSuffix;
    if (fileName.size() <= prefix.size() + suffix.size() || !fileName.starts_with(prefix) ||
        !fileName.ends_with(suffix))
        return std::nullopt;
    const auto digits =
        fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int pid = std::stoi(digits);
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

int HeadlessSession::disableTaps(EventType reason) {
    return impl_->taps.disable(reason);
}

nlohmann::json HeadlessSession::state() const {
    auto state = impl_->system->load(impl_->directory).toJson();
    state["taps"] = impl_->taps.describe();
    state["hidManagerOpen"] = impl_->hid.anyManagerOpen();
    state["devices"] = impl_->hid.describeDevices();
    state["idleSeconds"] = impl_->idle.describe(RunLoop::main().now());
    state["statusItems"] = describeStatusItems();
    impl_->app.describe(state);
    return state;
}

}  // namespace pivora::platform
