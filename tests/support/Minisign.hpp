// minisign key pairs and signatures for tests, made and checked with the real minisign program.
#pragma once

#include <filesystem>
#include <string>

namespace pivora::test {

struct MinisignKey {
    std::filesystem::path publicKeyFile, secretKeyFile;
    std::string publicKeyText() const;  // the public-key file's content; throws when unreadable
};

// The committed password-less test pairs (tests/fixtures/minisign): test.* and other.*.
MinisignKey testKey();
MinisignKey otherTestKey();

// A fresh password-less pair in `dir` (minisign.pub, minisign.key); throws on failure.
MinisignKey generateKey(const std::filesystem::path& dir);

struct SignOptions {
    bool legacy = false;         // minisign -l: the older "Ed" signature
    std::string trustedComment;  // empty: minisign's default
};

// The .minisig text of `file` signed with `key`; throws std::runtime_error with minisign's
// message on failure.
std::string signFile(const MinisignKey& key, const std::filesystem::path& file,
                     const SignOptions& options = {});

// Whether minisign accepts `signature` (.minisig text) for `file` under `publicKeyFile`.
bool verifyWithMinisign(const std::filesystem::path& publicKeyFile,
                        const std::filesystem::path& file, const std::string& signature);

}  // namespace pivora::test
