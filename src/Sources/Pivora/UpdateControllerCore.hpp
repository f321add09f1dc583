// The inside of UpdateController: its fields and the operations of a check and an install.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Pivora/UpdateController.hpp"
#include "PivoraCore/Diagnostics/DiagCode.hpp"
#include "PivoraCore/Update/UpdateOffer.hpp"
#include "PivoraPlatform/SerialQueue.hpp"
#include "PivoraPlatform/Timer.hpp"

namespace pivora {

class UpdateController::Core : public std::enable_shared_from_this<Core> {
  public:
    // A staged update as the idle poll hands it to the install: the bundle and its offer together,
    // and the generation of the staging that made them.
    struct Staging {
        Staged staged;
        std::uint64_t generation;
    };
    struct AlertText {
        std::string title;
        std::string text;
    };

    static constexpr const char* expectedIdentifier = "com.brivane.Pivora";

    explicit Core(Environment environment);

    platform::UserDefaults& defaults;
    platform::SerialQueue queue{"pv.update", platform::QualityOfService::utility};
    std::unique_ptr<platform::Timer> timer;      // main thread
    std::unique_ptr<platform::Timer> idleTimer;  // main thread
    bool busy = false;                           // "pv.update" only
    const std::string installed;
    const std::string helper;
    const std::filesystem::path stateDir;
    std::function<void()> onStatusChange;  // main thread
    std::vector<std::string> extraHelperArgs;

    const Environment environment;
    std::unique_ptr<platform::Timer> flushTimer;  // main thread
    // The controller is gone: blocks that had not started by then do nothing.
    std::atomic<bool> released{false};

    // The fields both threads touch, under one lock. Every change of `staged` is a new
    // generation, so an install handed an older one knows it was replaced.
    [[nodiscard]] std::optional<Staged> staged() const;
    [[nodiscard]] std::optional<Staging> staging() const;
    void setStaged(std::optional<Staged> value);
    // True, once, for the current generation: an install takes its staging with this, so no
    // other install of the same staging follows and none of a replaced one starts.
    [[nodiscard]] bool claim(std::uint64_t generation);
    std::string statusLine() const;

    // Main thread.
    void start();
    void armTimer();
    void tick();
    void checkNow();

    // "pv.update".
    void check(bool manual);
    void download(const UpdateOffer& offer, bool manual);
    void stageAndVerify(const std::filesystem::path& zip, const UpdateOffer& offer, bool manual);
    void waitForIdleThenInstall(bool manual);
    void install(const Staging& staging);
    void relaunch();

    // Any thread.
    void setStatus(const std::string& text);
    void report(bool manual, const std::string& status, const AlertText& alert);
    void fail(bool manual, DiagCode code, const std::string& detail);

  private:
    [[nodiscard]] std::optional<double> lastAttempt() const;
    bool automaticUpdates() const;
    void idleTick();
    // Runs `work` with this core on the update queue, unless the controller is gone by then.
    void onQueue(std::function<void(Core&)> work);
    // Runs `work` with this core on the main thread, unless the controller is gone by then.
    void onMain(std::function<void(Core&)> work);
    void record(DiagCode code, const std::string& detail);
    void log(const std::string& message);
    // After a failed post-install check: the backup goes back in place, or the failure says it
    // could not.
    void rollBack();
    // Why the copy at the install location is not the running version; nothing when it is.
    [[nodiscard]] std::optional<std::string> foreignInstalledCopy() const;
    // An install that stopped: what it recorded, the status it leaves and nothing staged.
    void stopInstall(DiagCode code, const std::string& detail, const std::string& status);

    mutable std::mutex mutex_;
    std::optional<Staged> staged_;
    std::uint64_t generation_ = 0;
    std::string statusLine_;
};

}  // namespace pivora
