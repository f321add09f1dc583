// Keeps the status file off the main thread. The main thread runs the event tap, so it hands each
// new line over and returns at once; a queue of its own replaces the file, which it syncs to
// disk. Lines are written in the order given, and one that a newer line overtakes before its
// turn is skipped: the file always ends at the newest state, and a burst of device changes costs
// one or two writes, not one per change.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "PivoraPlatform/SerialQueue.hpp"

namespace pivora {

class StatusWriter {
  public:
    // Replaces the file in `directory` by `line`, as StatusFile::write does.
    using Write =
        std::function<void(const std::filesystem::path& directory, std::string_view line)>;

    // Writes into `directory` with `write` (StatusFile::write unless a test holds the disk up).
    explicit StatusWriter(std::filesystem::path directory, Write write = {});
    // Writes the line still waiting, if any.
    ~StatusWriter();
    StatusWriter(const StatusWriter&) = delete;
    StatusWriter& operator=(const StatusWriter&) = delete;

    const std::filesystem::path& directory() const { return directory_; }

    // Any thread; returns at once.
    void write(std::string line);
    // Waits until the newest line given before the call has been written (or failed).
    void flush();

  private:
    void writePending();

    const std::filesystem::path directory_;
    const Write write_;
    std::mutex mutex_;
    std::optional<std::string> pending_;
    platform::SerialQueue queue_;  // last: it finishes its blocks before the fields above go
};

}  // namespace pivora
