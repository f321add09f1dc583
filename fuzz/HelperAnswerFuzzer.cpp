// pv-updater's answer is read from a child process: any bytes must map to some outcome. The
// same answer is also read as from the pipe, in pieces, and padded with white space to the size
// limit or one byte past it when the input's length modulo 8 is 1 or 2 (padding every input
// would make reading the padding all the fuzzer does): up to the limit it means what it means
// alone, past it it is "oversized helper output", and no more than one byte past the limit is
// ever kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "PivoraCore/Update/HelperClient.hpp"

using namespace pivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto alone = HelperClient::parse(bytes, "1.0.0");

    std::string output(bytes);
    if (size % 8 == 1 || size % 8 == 2) {
        const std::size_t total = HelperClient::maximumOutput - 1 + size % 8;
        if (output.size() < total) output.append(total - output.size(), size % 2 ? ' ' : '\n');
    }
    std::size_t at = 0;
    std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u;
    const auto kept = HelperClient::readOutput([&](char* buffer, std::size_t wanted) {
        state = state * 1103515245u + 12345u;
        const std::size_t n =
            std::min({wanted, std::size_t{1} + (state >> 8) % 20'000, output.size() - at});
        output.copy(buffer, n, at);
        at += n;
        return n;
    });
    if (at != output.size()) std::abort();  // the pipe is read to its end
    if (kept != std::string_view(output).substr(0, HelperClient::maximumOutput + 1)) std::abort();

    const auto outcome = HelperClient::outcomeOf(kept, "1.0.0");
    if (output.size() > HelperClient::maximumOutput) {
        if (!(outcome == UpdateOutcome::failed("bad_output", "oversized helper output")))
            std::abort();
    } else if (!(outcome == alone)) {
        std::abort();
    }
    return 0;
}
