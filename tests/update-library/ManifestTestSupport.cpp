/*
 * Builds the manifest the tests start from, with times relative to kNow, and signs any bytes by
 * writing them to a file and passing that to minisign.
 */
#include "update-library/ManifestTestSupport.hpp"

#include <atomic>

namespace brivane::update::test {

// The extra braces around the artifact make an array of one object. The digest has the right
// length, 64 hex digits, but belongs to no real file.
nlohmann::json release_json(const std::string& version) {
    return {
        {"version", version},
        {"published", kNow - 1000},
        {"channels", {"stable", "beta"}},
        {"notes", "Fixes."},
        {"artifacts",
         {{{"os", "macos"},
           {"arch", "universal"},
           {"kind", "zip"},
           {"file", "Pivora-" + version + ".zip"},
           {"size", 1234},
           {"sha256", std::string(64, 'a')}}}},
    };
}

nlohmann::json valid_manifest() {
    return {
        {"schema", 1},
        {"app", "pivora"},
        {"seq", 10},
        {"issued", kNow - 100},
        {"expires", kNow + 7 * 86'400},
        {"releases", {release_json("1.2.0"), release_json("1.3.0")}},
    };
}

std::string sign_bytes(const pivora::test::TemporaryDirectory& dir, const std::string& bytes,
                       const pivora::test::MinisignKey& key,
                       const pivora::test::SignOptions& options) {
    // Shared by all calls in the process, so signing twice in one directory writes
    // manifest-0.json, then manifest-1.json, and leaves the earlier file alone.
    static std::atomic<int> counter{0};
    const auto file = dir / ("manifest-" + std::to_string(counter++) + ".json");
    pivora::test::writeFile(file, bytes);
    return pivora::test::signFile(key, file, options);
}

}  // namespace brivane::update::test
