// The system-wide natural-scrolling setting.
#pragma once

namespace pivora::SystemScrollPref {

// The global "com.apple.swipescrolldirection" preference, read afresh. No value, or one of a
// type other than Boolean (or the number 0 or 1), reads as natural scrolling on.
bool isNatural();

}  // namespace pivora::SystemScrollPref
