#include "Pivora/StatusWriter.hpp"

#include <utility>

#include "Pivora/StatusFile.hpp"

namespace pivora {

StatusWriter::StatusWriter(std::filesystem::path directory, Write write)
    : directory_(std::move(directory)),
      write_(write ? std::move(write) : Write(StatusFile::write)),
      queue_("pv.status", platform::QualityOfService::utility) {}

StatusWriter::~StatusWriter() = default;

void StatusWriter::write(std::string line) {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        queued = pending_.has_value();
        pending_ = std::move(line);
    }
    // A block already queued has not taken its line yet: it will write this one instead.
    if (!queued) queue_.async([this] { writePending(); });
}

void StatusWriter::flush() {
    queue_.sync([] {});
}

void StatusWriter::writePending() {
    std::optional<std::string> line;
    {
        std::lock_guard lock(mutex_);
        line.swap(pending_);
    }
    if (line) write_(directory_, *line);
}

}  // namespace pivora
