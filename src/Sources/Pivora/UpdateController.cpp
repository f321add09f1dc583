/*
 * Decides when to check for an update, runs the helper's check and download, and turns each
 * outcome into a status line, a problem record or an alert. The public methods forward to a shared
 * core. Its timers fire on the main thread and hand the blocking helper calls to one serial queue,
 * which posts alerts and status callbacks back. A check passes its offer to the download, which
 * passes the package on to staging. The staged update and the status line are shared by both
 * threads under one mutex, and a generation counter tells an old staging from the current one.
 */
#include "Pivora/UpdateController.hpp"

#include <chrono>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "Pivora/UpdateControllerCore.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/HelperClient.hpp"
#include "PivoraCore/Update/UpdateSchedule.hpp"
#include "PivoraPlatform/Alert.hpp"
#include "PivoraPlatform/Application.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/CurrentProcess.hpp"
#include "PivoraPlatform/RunLoop.hpp"

namespace pivora {

namespace fs = std::filesystem;
using platform::RunLoop;
using platform::Timer;

namespace {

// All of these are in seconds. The two timeouts also bound how long one helper call can occupy the
// update queue, and with it whatever is queued behind.
constexpr auto startupCheckDelay = std::chrono::seconds(20);
constexpr double checkTimeout = 60;
constexpr double downloadTimeout = 900;
constexpr double reportFlushInterval = 1800;
constexpr double reportFlushTolerance = 360;

// Names under which values persist between launches. Renaming one orphans what is already stored:
// the user's choice, the last attempt or the last status.
constexpr const char* automaticUpdatesKey = "automaticUpdates";
constexpr const char* lastUpdateAttemptKey = "lastUpdateAttempt";
constexpr const char* updateStatusKey = "updateStatus";

constexpr const char* checkFailedStatus = "Update check failed — will retry";

// Merges several lambdas into one callable for std::visit, so overload resolution picks the case
// by the type the variant holds. A case naming that type exactly wins over a generic one.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
// Lets the braced list of lambdas supply the template arguments, since closure types cannot be
// written out.
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

// Lowers only A to Z, in its own copy of the text, so bytes of UTF-8 characters pass unchanged.
// `word` must already be lower case: "Bad Signature" becomes "bad signature" and contains
// "signature", but searching for "Signature" would find nothing.
bool containsAsciiCaseless(std::string text, std::string_view word) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text.find(word) != std::string::npos;
}

// Wall-clock time, not a steady clock, because the result is stored as the last attempt and
// compared again after a restart.
double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Main thread only, and modal: it returns when the user has dismissed the alert. Work on the queue
// therefore posts it instead of calling it.
void showAlert(const std::string& title, const std::string& text) {
    platform::Application::shared().activate(true);
    platform::Alert alert;
    alert.setMessageText(title);
    alert.setInformativeText(text);
    (void)alert.runModal();
}

}  // namespace

// Environment -------------------------------------------------------------------------------

UpdateController::Environment UpdateController::Environment::runningApplication() {
    const auto& bundle = platform::Bundle::main();
    Environment environment;
    environment.bundle = bundle.path();
    // A bundle without a readable version counts as "0.0.0", so the helper still receives a
    // version to compare.
    environment.installed = bundle.infoString("CFBundleShortVersionString").value_or("0.0.0");
    environment.helper = bundle.path().string() + "/Contents/Helpers/pv-updater";
    environment.stateDir = fs::path(CrashWatcher::supportDir()) / "updates";
    environment.defaults = &platform::UserDefaults::standard();
    environment.log = &AppLog::shared();
    environment.diagnostics = &DiagnosticsCenter::shared();
    environment.processIdentifier = platform::currentProcessIdentifier();
    environment.now = secondsSince1970;
    environment.terminate = [] { platform::Application::shared().terminate(); };
    environment.installer = [](const fs::path& newApp, const fs::path& target,
                               const std::string& from, const std::string& to,
                               const fs::path& stateDir) {
        BundleInstaller::install(newApp, target, from, to, stateDir, false);
    };
    environment.runHelper = HelperClient::run;
    return environment;
}

// The public face ---------------------------------------------------------------------------

UpdateController::UpdateController() : UpdateController(Environment::runningApplication()) {}

// The core has to be owned by a shared_ptr from the start: its blocks and timers get their weak
// references from weak_from_this(), which yields an empty one otherwise.
UpdateController::UpdateController(Environment environment)
    : core_(std::make_shared<Core>(std::move(environment))) {}

