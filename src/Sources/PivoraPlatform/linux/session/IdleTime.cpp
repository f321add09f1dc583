/*
 * Answers how long ago an input of a given type was last seen, from one table of times per type.
 * Without a current session the answer is 0.
 */
#include "PivoraPlatform/IdleTime.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/session/SessionIdle.hpp"

namespace pivora::platform {

namespace {

double seconds(RunLoop::Clock::duration elapsed) {
    return std::max(0.0, std::chrono::duration<double>(elapsed).count());
}

}  // namespace

// A type with no entry counts from start_, so with start_ at 100 s and now at 130 s the answer is
// 30.
double SessionIdle::secondsSince(std::int32_t type, TimePoint now) const {
    auto found = last_.find(type);
    return seconds(now - (found == last_.end() ? start_ : found->second));
}

// Lists only types that have an entry; start_ plays no part here.
nlohmann::json SessionIdle::describe(TimePoint now) const {
    auto seen = nlohmann::json::object();
    for (const auto& [type, at] : last_)
        seen[std::to_string(type)] = seconds(now - at);
    return seen;
}

double secondsSinceLastEventType(EventSourceStateID, EventType type) {
    auto* session = HeadlessSession::current();
    if (!session) return 0;
    return session->impl().idle.secondsSince(static_cast<std::int32_t>(type),
                                             RunLoop::main().now());
}

}  // namespace pivora::platform
