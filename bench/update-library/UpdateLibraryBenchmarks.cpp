// verify_manifest on a 1 MiB signed manifest against `minisign -V` on the same files, and
// sha256_file on a 1 GiB file against `openssl dgst -sha256`, in one run:
//   build/bench/update-library/UpdateLibraryBenchmarks
// The reference commands are timed as whole processes, as a user would run them. At the end
// the program prints the verification figures against their targets (medians of the
// repetitions, wall time):
//   - the signature step alone (hash and both verifications) at most 1.1 times minisign's own
//     work: `minisign -V` on the 1 MiB manifest less `minisign -V` on a one-byte manifest
//     signed with the same key, which is its start-up;
//   - the whole verify_manifest at most 1.5 times `minisign -V` on the 1 MiB manifest.
// Run it with little else on the machine; --benchmark_filter=Manifest|Signature|Minisign
// leaves out the hashing pair.
#include <benchmark/benchmark.h>

#include <atomic>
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
void BM_SignatureCheck1MiB(benchmark::State& state) {
    auto& files = signed_files();
    for (auto _ : state) {
        auto signature = minisign::parse_signature(files.signature);
        auto key = minisign::decode_public_key(files.key.publicKeyText());
        minisign::Message message(files.bytes);
        if (!signature || !key || minisign::verify(*key, *signature, message))
            throw std::runtime_error("signature check failed");
    }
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

void run_minisign(const SignedFiles& files, const fs::path& manifest) {
    auto result = pivora::test::runProgram(
        "/usr/bin/minisign",
        {"-V", "-q", "-p", files.key.publicKeyFile.string(), "-m", manifest.string()});
    if (result.exitStatus != 0) throw std::runtime_error("minisign -V failed");
}

void BM_MinisignCommand1MiB(benchmark::State& state) {
    auto& files = signed_files();
    for (auto _ : state)
        run_minisign(files, files.manifest);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes.size()));
}
BENCHMARK(BM_MinisignCommand1MiB)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

// The same command on one byte: its start-up, key and signature reading and verifications.
void BM_MinisignCommand1Byte(benchmark::State& state) {
    auto& files = signed_files();
    for (auto _ : state)
        run_minisign(files, files.tiny);
}
BENCHMARK(BM_MinisignCommand1Byte)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40)
    ->Repetitions(15)
    ->ReportAggregatesOnly();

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

// The console report, keeping the median wall time of each benchmark for the figures.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // In the benchmarks' own unit (milliseconds); nothing when it did not run.
    std::optional<double> median(const std::string& name) const {
        auto found = medians_.find(name);
        if (found == medians_.end()) return std::nullopt;
        return found->second;
    }

  private:
    std::map<std::string, double> medians_;
};

void print_ratio(const char* what, std::optional<double> ours, std::optional<double> reference,
                 double target) {
    if (!ours || !reference || *reference <= 0) return;
    const double ratio = *ours / *reference;
    std::printf("%-58s %.3f ms / %.3f ms = %.2f (target <= %.1f: %s)\n", what, *ours, *reference,
                ratio, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto minisign = reporter.median("BM_MinisignCommand1MiB");
    const auto startup = reporter.median("BM_MinisignCommand1Byte");
    std::optional<double> minisign_work;
    if (minisign && startup) minisign_work = *minisign - *startup;
    std::printf("\n");
    print_ratio("signature step / (minisign -V 1 MiB - minisign -V 1 byte)",
                reporter.median("BM_SignatureCheck1MiB"), minisign_work, 1.1);
    print_ratio("verify_manifest / minisign -V 1 MiB", reporter.median("BM_VerifyManifest1MiB"),
                minisign, 1.5);
    return 0;
}