UpdateController::~UpdateController() {
    // Timers belong to the main thread and go here; a check already running finishes on its
    // own, and the core is let go on its queue behind it, so nothing here waits for a blocked
    // helper.
    core_->released = true;
    core_->timer.reset();
    core_->idleTimer.reset();
    core_->flushTimer.reset();
    // The local reference keeps the queue alive until async() has returned; whichever of the two
    // goes last ends the core, and on this thread only once the queue has nothing running.
    auto core = std::move(core_);
    core->queue.async([core]() mutable { core.reset(); });
}

void UpdateController::start() {
    core_->start();
}

void UpdateController::checkNow() {
    core_->checkNow();
}

void UpdateController::armTimer() {
    core_->armTimer();
}

// The invalidated timer object stays in place until armTimer() replaces it, so calling this twice
// or before start() is harmless.
void UpdateController::invalidateTimer() {
    if (core_->timer) core_->timer->invalidate();
}

std::string UpdateController::statusLine() const {
    return core_->statusLine();
}

std::optional<UpdateController::Staged> UpdateController::staged() const {
    return core_->staged();
}

const std::string& UpdateController::installed() const {
    return core_->installed;
}

platform::UserDefaults& UpdateController::defaults() const {
    return core_->defaults;
}

void UpdateController::setOnStatusChange(std::function<void()> callback) {
    core_->onStatusChange = std::move(callback);
}

// The core: fields and scheduling ------------------------------------------------------------

UpdateController::Core::Core(Environment environment)
    : defaults(*environment.defaults),
      installed(environment.installed),
      helper(environment.helper),
      stateDir(environment.stateDir),
      environment(std::move(environment)),
      statusLine_(defaults.string(updateStatusKey).value_or("Not checked yet")) {
    // Registered as a fallback, so automatic updates are on until the user has stored a choice.
    // The initialisers above run in the header's declaration order: `installed`, `helper` and
    // `stateDir` must stay declared before `environment`, which moves the parameter they copy
    // from.
    defaults.registerDefaults({{automaticUpdatesKey, true}});
}

std::optional<UpdateController::Staged> UpdateController::Core::staged() const {
    std::lock_guard lock(mutex_);
    return staged_;
}

// Reads the update and its generation under one lock. Two separate reads could pair an old bundle
// with the number of its replacement.
std::optional<UpdateController::Core::Staging> UpdateController::Core::staging() const {
    std::lock_guard lock(mutex_);
    if (!staged_) return std::nullopt;
    return Staging{*staged_, generation_};
}

// Clearing counts as a change too, so an install still queued for the cleared update fails its
// claim.
void UpdateController::Core::setStaged(std::optional<Staged> value) {
    std::lock_guard lock(mutex_);
    staged_ = std::move(value);
    ++generation_;
}

// Example: clearing makes generation 1 and staging a bundle makes 2. The first claim(2) succeeds
// and moves on to 3, so a second claim(2) is refused. `staged_` is left set, so the update still
// shows as staged while it is being installed.
bool UpdateController::Core::claim(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (!staged_ || generation != generation_) return false;
    ++generation_;
    return true;
}

std::string UpdateController::Core::statusLine() const {
    std::lock_guard lock(mutex_);
    return statusLine_;
}

std::optional<double> UpdateController::Core::lastAttempt() const {
    return defaults.date(lastUpdateAttemptKey);
}

bool UpdateController::Core::automaticUpdates() const {
    return defaults.boolean(automaticUpdatesKey);
}

// Both tests are needed. A running check holds a strong reference, so the lock can succeed after
// the controller has gone; `released` stops the blocks queued behind that check.
void UpdateController::Core::onQueue(std::function<void(Core&)> work) {
    queue.async([weak = weak_from_this(), work = std::move(work)] {
        if (auto core = weak.lock(); core && !core->released) work(*core);
    });
}

void UpdateController::Core::onMain(std::function<void(Core&)> work) {
    RunLoop::main().post([weak = weak_from_this(), work = std::move(work)] {
        if (auto core = weak.lock(); core && !core->released) work(*core);
    });
}

