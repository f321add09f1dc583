// The queue file is read back at every launch; whatever decodes must encode to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraCore/Diagnostics/DiagStore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto store = pivora::decodeDiagStore(bytes);
    if (!store) return 0;
    const auto encoded = pivora::encodeDiagStore(*store);
    if (!encoded || pivora::decodeDiagStore(*encoded) != *store) std::abort();
    return 0;
}
