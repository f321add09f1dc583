// The controller's second half: a downloaded package is unpacked, verified and staged, waits for
// an idle user, is verified again and installed, checked once installed (rolled back when that
// fails) and relaunched.
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <system_error>

#include "Pivora/UpdateControllerCore.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/UpdateVerifier.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/IdleTime.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/SystemProgram.hpp"

namespace pivora {

namespace fs = std::filesystem;
using platform::RunLoop;
using platform::Timer;

namespace {

constexpr double idleBeforeInstall = 20;
constexpr double idlePollInterval = 15;
constexpr double idlePollTolerance = 5;

constexpr const char* rejectedStatus = "Update rejected (failed verification)";
constexpr const char* installFailedStatus = "Update failed — current version kept";
constexpr const char* rollbackFailedStatus =
    "Update failed — the previous version returns at the next start";

// pv-updater's answer names the package; only a plain file of its downloads folder is ours to
// delete, whatever else the answer might point at.
bool isDownloadedPackage(const fs::path& zip, const fs::path& stateDir) {
    std::error_code error;
    const auto package = zip.lexically_normal();
    if (!package.is_absolute() || !package.has_filename()) return false;
    if (!fs::is_regular_file(fs::symlink_status(package, error))) return false;
    return fs::equivalent(package.parent_path(), stateDir / "downloads", error) && !error;
}

void removeDownloadedPackage(const fs::path& zip, const fs::path& stateDir) {
    std::error_code ignored;
    if (isDownloadedPackage(zip, stateDir)) fs::remove(zip, ignored);
}

}  // namespace

double UpdateController::userIdleSeconds() {
    using platform::EventType;
    constexpr std::array activity{EventType::scrollWheel,     EventType::mouseMoved,
                                  EventType::leftMouseDown,   EventType::rightMouseDown,
                                  EventType::otherMouseDown,  EventType::keyDown,
                                  EventType::leftMouseDragged};
    double idle = 0;
    bool first = true;
    for (auto type : activity) {
        const double seconds = platform::secondsSinceLastEventType(
            platform::EventSourceStateID::combinedSessionState, type);
        idle = first ? seconds : std::min(idle, seconds);
        first = false;
    }
    return idle;
}

void UpdateController::Core::stageAndVerify(const fs::path& zip, const UpdateOffer& offer,
                                            bool manual) {
    setStatus("Verifying " + offer.version + "…");
    // Unpacking empties the staging folder: what was staged there is gone. Its poll ends at its
    // next tick, and an install of it still waiting on the queue never starts.
    setStaged(std::nullopt);
    try {
        const auto app = UpdateVerifier::unzip(zip, stateDir / "staging");
        UpdateVerifier::verify(app, environment.bundle, expectedIdentifier, installed);
        setStaged(Staged{app, offer});
        if (BundleInstaller::isWritable(environment.bundle)) {
            waitForIdleThenInstall(manual);
        } else {
            setStatus("Update " + offer.version +
                      " ready, but this copy can't be replaced automatically");
            record(DiagCode::updateInstallFailed, "install location not writable");
        }
    } catch (const VerifyError& error) {
        record(DiagCode::updateSignatureInvalid, error.what());
        removeDownloadedPackage(zip, stateDir);
        report(manual, rejectedStatus,
               {"Update rejected",
                "The downloaded update failed security verification and was discarded."});
    } catch (const std::exception& error) {
        fail(manual, DiagCode::updateInstallFailed, error.what());
    }
}

void UpdateController::Core::waitForIdleThenInstall(bool /*manual: an install shows no alert*/) {
    onMain([](Core& core) {
        if (core.idleTimer) core.idleTimer->invalidate();
        const auto staged = core.staged();
        core.setStatus("Update " + (staged ? staged->offer.version : std::string()) +
                       " ready — installing when idle");
        core.idleTimer = Timer::scheduled(RunLoop::main(), Timer::Seconds(idlePollInterval),
                                          Timer::Seconds(idlePollTolerance), true,
                                          [weak = core.weak_from_this()] {
                                              if (auto self = weak.lock(); self && !self->released)
                                                  self->idleTick();
                                          });
        // The first look at the user's idle time is now, not in 15 s.
        core.idleTimer->fire();
    });
}

void UpdateController::Core::idleTick() {
    const auto staging = this->staging();
    if (!staging) {
        idleTimer->invalidate();
        return;
    }
    if (UpdateController::userIdleSeconds() < idleBeforeInstall) return;
    idleTimer->invalidate();
    onQueue([staging = *staging](Core& core) { core.install(staging); });
}

void UpdateController::Core::install(const Staging& staging) {
    // A staging that began since the tick replaced this one, or this one is installed already.
    if (!claim(staging.generation)) return;
    const auto& [app, offer] = staging.staged;
    setStatus("Installing " + offer.version + "…");
    const auto& running = environment.bundle;
    try {
        UpdateVerifier::verify(app, running, expectedIdentifier, installed);
    } catch (const VerifyError& error) {
        stopInstall(DiagCode::updateSignatureInvalid,
                    std::string("re-verify before install: ") + error.what(), rejectedStatus);
        return;
    } catch (const std::exception& error) {
        stopInstall(DiagCode::updateInstallFailed, error.what(), installFailedStatus);
        return;
    }

    // Read before anything is replaced: what was installed is later checked against it. Without
    // it that check could not run, so nothing is replaced.
    const auto identity = UpdateVerifier::identity(running);
    if (!identity || !identity->team) {
        stopInstall(DiagCode::updateInstallFailed, "running copy's signing identity unreadable",
                    installFailedStatus);
        return;
    }
    // The backup is named after the running version and must hold it.
    if (auto foreign = foreignInstalledCopy()) {
        stopInstall(DiagCode::updateInstallFailed, *foreign, installFailedStatus);
        return;
    }

    try {
        environment.installer(app, running, installed, offer.version, stateDir);
    } catch (const std::exception& error) {
        stopInstall(DiagCode::updateInstallFailed, error.what(), installFailedStatus);
        return;
    }

    try {
        UpdateVerifier::checkSignature(running, expectedIdentifier, *identity->team,
                                       identity->developerID);
    } catch (const VerifyError&) {
        rollBack();
        return;
    }

    log("installed " + offer.version + " over " + installed);
    setStatus("Updated to " + offer.version + " — restarting");
    relaunch();
}

std::optional<std::string> UpdateController::Core::foreignInstalledCopy() const {
    const auto version =
        platform::Bundle(environment.bundle).infoString("CFBundleShortVersionString");
    if (version == installed) return std::nullopt;
    return "install location holds " + (version ? "version " + *version : "no readable version") +
           ", not the running " + installed;
}

void UpdateController::Core::rollBack() {
    try {
        BundleInstaller::rollback(environment.bundle, installed, stateDir);
    } catch (const std::exception& error) {
        // The copy that failed its check is still in place; the rollback's journal has the next
        // start put the backup back.
        stopInstall(
            DiagCode::updateInstallFailed,
            std::string("post-install signature check failed; rollback failed: ") + error.what(),
            rollbackFailedStatus);
        return;
    }
    stopInstall(DiagCode::updateRolledBack, "post-install signature check failed",
                "Update rolled back (failed post-install check)");
}

void UpdateController::Core::stopInstall(DiagCode code, const std::string& detail,
                                         const std::string& status) {
    // Cleared first, so that whoever sees the status sees nothing staged.
    setStaged(std::nullopt);
    record(code, detail);
    setStatus(status);
}

void UpdateController::Core::relaunch() {
    const auto arguments = UpdateController::relaunchArguments(
        environment.processIdentifier, platform::systemProgram("/usr/bin/open").string(),
        environment.bundle.string());
    std::error_code ignored;
    // The shell outlives this process; its handle reaps it should it end first.
    (void)platform::ChildProcess::launch(
        platform::systemProgram("/bin/sh"), arguments, ignored,
        {platform::StreamRouting::inherit, platform::StreamRouting::inherit,
         platform::StreamRouting::inherit});
    RunLoop::main().post([terminate = environment.terminate] { terminate(); });
}

}  // namespace pivora
