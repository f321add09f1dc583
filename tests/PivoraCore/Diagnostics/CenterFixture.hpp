// A problem-report center with its own queue file, defaults and log in a temporary home, and a
// clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "SampleReport.hpp"
#include "ScriptedTransport.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::test {

// Every line `log` has written, without its time: "WARN event_tap_disabled timeout".
inline std::vector<std::string> logMessages(AppLog& log) {
    // Lines may still be queued, so they must reach the file before it is read.
    log.flush();
    std::vector<std::string> messages;
    // A log that has written nothing may have no file yet; that counts as no messages.
    if (!std::filesystem::exists(log.path())) return messages;
    std::istringstream in(readFile(log.path()));
    for (std::string line; std::getline(in, line);)
        messages.push_back(line.substr(21));  // after the time and its blank
    return messages;
}

// A test calls makeCenter() before record(), since `center_` is null until then. Queue file,
// defaults and log belong to the fixture, so a second makeCenter() acts like a restart on the same
// stored state.
class CenterFixture : public ::testing::Test {
  protected:
    static constexpr double kStart = 1'700'000'000;

    CenterFixture() { environment_.set("HOME", home_.path().string()); }

    std::filesystem::path queueFile() const { return home_ / "support/diag-queue.json"; }

    // The new center is built before the old one is destroyed, and a reference returned by an
    // earlier call is invalid afterwards.
    DiagnosticsCenter& makeCenter(std::shared_ptr<DiagTransport> transport,
                                  std::string version = "1.2.0") {
        center_ = std::make_unique<DiagnosticsCenter>(queueFile().string(), std::move(transport),
                                                      defaults_, log_, std::move(version));
        // The clock is read anew at each call, so setClock() also moves the time of a center that
        // already exists.
        center_->setNow([this] {
            const std::chrono::duration<double> since1970(clock_.load());
            return std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
        });
        return *center_;
    }
    // A center whose sends the test answers by hand.
    DiagnosticsCenter& makeCenter() { return makeCenter(transport_); }

    void optIn(bool on = true) { defaults_.set(DiagnosticsCenter::optInKey, on); }
    void setClock(double seconds) { clock_ = seconds; }
    double clock() const { return clock_; }

    // Waits until the center is idle, so a test can look at the queue file or the log right after.
    void record(DiagCode code, const std::string& detail) {
        center_->record(code, detail);
        center_->waitIdle();
    }

    // What the center last saved.
    DiagStore saved() const {
        // A file that does not decode throws and fails the test, so it cannot pass for an empty
        // queue.
        auto store = decodeDiagStore(readFile(queueFile()));
        if (!store) throw std::runtime_error("queue file does not decode");
        return *store;
    }
    void writeQueue(const DiagStore& store) const {
        writeFile(queueFile(), *encodeDiagStore(store));
    }

    std::vector<std::string> logMessages() { return test::logMessages(log_); }

    // The report's hour comes from `enqueued` cut to whole seconds, while the entry keeps the
    // fraction: 1,700,000,000.9 gives the hour of 1,700,000,000.
    static DiagEntry entry(DiagCode code, std::string detail, double enqueued,
                           std::int64_t count = 1) {
        DiagReport report =
            sampleReport(code, std::move(detail), count,
                         DiagnosticsCenter::hourString(std::chrono::system_clock::time_point(
                             std::chrono::seconds(static_cast<std::int64_t>(enqueued)))));
        return DiagEntry{report, enqueued, 0, enqueued};
    }

    TemporaryDirectory home_;
    ScopedEnvironment environment_;
    platform::UserDefaults defaults_{home_ / "defaults.json"};
    // 4 MiB is ample for a test; logMessages() reads just the current file and would miss lines
    // that had rotated out.
    AppLog log_{(home_ / "logs").string(), 1 << 22, 2};
    std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
    // Atomic, so the center may ask for the time from another thread while the test moves it.
    std::atomic<double> clock_{kStart};
    // Declared last and so destroyed first, while the log, defaults and clock it uses still exist.
    std::unique_ptr<DiagnosticsCenter> center_;
};

}  // namespace pivora::test
