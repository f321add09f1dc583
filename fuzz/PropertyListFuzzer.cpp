// A downloaded bundle's Info.plist is read before anything about the bundle is trusted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraPlatform/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto dictionary = pivora::platform::propertyListDictionary(bytes);
    if (!dictionary) return 0;
    if (!dictionary->is_object()) std::abort();
    // Walks every value, as the readers of the dictionary would.
    (void)dictionary->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
