// verify_manifest on a 1 MiB signed manifest against `minisign -V` on the same files, and
// sha256_file on a 1 GiB file against `openssl dgst -sha256`, in one run:
//   build/bench/update-library/UpdateLibraryBenchmarks
// The verification is compared on processor time, in pairs taken in turns: the in-process call's
// thread time against the child's own (its rusage), so that neither the start of a process nor
// the machine's load weighs on one side only. At the end the program prints the medians against
// their targets:
//   - the signature step alone (hash and both verifications) at most 1.1 times minisign's own
//     work: `minisign -V` on the 1 MiB manifest less `minisign -V` on a one-byte manifest
//     signed with the same key, which is its start-up;
//   - the whole verify_manifest as the check flow calls it (the bytes handed over), its result's
//     release included, at most 1.2 times `minisign -V` on the 1 MiB manifest.
// --benchmark_filter=Manifest|Signature|Minisign leaves out the hashing pair.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/MedianReporter.hpp"
#include "support/Minisign.hpp"
#include "support/RunProgram.hpp"
#include "support/TemporaryDirectory.hpp"
#include "update-library/JsonTokenizer.hpp"
#include "update-library/Manifest.hpp"
#include "update-library/Minisign.hpp"
#include "update-library/Sha256File.hpp"

// Every allocation of the program is counted, so that a benchmark can report its own.
namespace {
std::atomic<std::uint64_t> allocation_count{0};
}  // namespace

void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// Out of line, so that g++ does not see free() meet a new-expression and warn.
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

namespace fs = std::filesystem;
using namespace brivane::update;

constexpr std::uint64_t kNow = 1'700'000'000;

nlohmann::json release(int i) {
    const std::string version = std::to_string(i / 100) + "." + std::to_string(i % 100) + ".0";
    return {
        {"version", version},
        {"published", kNow - 1000 + i},
        {"channels", {"stable", "beta"}},
        {"notes", "Release notes for " + version + ": fixes and improvements."},
        {"notes_url", "https://pivora.example/notes/" + version},
        {"staged_percent", 100},
        {"artifacts",
         {{{"os", "macos"},
           {"arch", "universal"},
           {"kind", "zip"},
           {"file", "Pivora-" + version + ".zip"},
           {"size", 12'345'678},
           {"sha256", std::string(64, 'c')}}}},
    };
}

