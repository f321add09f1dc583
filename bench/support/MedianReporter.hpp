// The console report of a benchmark program, keeping each benchmark's median so that the
// program can print its figures against their targets once every benchmark has run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pivora::bench {

class MedianReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.aggregate_name == "median") medians_[nameOf(run)] = run;
        ConsoleReporter::ReportRuns(runs);
    }

    // The median real time of "function/arguments" in the benchmark's own unit; nothing when it
    // did not run.
    std::optional<double> realTime(const std::string& name) const {
        auto found = medians_.find(name);
        if (found == medians_.end()) return std::nullopt;
        return found->second.GetAdjustedRealTime();
    }
    // The median of one of its counters.
    std::optional<double> counter(const std::string& name, const std::string& counter) const {
        auto found = medians_.find(name);
        if (found == medians_.end()) return std::nullopt;
        auto value = found->second.counters.find(counter);
        if (value == found->second.counters.end()) return std::nullopt;
        return static_cast<double>(value->second);
    }

  private:
    // The function and its arguments, "BM_Handle/devices:16": what the figures ask for.
    static std::string nameOf(const Run& run) {
        const auto& name = run.run_name;
        return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
    }

    std::map<std::string, Run> medians_;
};

// "what: ours unit / reference unit = ratio (target <= T: met)", or nothing when a figure is
// missing. Returns whether the target was met.
inline bool printRatio(const char* what, std::optional<double> ours,
                       std::optional<double> reference, double target, const char* unit) {
    if (!ours || !reference || *reference <= 0) {
        std::printf("%s: not measured\n", what);
        return false;
    }
    const double ratio = *ours / *reference;
    const bool met = ratio <= target;
    std::printf("%s: %.3f %s / %.3f %s = %.2f (target <= %.2f: %s)\n", what, *ours, unit,
                *reference, unit, ratio, target, met ? "met" : "MISSED");
    return met;
}

}  // namespace pivora::bench