void UpdateController::Core::start() {
    // Comes before any check is scheduled, so an interrupted install is settled before a new
    // update can be staged.
    try {
        if (BundleInstaller::restoreIfNeeded(stateDir)) {
            record(DiagCode::updateRolledBack,
                   "restored previous version after interrupted install");
            setStatus("Previous version restored after an interrupted update");
        }
    } catch (const std::exception&) {
        // The journal stays; the next start tries again.
    }
    // Only the decision to check is made now. If the user switches automatic updates off within
    // the delay, the check still runs, but an update it finds is announced and not downloaded.
    if (UpdateSchedule::shouldCheck(UpdateSchedule::Trigger::startup, lastAttempt(),
                                    environment.now(), automaticUpdates())) {
        queue.asyncAfter(startupCheckDelay, [weak = weak_from_this()] {
            if (auto core = weak.lock(); core && !core->released) core->check(false);
        });
    }
    armTimer();
    // Runs whether or not automatic updates are on. It captures the diagnostics pointer and not
    // the core, so that object must outlive the timer.
    flushTimer = Timer::scheduled(
        RunLoop::main(), Timer::Seconds(reportFlushInterval), Timer::Seconds(reportFlushTolerance),
        true, [diagnostics = environment.diagnostics] { diagnostics->flush(); });
}

void UpdateController::Core::armTimer() {
    // Stops the old timer before looking at the switch, so that arming with updates off leaves
    // none running.
    if (timer) timer->invalidate();
    if (!automaticUpdates()) return;
    const double delay = UpdateSchedule::nextDelay(lastAttempt(), environment.now());
    // Fires once and does not repeat, because the delay is worked out afresh from the last
    // attempt; tick() arms the next one.
    timer = Timer::scheduled(RunLoop::main(), Timer::Seconds(delay),
                             Timer::Seconds(UpdateSchedule::timerTolerance(delay)), false,
                             [weak = weak_from_this()] {
                                 if (auto core = weak.lock(); core && !core->released) core->tick();
                             });
}

void UpdateController::Core::tick() {
    // Asked again when the timer fires, since a manual check may have moved the last attempt after
    // the timer was armed.
    if (UpdateSchedule::shouldCheck(UpdateSchedule::Trigger::timer, lastAttempt(),
                                    environment.now(), automaticUpdates()))
        onQueue([](Core& core) { core.check(false); });
    armTimer();
}

// Goes straight to the check without asking the schedule or the automatic-updates switch.
void UpdateController::Core::checkNow() {
    onQueue([](Core& core) { core.check(true); });
}

// Status, reports and failures ---------------------------------------------------------------

void UpdateController::Core::setStatus(const std::string& text) {
    {
        // The lock ends with this block. The observer below may call statusLine(), which would
        // deadlock on this non-recursive mutex if it were still held.
        std::lock_guard lock(mutex_);
        statusLine_ = text;
    }
    // The defaults rewrite their file on every change: the main thread leaves that to the queue,
    // which writes the statuses in the order they were set.
    if (RunLoop::main().isLoopThread()) {
        onQueue([text](Core& core) { core.defaults.set(updateStatusKey, text); });
    } else {
        defaults.set(updateStatusKey, text);
    }
    if (environment.statusObserver) environment.statusObserver(text);
    // The callback carries no text and runs later, so after two quick changes both calls may read
    // the second status.
    onMain([](Core& core) {
        if (core.onStatusChange) core.onStatusChange();
    });
}

void UpdateController::Core::report(bool manual, const std::string& status,
                                    const AlertText& alert) {
    setStatus(status);
    if (manual) onMain([alert](Core&) { showAlert(alert.title, alert.text); });
}

// The detail goes into the problem record only; the status line and the alert stay general.
void UpdateController::Core::fail(bool manual, DiagCode code, const std::string& detail) {
    record(code, detail);
    report(manual, checkFailedStatus,
           {"Update check failed",
            "Something went wrong; the details were written to the local log."});
}

void UpdateController::Core::record(DiagCode code, const std::string& detail) {
    if (environment.problemObserver) environment.problemObserver(code, detail);
    environment.diagnostics->record(code, detail);
}

void UpdateController::Core::log(const std::string& message) {
    environment.log->log(AppLog::Level::info, message);
}

// A check and its download --------------------------------------------------------------------

