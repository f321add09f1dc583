/*
 * Copies the event's set integer and double fields into maps keyed by field number; a field that
 * was never set is left out, while one set to zero is still present.
 */
#include "PivoraPlatform/Event.hpp"

namespace pivora::platform {

std::map<int, std::int64_t> Event::integerFields() const {
    std::map<int, std::int64_t> fields;
    for (int i = 0; i < kFieldCount; ++i) {
        if (integerSet_.test(static_cast<std::size_t>(i)))
            fields[i] = integers_[static_cast<std::size_t>(i)];
    }
    return fields;
}

std::map<int, double> Event::doubleFields() const {
    std::map<int, double> fields;
    for (int i = 0; i < kFieldCount; ++i) {
        if (doubleSet_.test(static_cast<std::size_t>(i)))
            fields[i] = doubles_[static_cast<std::size_t>(i)];
    }
    return fields;
}

}  // namespace pivora::platform
