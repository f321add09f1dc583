#include "PivoraCore/Scroll/DiagnosticLog.hpp"

#include <charconv>
#include <system_error>

#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora {

namespace {

// to_chars, unlike printf, never looks at the locale: the log reads the same everywhere.
void appendFixed(std::string& line, double value, int decimals) {
    char buffer[400];  // the largest double in fixed notation, with its decimals
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec == std::errc()) line.append(buffer, result.ptr);
}

template <typename Integer>
void appendInteger(std::string& line, Integer value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, result.ptr);
}

void appendQuoted(std::string& line, std::string_view text) {
    line += '"';
    for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
        line.append(text.substr(0, quote + 1));
        line += '"';
        text.remove_prefix(quote + 1);
    }
    line.append(text);
    line += '"';
}

// Creates the file with only the header when nothing is there; errors are left to the open.
void createWithHeader(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error)
        (void)platform::writeFileAtomically(path, DiagnosticLog::kHeader);
}

}  // namespace

DiagnosticLog::DiagnosticLog()
    : path_(platform::homeDirectory() / "Library/Logs/Pivora" / "events.csv") {}

DiagnosticLog::~DiagnosticLog() = default;

void DiagnosticLog::setOn(bool on) {
    if (on == isOn()) return;
    if (!on) {
        file_.reset();
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    createWithHeader(path_);
    const auto size = std::filesystem::file_size(path_, error);
    if (!error && size > kRotateAboveBytes) {
        auto previous = path_;
        previous += ".1";
        std::filesystem::remove(previous, error);
        std::filesystem::rename(path_, previous, error);
        // Only a file that really moved aside is replaced; otherwise it is appended to.
        createWithHeader(path_);
    }
    file_.reset(std::fopen(path_.c_str(), "ab"));
    // Unbuffered: each row reaches the file in one write, never half of it at exit.
    if (file_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);
}

void DiagnosticLog::appendRow(const Row& row) {
    if (!file_) return;
    formatRow(row, line_);
    if (std::fwrite(line_.data(), 1, line_.size(), file_.get()) != line_.size()) file_.reset();
}

void DiagnosticLog::formatRow(const Row& row, std::string& line) {
    line.clear();
    appendFixed(line, row.wall, 3);
    line += ',';
    appendInteger(line, row.uptimeNs);
    line += ',';
    appendQuoted(line, row.device);
    line += ',';
    line.append(row.kind);
    line += ',';
    line.append(row.reason);
    line += ',';
    if (row.lagMs) appendFixed(line, *row.lagMs, 2);
    line += row.flip ? ",1" : ",0";
    line += row.systemNatural ? ",1," : ",0,";
    appendInteger(line, row.phase);
    line += ',';
    appendInteger(line, row.momentum);
    line += row.continuous ? ",1," : ",0,";
    for (std::int64_t delta : {row.pt1, row.pt2, row.line1, row.line2}) {
        appendInteger(line, delta);
        line += ',';
    }
    appendFixed(line, row.procUs, 1);
    line += '\n';
}

}  // namespace pivora