std::string manifest_text(int releases) {
    nlohmann::json document = {
        {"schema", 1},         {"app", "pivora"},          {"seq", 1},
        {"issued", kNow - 60}, {"expires", kNow + 86'400}, {"releases", nlohmann::json::array()}};
    for (int i = 0; i < releases; ++i)
        document["releases"].push_back(release(i));
    return document.dump(1);
}

// A realistic manifest of releases, as many as fit, padded with white space to exactly 1 MiB.
std::string one_mebibyte_manifest() {
    int low = 1, high = 1;
    while (manifest_text(high).size() <= kMaxManifestSize)
        low = high, high *= 2;
    while (high - low > 1) {
        const int middle = (low + high) / 2;
        (manifest_text(middle).size() <= kMaxManifestSize ? low : high) = middle;
    }
    const std::string text = manifest_text(low);
    return text + std::string(kMaxManifestSize - text.size(), ' ');
}

// The 1 MiB manifest and a one-byte one, each beside its signature, signed with one key.
struct SignedFiles {
    pivora::test::TemporaryDirectory dir;
    pivora::test::MinisignKey key = pivora::test::generateKey(dir.path());
    fs::path manifest = dir / "manifest.json";
    fs::path tiny = dir / "tiny.json";
    std::string bytes = one_mebibyte_manifest();
    std::string signature;

    SignedFiles() {
        pivora::test::writeFile(manifest, bytes);
        signature = pivora::test::signFile(key, manifest);
        pivora::test::writeFile(dir / "manifest.json.minisig", signature);
        pivora::test::writeFile(tiny, "1");
        pivora::test::writeFile(dir / "tiny.json.minisig", pivora::test::signFile(key, tiny));
    }
};

SignedFiles& signed_files() {
    static SignedFiles files;
    return files;
}

void BM_VerifyManifest1MiB(benchmark::State& state) {
    auto& files = signed_files();
    const std::vector<std::string> keys = {files.key.publicKeyText()};
    const auto allocations_before = allocation_count.load();
    for (auto _ : state) {
        auto manifest = verify_manifest(files.bytes, files.signature, keys, "pivora", 0, kNow);
        if (!manifest) throw std::runtime_error(manifest.error().display());
        benchmark::DoNotOptimize(manifest);
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(allocation_count.load() - allocations_before),
                           benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes.size()));
}
BENCHMARK(BM_VerifyManifest1MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

// The signature part of verify_manifest alone: what `minisign -V` does, minus its start-up.
bool check_signature_alone(const SignedFiles& files) {
    auto signature = minisign::parse_signature(files.signature);
    auto key = minisign::decode_public_key(files.key.publicKeyText());
    minisign::Message message(files.bytes);
    return signature && key && !minisign::verify(*key, *signature, message);
}

void BM_SignatureCheck1MiB(benchmark::State& state) {
    auto& files = signed_files();
    for (auto _ : state)
        if (!check_signature_alone(files)) throw std::runtime_error("signature check failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes.size()));
}
BENCHMARK(BM_SignatureCheck1MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

// The JSON tokenizer alone on the same manifest: the part of verify_manifest behind the
// signature that does not depend on the records.
void BM_TokenizeManifest1MiB(benchmark::State& state) {
    auto& files = signed_files();
    for (auto _ : state) {
        std::vector<json::Token> tokens;
        std::string texts;
        json::tokenize(files.bytes, tokens, texts);
        if (tokens.back().kind != json::TokenKind::End) throw std::runtime_error("not a document");
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes.size()));
}
BENCHMARK(BM_TokenizeManifest1MiB)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Processor time of the calling thread.
std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t ns_of(const timeval& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_usec * 1'000;
}

// `minisign -V` on `manifest`, run to its end with its output on the null device: its own
// processor time, user and system, as its rusage counts it.
std::int64_t minisign_cpu_ns(const SignedFiles& files, const fs::path& manifest) {
    const std::string key = files.key.publicKeyFile.string(), message = manifest.string();
    std::vector<std::string> args = {"/usr/bin/minisign", "-V", "-q", "-p", key, "-m", message};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start minisign");
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) throw std::runtime_error("cannot wait for minisign");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("minisign -V failed");
    return ns_of(usage.ru_utime) + ns_of(usage.ru_stime);
}

// Processor times of the pairs (and triples) below, in nanoseconds, for the closing figures.
struct ProcessorTimes {
    std::vector<double> verify, verify_minisign;
    std::vector<double> signature, signature_minisign, signature_startup;
};

ProcessorTimes& processor_times() {
    static ProcessorTimes times;
    return times;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Whole verify_manifest, its result released, beside `minisign -V` on the same manifest: one
// pair per iteration, which of the two goes first alternating. The bytes are handed over, as
// the check flow hands over the body it downloaded (or the cached file it read).
void BM_VerifyManifestPairedWithMinisign(benchmark::State& state) {
    auto& files = signed_files();
    const std::vector<std::string> keys = {files.key.publicKeyText()};
    auto& times = processor_times();
    std::int64_t n = 0;
    for (auto _ : state) {
        const bool ours_first = n++ % 2 == 0;
        std::int64_t minisign = ours_first ? 0 : minisign_cpu_ns(files, files.manifest);
        std::string bytes = files.bytes;  // as the check flow has them, downloaded or read
        const std::int64_t start = thread_cpu_ns();
        {
            auto manifest =
                verify_manifest(std::move(bytes), files.signature, keys, "pivora", 0, kNow);
            if (!manifest) throw std::runtime_error(manifest.error().display());
            benchmark::DoNotOptimize(manifest);
        }
        const std::int64_t ours = thread_cpu_ns() - start;
        if (ours_first) minisign = minisign_cpu_ns(files, files.manifest);
        state.SetIterationTime(static_cast<double>(ours) / 1e9);
        times.verify.push_back(static_cast<double>(ours));
        times.verify_minisign.push_back(static_cast<double>(minisign));
    }
    state.counters["minisign_cpu_ms"] = median(times.verify_minisign) / 1e6;
}
BENCHMARK(BM_VerifyManifestPairedWithMinisign)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// The signature step beside `minisign -V` on the 1 MiB and on the one-byte manifest: one triple
// per iteration, in turns.
void BM_SignatureStepPairedWithMinisign(benchmark::State& state) {
    auto& files = signed_files();
    auto& times = processor_times();
    std::int64_t n = 0;
    for (auto _ : state) {
        std::int64_t ours = 0, minisign = 0, startup = 0;
        for (int step = 0; step < 3; ++step) {
            switch ((n + step) % 3) {
                case 0: {
                    const std::int64_t start = thread_cpu_ns();
                    if (!check_signature_alone(files))
                        throw std::runtime_error("signature check failed");
                    ours = thread_cpu_ns() - start;
                    break;
                }
                case 1:
                    minisign = minisign_cpu_ns(files, files.manifest);
                    break;
                default:
                    startup = minisign_cpu_ns(files, files.tiny);
                    break;
            }
        }
        ++n;
        state.SetIterationTime(static_cast<double>(ours) / 1e9);
        times.signature.push_back(static_cast<double>(ours));
        times.signature_minisign.push_back(static_cast<double>(minisign));
        times.signature_startup.push_back(static_cast<double>(startup));
    }
    state.counters["minisign_work_cpu_ms"] =
        (median(times.signature_minisign) - median(times.signature_startup)) / 1e6;
}
BENCHMARK(BM_SignatureStepPairedWithMinisign)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// One 1 GiB file in /tmp for both hashing benchmarks, removed when the program ends.
struct LargeFile {
    pivora::test::TemporaryDirectory dir;
    fs::path path = dir / "large.bin";
    static constexpr std::uint64_t kSize = 1ull << 30;

    LargeFile() {
        std::ofstream out(path, std::ios::binary);
        std::string block(1 << 20, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t written = 0; written < kSize; written += block.size()) {
            for (auto& c : block) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = static_cast<char>(x);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
};

LargeFile& large_file() {
    static LargeFile file;
    return file;
}

void BM_Sha256File1GiB(benchmark::State& state) {
    const auto& file = large_file();
    for (auto _ : state) {
        auto digest = sha256_file(file.path);
        if (!digest) throw std::runtime_error(digest.error().display());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LargeFile::kSize));
}
BENCHMARK(BM_Sha256File1GiB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

void BM_OpensslDgst1GiB(benchmark::State& state) {
    const auto& file = large_file();
    for (auto _ : state) {
        auto result =
            pivora::test::runProgram("/usr/bin/openssl", {"dgst", "-sha256", file.path.string()});
        if (result.exitStatus != 0) throw std::runtime_error("openssl dgst failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LargeFile::kSize));
}
BENCHMARK(BM_OpensslDgst1GiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    pivora::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& times = processor_times();
    auto ms = [](const std::vector<double>& values) -> std::optional<double> {
        if (values.empty()) return std::nullopt;
        return median(values) / 1e6;
    };
    std::optional<double> minisign_work;
    if (auto whole = ms(times.signature_minisign), startup = ms(times.signature_startup);
        whole && startup)
        minisign_work = *whole - *startup;
    std::printf("\nprocessor time, medians of %zu and %zu pairs taken in turns:\n",
                times.signature.size(), times.verify.size());
    pivora::bench::printRatio("signature step / (minisign -V 1 MiB - minisign -V 1 byte)",
                              ms(times.signature), minisign_work, 1.1, "ms");
    pivora::bench::printRatio("verify_manifest / minisign -V 1 MiB", ms(times.verify),
                              ms(times.verify_minisign), 1.2, "ms");
    return 0;
}
