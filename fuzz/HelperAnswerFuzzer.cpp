// pv-updater's answer is read from a child process: any bytes must map to some outcome.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "PivoraCore/Update/HelperClient.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)pivora::HelperClient::parse(bytes, "1.0.0");
    return 0;
}
