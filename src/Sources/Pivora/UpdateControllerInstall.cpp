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
    const auto staged = this->staged();
    if (!staged) {
        idleTimer->invalidate();
        return;
    }
    if (UpdateController::userIdleSeconds() < idleBeforeInstall) return;
    idleTimer->invalidate();
    onQueue([staged](Core& core) { core.install(staged->app, staged->offer); });
}

void UpdateController::Core::install(const fs::path& app, const UpdateOffer& offer) {
    setStatus("Installing " + offer.version + "…");
    const auto& running = environment.bundle;
    try {
        UpdateVerifier::verify(app, running, expectedIdentifier, installed);
    } catch (const VerifyError& error) {
        record(DiagCode::updateSignatureInvalid,
               std::string("re-verify before install: ") + error.what());
        setStatus(rejectedStatus);
        setStaged(std::nullopt);
        return;
    } catch (const std::exception& error) {
        record(DiagCode::updateInstallFailed, error.what());
        setStatus(installFailedStatus);
        setStaged(std::nullopt);
        return;
    }

    // Read before anything is replaced: what was installed is later checked against it. Without
    // it that check could not run, so nothing is replaced.
    const auto identity = UpdateVerifier::identity(running);
    if (!identity || !identity->team) {
        record(DiagCode::updateInstallFailed, "running copy's signing identity unreadable");
        setStatus(installFailedStatus);
        setStaged(std::nullopt);
        return;
    }

    try {
        environment.installer(app, running, installed, offer.version, stateDir);
    } catch (const std::exception& error) {
        record(DiagCode::updateInstallFailed, error.what());
        setStatus(installFailedStatus);
        setStaged(std::nullopt);
        return;
    }

    try {
        UpdateVerifier::checkSignature(running, expectedIdentifier, *identity->team,
                                       identity->developerID);
    } catch (const VerifyError&) {
        try {
            BundleInstaller::rollback(running, installed, stateDir);
        } catch (const std::exception&) {
            // Reported as the rollback it was meant to be.
        }
        record(DiagCode::updateRolledBack, "post-install signature check failed");
        setStatus("Update rolled back (failed post-install check)");
        setStaged(std::nullopt);
        return;
    }

    log("installed " + offer.version + " over " + installed);
    setStatus("Updated to " + offer.version + " — restarting");
    relaunch();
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
