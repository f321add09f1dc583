// The optional local CSV record of scroll events, ~/Library/Logs/Pivora/events.csv, for the
// user's own troubleshooting. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pivora {

class DiagnosticLog {
  public:
    static constexpr std::string_view kHeader =
        "wall,uptime_ns,device,kind,reason,lag_ms,flip,system_natural,phase,momentum,continuous,"
        "pt1,pt2,line1,line2,proc_us\n";
    // Checked only when the log is switched on; a log left on keeps growing past it.
    static constexpr std::uintmax_t kRotateAboveBytes = 4'000'000;

    // One scroll event, in column order.
    struct Row {
        double wall = 0;  // seconds since 1970
        std::uint64_t uptimeNs = 0;
        std::string_view device;
        std::string_view kind;
        std::string_view reason;
        std::optional<double> lagMs;  // written with two decimals, empty when absent
        bool flip = false;
        bool systemNatural = false;
        std::int64_t phase = 0;
        std::int64_t momentum = 0;
        bool continuous = false;
        std::int64_t pt1 = 0;
        std::int64_t pt2 = 0;
        std::int64_t line1 = 0;
        std::int64_t line2 = 0;
        double procUs = 0;
    };

    // Off; the path is taken from the home directory now, and no file is touched.
    DiagnosticLog();
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    bool isOn() const { return file_ != nullptr; }
    const std::filesystem::path& path() const { return path_; }

    // Switching on creates the directory and the file with its header, and moves a file larger
    // than kRotateAboveBytes to "events.csv.1" first. File errors are ignored: the log stays off
    // when the file cannot be opened.
    void setOn(bool on);

    // Appends one line; does nothing while off. A failed write switches the log off, so that no
    // later row lands behind a torn one.
    void appendRow(const Row& row);

  private:
    // The line for `row`, in a fixed number style whatever the locale.
    static void formatRow(const Row& row, std::string& line);

    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    std::filesystem::path path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::string line_;  // reused, so a row costs no allocation
};

}  // namespace pivora
