// Signed manifests for the tests: a valid document to vary, signed by the real minisign.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/Minisign.hpp"
#include "support/TemporaryDirectory.hpp"
#include "update-library/Base64.hpp"

namespace brivane::update::test {

inline constexpr std::uint64_t kNow = 1'700'000'000;

// A manifest that passes every check at kNow with last_seq 10.
nlohmann::json valid_manifest();

// A release of `version` with one macOS universal zip.
nlohmann::json release_json(const std::string& version);

// Writes `bytes` into `dir` and returns the signature text minisign made for them.
std::string sign_bytes(const pivora::test::TemporaryDirectory& dir, const std::string& bytes,
                       const pivora::test::MinisignKey& key = pivora::test::testKey(),
                       const pivora::test::SignOptions& options = {});

}  // namespace brivane::update::test
