// The state-file reader on arbitrary bytes: whatever it accepts must write out and read back
// to the same state, and write out the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update-library/State.hpp"

using namespace brivane::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = parse_state(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!state) return 0;
    const auto text = render_state(*state);
    auto again = parse_state(text);
    if (!again || !(*again == *state) || render_state(*again) != text) std::abort();
    return 0;
}
