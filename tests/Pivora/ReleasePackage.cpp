/*
 * Packs a bundle with zip-tree.py, has makeRelease write release 1.0.1 with the printed size and
 * hash, and copies the real zip over the package that makeRelease put there.
 */
#include "ReleasePackage.hpp"

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/ReleaseFixture.hpp"
#include "support/RunProgram.hpp"

namespace pivora::test {

namespace fs = std::filesystem;

void publishPackage(const fs::path& bundle, const fs::path& root, int sequence) {
    const auto zip = bundle.parent_path() / "package.zip";
    const auto zipped = runProgram(PIVORA_TEST_PYTHON3, {PIVORA_TEST_FIXTURES_DIR "/zip-tree.py",
                                                         bundle.string(), zip.string()});
    if (zipped.exitStatus != 0) throw std::runtime_error("zip-tree.py: " + zipped.standardError);
    std::istringstream sizeAndHash(zipped.standardOutput);
    std::int64_t size = 0;
    std::string sha256;
    // The script's output is read as the size first and then the hash.
    sizeAndHash >> size >> sha256;

    // The manifest describes a package of the zip's size; the zip then takes its place.
    makeRelease(root, testKey(),
                {{"seq", sequence},
                 {"releases",
                  {{{"version", "1.0.1"},
                    {"artifacts", {{{"size", size}, {"override", {{"sha256", sha256}}}}}}}}}});
    // The package path is made relative first, since joining an absolute path would discard the
    // root.
    fs::copy_file(zip, root / fs::path(packagePath("1.0.1", "Pivora-1.0.1.zip")).relative_path(),
                  fs::copy_options::overwrite_existing);
}

}  // namespace pivora::test
