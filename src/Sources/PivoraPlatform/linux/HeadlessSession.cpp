/*
 * Runs the process's single headless session. start() prepares a private directory, opens a
 * control socket named after the process id in it, and only then publishes the session through a
 * file-level pointer, which current() returns and end() clears. Request lines from the socket go
 * to performLine on that session. The device, event and idle calls pass through to the parts held
 * in Impl, while the permissions are loaded from the directory again when they are needed.
 */
#include "PivoraPlatform/HeadlessSession.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/User.hpp"
#include "PivoraPlatform/linux/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/SystemState.hpp"

namespace pivora::platform {

namespace {

// 1 << 20 is 1048576, the number spelled out in the error reply in start(); change both together.
constexpr std::size_t kMaxLine = 1 << 20;

HeadlessSession* running = nullptr;  // the process's one session

// exit() runs no destructor of the leaked session, so the socket file goes here. The text is
// leaked too: it must outlive every static destructor.
void removeAtExit(const std::filesystem::path& path) {
    // The exit handler is registered once and reads the text when it runs, so later calls only
    // replace the path. An empty path makes it skip the unlink.
    static std::string* registered = nullptr;
    if (!registered) {
        registered = new std::string();
        std::atexit([] {
            if (!registered->empty()) ::unlink(registered->c_str());
        });
    }
    *registered = path.string();
}

// The directory holds the permissions the stand-in grants and the sockets that drive the
// application's input, so, as with a terminal multiplexer's socket directory, only one that is
// the user's own and that nobody else may change is used. One made here is private from the
// start: mkdir with 0700 leaves no moment in which another user could get in.
std::filesystem::path prepareDirectory() {
    auto dir = HeadlessSession::directory();
    // "/tmp/s/" has an empty last component, and its parent path is "/tmp/s". Without this step
    // create_directories below would make the session directory itself, with default permissions,
    // and mkdir would then find it already there.
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing "/"
    std::error_code error;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), error);
    if (!error && ::mkdir(dir.c_str(), 0700) == 0) {
        // The umask cuts mkdir's mode, so 0700 under umask 0200 gives 0500; this puts the owner's
        // bits back.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    } else if (!error && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
    }
    // A path that already existed arrives here without an error, so a plain file of that name is
    // turned down now.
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
    // Only write access counts: mode 0755 passes, 0775 is refused.
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw std::runtime_error("unsafe session directory " + dir.string() +
                                 ": writable by group or others (mode " + mode +
                                 "); make it private with chmod 700");
    }
    return dir;
}

}  // namespace

std::filesystem::path HeadlessSession::directory() {
    // An empty variable counts as unset. A relative path is resolved now, and start() keeps the
    // result, so a later change of working directory does not move the running session's files.
    if (const char* dir = std::getenv("PIVORA_SESSION_DIR"); dir && *dir)
        return std::filesystem::absolute(dir);
    return homeDirectory() / ".pivora-session";
}

HeadlessSession& HeadlessSession::start() {
    if (running) throw std::runtime_error("a headless session is already running");
    // Owned here until all steps have succeeded: a throw destroys the half-built session and
    // leaves `running` null, so start() can be tried again.
    std::unique_ptr<HeadlessSession> session(new HeadlessSession());
    auto& impl = *session->impl_;
    impl.directory = prepareDirectory();
    impl.socketPath = impl.directory / ("control-" + std::to_string(::getpid()) + ".sock");
    // The socket's callback keeps this raw pointer. It stays valid after release() below, which
    // gives up ownership without moving the object.
    auto* self = session.get();
    try {
        impl.socket = std::make_unique<ControlSocket>(
            RunLoop::main().context(), impl.socketPath, kMaxLine,
            [self](std::string_view line) { return self->performLine(line); },
            [] {
                return nlohmann::json{{"ok", false},
                                      {"error", "request line longer than 1048576 bytes"}}
                    .dump();
            });
    } catch (const std::system_error& error) {
        throw std::runtime_error("cannot open the control socket " + impl.socketPath.string() +
                                 ": " + error.what());
    }
    removeAtExit(impl.socketPath);
    running = session.release();
    return *running;
}

HeadlessSession* HeadlessSession::current() {
    return running;
}

void HeadlessSession::end() {
    delete running;
    running = nullptr;
    // Cancels the unlink at exit, so a file that later appears at the old path is left alone.
    removeAtExit({});
}

// The directory is empty until start() fills it in, which it does before the socket can deliver a
// request.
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
    // A reference already in use is refused and the first device stays as it was.
    if (impl_->hid.device(ref)) return false;
    // Usages passed in win, even an empty list; otherwise they are derived from the elements. This
    // has to come before the next statement, which moves the elements away.
    auto pairs = usages ? std::move(*usages) : SessionHID::derivedUsagePairs(elements);
    return impl_->hid.add(ref, std::make_shared<const HIDDevice>(
                                   std::move(properties), std::move(elements), std::move(pairs)));
}

bool HeadlessSession::removeDevice(std::int64_t ref) {
    return impl_->hid.remove(ref);
}

std::optional<int> HeadlessSession::inputValue(std::int64_t ref, const HIDValue& value) {
    if (!impl_->hid.device(ref)) return std::nullopt;
    // Loaded on each read, so a permission changed in the directory applies without a restart.
    const bool permitted = SystemState::load(impl_->directory).inputMonitoring;
    return impl_->hid.value(ref, value, permitted);
}

HIDDeviceRef HeadlessSession::device(std::int64_t ref) const {
    return impl_->hid.device(ref);
}

std::optional<Event> HeadlessSession::postEvent(Event event) {
    // Comes first because the event is moved away below. The input therefore counts against
    // idleness whatever the taps make of the event.
    noteInput(event.type());
    return impl_->taps.post(std::move(event));
}

void HeadlessSession::noteInput(EventType type) {
    // Uses the same run loop clock as state(), so the idle times it reports are differences on one
    // time scale.
    impl_->idle.note(static_cast<std::int32_t>(type), RunLoop::main().now());
}

int HeadlessSession::disableTaps(EventType reason) {
    return impl_->taps.disable(reason);
}

nlohmann::json HeadlessSession::state() const {
    auto state = SystemState::load(impl_->directory).toJson();
    state["taps"] = impl_->taps.describe();
    state["hidManagerOpen"] = impl_->hid.anyManagerOpen();
    state["devices"] = impl_->hid.describeDevices();
    state["idleSeconds"] = impl_->idle.describe(RunLoop::main().now());
    // Filled once the status menu and the workspace are served by the session.
    state["alerts"] = nlohmann::json::array();
    state["openedURLs"] = nlohmann::json::array();
    return state;
}

}  // namespace pivora::platform
