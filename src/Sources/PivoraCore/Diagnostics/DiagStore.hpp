// What the problem-report center keeps across runs, in "diag-queue.json": the queued reports
// and the counters of its rate limits. All times are seconds since 1970.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PivoraCore/Diagnostics/DiagReport.hpp"

namespace pivora {

struct DiagLimits {
    double perFingerprintInterval = 86'400;  // a sent problem is not queued again for this long
    std::int64_t maxPerDay = 10;             // sent in the day window plus queued stays below
    std::int64_t maxQueued = 30;             // queued stays below
    double maxAge = 604'800;                 // older queued reports are dropped unsent
    std::vector<double> backoff{60, 300, 1800, 7200};  // waits after the 1st, 2nd, ... failure
};

struct DiagEntry {
    DiagReport report;
    double enqueued = 0;
    std::int64_t attempts = 0;  // failed sends so far
    double nextTry = 0;         // not sent before this time

    bool operator==(const DiagEntry&) const = default;
};

struct DiagStore {
    std::vector<DiagEntry> entries;          // oldest first
    std::map<std::string, double> lastSent;  // fingerprint -> time of its last successful send
    double dayStart = 0;                     // start of the day window; 0 before the first
    std::int64_t sentToday = 0;              // successful sends in the day window

    bool operator==(const DiagStore&) const = default;
};

// The code's wire string, "|", the sanitized detail: what makes two reports the same problem.
std::string diagFingerprint(DiagCode code, std::string_view detail);
std::string diagFingerprint(const DiagReport& report);

// Compact UTF-8 JSON; nothing when a text in it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> encodeDiagStore(const DiagStore& store);
// Nothing unless `bytes` is a JSON object with every member, of the right type, in every entry.
[[nodiscard]] std::optional<DiagStore> decodeDiagStore(std::string_view bytes);

}  // namespace pivora
