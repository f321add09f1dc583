/*
 * Each change first saves the variable's present value, or its absence, in a list that the
 * destructor replays to put the environment back.
 */
#include "support/ScopedEnvironment.hpp"

#include <stdlib.h>

namespace pivora::test {

ScopedEnvironment::~ScopedEnvironment() {
    // Newest first, because a name changed twice is saved twice: with A=1 set to 2 and then 3, the
    // replay writes 2 and ends on 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        const auto& [name, value] = *it;
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

void ScopedEnvironment::remember(const std::string& name) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

ScopedEnvironment& ScopedEnvironment::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnvironment& ScopedEnvironment::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
    return *this;
}

}  // namespace pivora::test
