// A filled-in problem report for the tests of the report, the queue file and the center.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "PivoraCore/Diagnostics/DiagReport.hpp"

namespace pivora::test {

inline DiagReport sampleReport(DiagCode code = DiagCode::eventTapDisabled,
                               std::string detail = "timeout", std::int64_t count = 3,
                               std::string hour = "2026-12-18T07:00:00Z") {
    DiagReport report;
    report.version = "1.2.0";
    report.os = "14.5";
    report.arch = "x86_64";
    report.code = code;
    report.detail = std::move(detail);
    report.count = count;
    report.hour = std::move(hour);
    return report;
}

}  // namespace pivora::test
