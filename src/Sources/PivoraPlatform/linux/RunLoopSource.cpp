/*
 * Tracks, as plain pointers, the run loops a source is scheduled on; once valid_ is false,
 * isScheduledOn() answers no even for a listed loop.
 */
#include "PivoraPlatform/RunLoopSource.hpp"

#include <algorithm>

namespace pivora::platform {

void RunLoopSource::addTo(RunLoop& loop) {
    if (!isScheduledOn(loop)) loops_.push_back(&loop);
}

void RunLoopSource::removeFrom(RunLoop& loop) {
    loops_.erase(std::remove(loops_.begin(), loops_.end(), &loop), loops_.end());
}

bool RunLoopSource::isScheduledOn(const RunLoop& loop) const {
    return valid_ && std::find(loops_.begin(), loops_.end(), &loop) != loops_.end();
}

}  // namespace pivora::platform
