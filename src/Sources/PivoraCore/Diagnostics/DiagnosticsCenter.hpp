// The one place the application reports a problem. Every problem is logged; when the user has
// opted in it is also rate-limited, merged with its repeats, kept in "diag-queue.json" and sent
// one report at a time with back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "PivoraBuildConfig.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagCode.hpp"
#include "PivoraCore/Diagnostics/DiagReport.hpp"
#include "PivoraCore/Diagnostics/DiagSanitizer.hpp"
#include "PivoraCore/Diagnostics/DiagStore.hpp"
#include "PivoraCore/Diagnostics/DiagTransport.hpp"
#include "PivoraPlatform/UserDefaults.hpp"

namespace pivora {

class DiagnosticsCenter {
  public:
    using Limits = DiagLimits;
    using Entry = DiagEntry;
    using Store = DiagStore;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* optInKey = "diagnosticReportingEnabled";
    static constexpr const char* defaultEndpoint = build::kDiagEndpoint;

    // Queue in ~/Library/Application Support/Pivora, the standard defaults, the shared log and
    // an HTTPS transport to defaultEndpoint (none when it is refused). Lives until exit.
    static DiagnosticsCenter& shared();
    // ~/Library/Application Support/Pivora/diag-queue.json
    static std::string defaultQueuePath();
    // The main bundle's "CFBundleShortVersionString", else "0.0.0".
    static std::string defaultVersion();

    // No transport means reports are queued but never sent. Touches no file, sends nothing.
    DiagnosticsCenter(std::string queueFile, std::shared_ptr<DiagTransport> transport,
                      platform::UserDefaults& defaults, AppLog& log,
                      std::string version = defaultVersion());
    // Runs what is already queued; a send still in flight is then forgotten.
    ~DiagnosticsCenter();
    DiagnosticsCenter(const DiagnosticsCenter&) = delete;
    DiagnosticsCenter& operator=(const DiagnosticsCenter&) = delete;

    // Set these before the first use; they are read on the center's queue.
    Limits& limits();
    void setNow(Clock now);

    const std::string& version() const;
    const std::string& osVersion() const;  // "major.minor"
    const std::string& queueFile() const;

    // Returns at once; the problem is sanitized, logged and, when opted in, queued later on the
    // center's queue, in call order. Never fails.
    void record(DiagCode code, std::string detail);
    // Returns at once; loads the queue file if need be and starts a send when one is due.
    void flush();
    // The same, waiting until that has run (not until the send ends).
    void flushAndWait();
    // Waits until every block queued on the center before the call has run.
    void waitIdle();
    // The queued reports as a pretty-printed JSON array with sorted keys; "[]" when that fails.
    std::string pendingJSON();
    std::int64_t queuedCount();

    bool isOptedIn() const;
    // Stores the choice; switching off empties the queue. Sends nothing by itself.
    void setOptIn(bool on);

    static std::string sanitize(std::string_view detail) { return DiagSanitizer::sanitize(detail); }
    static std::string hourString(std::chrono::system_clock::time_point time) {
        return reportHourString(time);
    }

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace pivora
