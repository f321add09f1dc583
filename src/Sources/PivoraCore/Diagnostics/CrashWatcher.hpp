// Notices at launch that the previous run ended without an orderly termination (the "running"
// marker is still there) and that the system wrote new crash reports for the application since
// the last look (the "last-crash-scan" stamp), and reports each finding. No file error ever
// reaches the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pivora {

class DiagnosticsCenter;

namespace CrashWatcher {

// ~/Library/Application Support/Pivora; creates nothing.
std::string supportDir();

// Reports an unclean exit when the marker is still there, writes the marker anew with the
// running version, then scans the crash reports. True when the marker was there.
bool launch(const std::string& markerPath, DiagnosticsCenter& center, const std::string& reportsDir,
            const std::string& stampPath);
// Deletes the marker; errors are ignored.
void cleanExit(const std::string& markerPath);
// Records every "Pivora*.ips" report modified after the stamp (none on the first scan ever) and
// moves the stamp to the newest one seen.
void scanCrashReports(const std::string& dir, const std::string& stampPath,
                      DiagnosticsCenter& center);
// "TYPE/SIGNAL sym>sym>..." for one crash report; nothing when it cannot be read or parsed.
[[nodiscard]] std::optional<std::string> summarize(const std::string& ipsPath);
// The same for a report's text: a header line, then the JSON body.
[[nodiscard]] std::optional<std::string> summarizeText(std::string_view text);

// The stamp's number form: the shortest text that reads back to `seconds`, always with a
// fractional part ("1700000000.0").
std::string stampText(double seconds);

}  // namespace CrashWatcher

}  // namespace pivora
