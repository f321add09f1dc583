/*
 * Formats a snapshot of the application's state as one line and replaces status.txt with it.
 * Composing the line is pure string work, kept apart from write(), the one step that touches the
 * disk, so the two can run on different threads.
 */
#include "Pivora/StatusFile.hpp"

#include <system_error>

#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora::StatusFile {

namespace {

const char* flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Escaping line breaks keeps a device name from splitting the status line. For example, a"b
// becomes "a\"b"; other bytes, UTF-8 included, pass unchanged.
std::string quoted(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text += '"';
    for (char c : name) {
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                text += c;
        }
    }
    text += '"';
    return text;
}

std::string line(const Fields& fields) {
    std::string devices = "[";
    for (std::size_t i = 0; i < fields.devices.size(); ++i) {
        if (i > 0) devices += ", ";
        // Qualified because a std::string argument also brings std::quoted into an unqualified
        // lookup.
        devices += StatusFile::quoted(fields.devices[i]);
    }
    devices += ']';
    return fields.date + " accessibility=" + flag(fields.accessibility) +
           " inputMonitoring=" + flag(fields.inputMonitoring) +
           " tapRunning=" + flag(fields.tapRunning) + " devices=" + devices +
           " enabled=" + flag(fields.enabled) + " systemNatural=" + flag(fields.systemNatural) +
           "\n";
}

std::filesystem::path directory() {
    return platform::homeDirectory() / "Library/Logs/Pivora";
}

void write(const std::filesystem::path& directory, std::string_view line) {
    // Takes the error instead of an exception. A failure here or in the write below is dropped,
    // and the next status write tries again.
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    (void)platform::writeFileAtomically(directory / "status.txt", line);
}

}  // namespace pivora::StatusFile