void UpdateController::Core::check(bool manual) {
    if (busy) return;
    busy = true;
    // Resets the flag on every way out. Left set, it would turn away all later checks. It stays
    // set through the download and staging too, as those run inside this call.
    struct ClearBusy {
        bool& busy;
        ~ClearBusy() { busy = false; }
    } clearBusy{busy};

    // Stored before the helper runs, so an offline or failed check also counts as an attempt and
    // the schedule spaces the next one from it.
    defaults.setDate(lastUpdateAttemptKey, environment.now());
    setStatus("Checking for updates…");
    const auto outcome = environment.runHelper(helper, "check", installed, stateDir.string(),
                                               extraHelperArgs, checkTimeout);
    std::visit(Overloaded{
                   [&](const UpdateOutcome::Available& available) {
                       const auto& offer = available.offer;
                       // Refused before anything is downloaded, because staging can only unzip.
                       if (offer.kind != "zip") {
                           fail(manual, DiagCode::updateCheckFailed,
                                "unsupported package kind " + offer.kind);
                       } else if (automaticUpdates() || manual) {
                           download(offer, manual);
                       } else {
                           setStatus("Update " + offer.version + " available");
                       }
                   },
                   [](const UpdateOutcome::Downloaded&) {},
                   [&](const UpdateOutcome::Offline& offline) {
                       // Being offline is logged but not recorded as a problem, unlike a failed
                       // check.
                       log("update check offline: " + offline.message);
                       report(manual, "Offline — will retry",
                              {"Can't reach the update server", "Pivora will try again later."});
                   },
                   [&](const UpdateOutcome::Failed& failed) {
                       fail(manual, DiagCode::updateCheckFailed,
                            failed.code + " " + failed.message);
                   },
                   [&](const UpdateOutcome::UpToDate&) {
                       report(manual, "Up to date (" + installed + ")",
                              {"Pivora is up to date", "Version " + installed + " is the latest."});
                   },
               },
               outcome.value);
}

void UpdateController::Core::download(const UpdateOffer& offer, bool manual) {
    setStatus("Downloading " + offer.version + "…");
    const auto outcome = environment.runHelper(helper, "download", installed, stateDir.string(),
                                               extraHelperArgs, downloadTimeout);
    std::visit(
        Overloaded{
            [&](const UpdateOutcome::Downloaded& downloaded) {
                // Passes on the offer that came with the package, not the one from the check, so
                // version and file belong together even if the two answers differ.
                stageAndVerify(downloaded.path, downloaded.offer, manual);
            },
            [&](const UpdateOutcome::Offline& offline) {
                log("download interrupted: " + offline.message);
                report(manual, "Download interrupted — will resume",
                       {"Download interrupted", "It will resume at the next check."});
            },
            [&](const UpdateOutcome::Failed& failed) {
                // The code is matched as written, the message in any case. Code "hash_mismatch" or
                // message "Bad Signature" is recorded as an invalid signature; code "http" with
                // message "timed out" is recorded as a failed download.
                const bool signature = failed.code.find("hash") != std::string::npos ||
                                       containsAsciiCaseless(failed.message, "signature");
                fail(manual,
                     signature ? DiagCode::updateSignatureInvalid : DiagCode::updateDownloadFailed,
                     failed.code + " " + failed.message);
            },
            [&](const auto&) {
                // Takes the outcomes not named above, such as Available or UpToDate, which are no
                // answer to a download.
                fail(manual, DiagCode::updateDownloadFailed, "unexpected helper result");
            },
        },
        outcome.value);
}

// The relaunch script ---------------------------------------------------------------------------

namespace {

// One word for the shell, whatever the text holds.
std::string shellQuoted(const std::string& text) {
    // Within single quotes the shell expands nothing, so only the quote itself needs care: close,
    // add an escaped quote, reopen. it's becomes 'it'\''s', and an empty text becomes '', still
    // one word.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

}  // namespace

std::vector<std::string> UpdateController::relaunchArguments(int processIdentifier,
                                                             const std::string& openProgram,
                                                             const std::string& bundle) {
    // `kill -0` sends no signal and only tests whether the process exists, so the loop looks every
    // 0.2 s until it has ended. `-n` asks for a new instance.
    std::string script = "while kill -0 " + std::to_string(processIdentifier) +
                         " 2>/dev/null; do sleep 0.2; done; " + shellQuoted(openProgram) +
                         " -n \"$1\"";
    // After the script, the shell takes "sh" as $0 and the bundle as $1. Dropping "sh" would shift
    // the bundle to $0 and leave $1 empty. Passed this way, the path is never parsed as script
    // text.
    return {"-c", std::move(script), "sh", bundle};
}

}  // namespace pivora
