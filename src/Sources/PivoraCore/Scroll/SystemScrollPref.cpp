#include "PivoraCore/Scroll/SystemScrollPref.hpp"

#include "PivoraPlatform/GlobalPreferences.hpp"

namespace pivora::SystemScrollPref {

bool isNatural() {
    const auto value = platform::globalPreferenceValue("com.apple.swipescrolldirection");
    if (!value) return true;
    if (value->is_boolean()) return value->get<bool>();
    // The preference service turns a stored 0 or 1 into a Boolean; other numbers are no Boolean.
    if (value->is_number()) return value->get<double>() != 0.0;
    return true;
}

}  // namespace pivora::SystemScrollPref
