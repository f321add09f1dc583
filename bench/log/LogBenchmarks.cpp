// What logging and recording cost their caller (one queued block), and how many lines the log's
// queue writes per second.
#include <benchmark/benchmark.h>

#include <string>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagSanitizer.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

// 200 characters with something to redact in them, as the application's lines have.
std::string message200() {
    std::string message =
        "update check failed: server answered 503 for /u/production/v1/manifest.json "
        "from device aa:bb:cc:dd:ee:ff with token 0123456789abcdef0123 ";
    // The text above is 138 characters long, so 62 x's are appended. Its trailing space keeps them
    // from running into the token.
    message.resize(200, 'x');
    return message;
}

void BM_LogCallerCost(benchmark::State& state) {
    test::TemporaryDirectory dir;
    // Declared after the directory, so the log is destroyed before the directory is.
    AppLog log(dir.path().string(), 262'144, 4);
    const std::string message = message200();
    for (auto _ : state)
        log.log(AppLog::Level::info, message);
    log.flush();  // outside the timed loop; keeps the backlog of one repetition bounded
}
// The fixed count caps what can queue up before the flush: 20,000 lines of 200 characters, about 4
// MB of text.
BENCHMARK(BM_LogCallerCost)->Iterations(20'000)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_LogLinesWrittenPerSecond(benchmark::State& state) {
    test::TemporaryDirectory dir;
    AppLog log(dir.path().string(), 262'144, 4);
    const std::string message = message200();
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            log.log(AppLog::Level::info, message);
        // Inside the timed loop, unlike above, so that the writing of the batch counts and not
        // just its queueing.
        log.flush();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
// Lines are written on the log's queue, so the rate needs wall time; the calling thread's
// processor time would leave that work out.
BENCHMARK(BM_LogLinesWrittenPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordCallerCost(benchmark::State& state) {
    test::TemporaryDirectory dir;
    platform::UserDefaults defaults(dir / "defaults.json");
    AppLog log((dir / "logs").string(), 262'144, 4);
    DiagnosticsCenter center((dir / "diag-queue.json").string(), nullptr, defaults, log, "1.0.0");
    for (auto _ : state)
        center.record(DiagCode::eventTapDisabled, "timeout");
    // The center is drained before the log, so that the flush also covers lines its pending work
    // may add.
    center.waitIdle();
    log.flush();
}
BENCHMARK(BM_RecordCallerCost)->Iterations(20'000)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_Redact(benchmark::State& state) {
    const std::string message = message200();
    for (auto _ : state)
        benchmark::DoNotOptimize(AppLog::redact(message));
}
BENCHMARK(BM_Redact);

// Same input as the redaction benchmark, so the two figures compare directly; neither involves a
// queue or a file.
void BM_Sanitize(benchmark::State& state) {
    const std::string message = message200();
    for (auto _ : state)
        benchmark::DoNotOptimize(DiagSanitizer::sanitize(message));
}
BENCHMARK(BM_Sanitize);

}  // namespace
}  // namespace pivora
