// The application's text log: one redacted line per entry in "app.log", written on a queue of
// its own so that no caller waits for the disk, rotated by size with a fixed number of files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PivoraPlatform/SerialQueue.hpp"

namespace pivora {

class AppLog {
  public:
    enum class Level { info, warn, error };

    // "INFO", "WARN", "ERROR".
    static std::string_view rawValue(Level level);
    // Exact, case-sensitive; nothing for any other text.
    [[nodiscard]] static std::optional<Level> levelFromRawValue(std::string_view text);

    // The process-wide log in ~/Library/Logs/Pivora: 262,144 bytes a file, 4 files. Created on
    // first use, lives until exit.
    static AppLog& shared();

    // No directory means ~/Library/Logs/Pivora under the home directory the system reports.
    // Touches no file.
    AppLog(std::optional<std::string> directory, std::int64_t maxBytes, std::int64_t keep);
    // Writes what is still queued.
    ~AppLog();
    AppLog(const AppLog&) = delete;
    AppLog& operator=(const AppLog&) = delete;

    const std::string& directory() const { return directory_; }
    std::int64_t maxBytes() const { return maxBytes_; }
    std::int64_t keep() const { return keep_; }
    // directory() joined with "app.log".
    const std::string& path() const { return path_; }

    // Returns at once; the line is formatted and written later on the log's queue, in the order
    // the calls reached it. Failures lose at most the line and are never reported.
    void log(Level level, std::string message);
    // Waits until every line logged before the call is written. Never call it from the queue.
    void flush();

    // The home directory, the login name (3 characters or more), hardware addresses and long
    // hexadecimal words taken out, cut to 500 user-perceived characters. Any thread.
    static std::string redact(std::string_view text);
    // The same with the home directory and login name given.
    static std::string redact(std::string_view text, std::string_view home,
                              std::string_view loginName);

  private:
    void write(Level level, const std::string& message);
    void rotate();

    std::string directory_;
    std::int64_t maxBytes_;
    std::int64_t keep_;
    std::string path_;
    platform::SerialQueue queue_;  // last: it finishes its blocks before the fields above go
};

}  // namespace pivora
