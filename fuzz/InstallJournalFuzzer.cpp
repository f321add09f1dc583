// The install journal is a file on disk that can be damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "PivoraCore/Update/InstallJournal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto journal = pivora::InstallJournal::decode(bytes);
    if (!journal) return 0;
    // Whatever decodes is written back unchanged.
    if (pivora::InstallJournal::decode(journal->encode()) != journal) std::abort();
    return 0;
}
