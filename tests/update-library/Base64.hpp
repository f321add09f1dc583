// Standard base64 with padding, for making signature and key lines in tests and fuzzing.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace brivane::update::test {

inline std::string encode_base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace brivane::update::test
