#include "PivoraCore/Support/FileReading.hpp"

#include <fstream>

namespace pivora {

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    // istream::read turns a failing read (which libstdc++'s filebuf throws for) into badbit;
    // an istreambuf_iterator would let the exception out.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace pivora
