// Publishes a bundle on the test update server's directory as release 1.0.1: zipped with links
// and modes kept, described by a signed manifest whose hash and size are the zip's.
#pragma once

#include <filesystem>

namespace pivora::test {

// Throws std::runtime_error when zipping or writing the release fails. A later publication
// needs a higher `sequence` than the one before.
void publishPackage(const std::filesystem::path& bundle, const std::filesystem::path& root,
                    int sequence = 1);

}  // namespace pivora::test
