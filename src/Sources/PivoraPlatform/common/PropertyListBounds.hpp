// The limits a property list must keep before libplist may parse it. libplist has none of its
// own: it copies a binary list's shared object once for every reference to it, and it recurses
// through every level when it parses, converts and frees, so a few hundred hostile bytes take
// gigabytes and a deep enough list takes the whole stack. Nothing here parses values; the walk
// looks only at the structure and refuses whatever it cannot bound.
#pragma once

#include <cstddef>
#include <string_view>

namespace pivora::platform::PropertyListBounds {

// An Info.plist is kilobytes, the largest real ones some hundreds of them.
inline constexpr std::size_t maxBytes = std::size_t{1} << 20;
// Levels of values below the root (the root is level 0). Real lists nest a handful of levels;
// this is also the depth the conversion to JSON accepts.
inline constexpr std::size_t maxDepth = 256;
// Values reached from the root, keys included, counting a shared value once per reference. The
// largest real lists hold some thousands.
inline constexpr std::size_t maxValues = 100'000;
// Text and data bytes reached, counting a shared one once per reference: four times the largest
// file, room for the repeated texts a binary writer stores once. With the values above, what
// libplist builds from a list within every bound stays near a hundred megabytes at worst.
inline constexpr std::size_t maxPayloadBytes = 4 * maxBytes;

// True when `bytes` keeps every limit above: a binary list (it starts "bplist00", as libplist
// decides) by its trailer, offset table and references, anything else as XML by its nesting and
// number of elements. False also for structure out of range or cyclic, which libplist refuses
// too, and for forms no real writer makes (a '<' inside markup, a length of sixteen bytes).
[[nodiscard]] bool within(std::string_view bytes);

}  // namespace pivora::platform::PropertyListBounds
