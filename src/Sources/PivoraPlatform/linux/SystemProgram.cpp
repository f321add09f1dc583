/*
 * Places the absolute paths of system programs under the configured root, except /bin/sh: with
 * root /r, /usr/bin/x becomes /r/usr/bin/x.
 */
#include "PivoraPlatform/SystemProgram.hpp"

#include "PivoraPlatform/linux/SystemConfiguration.hpp"

namespace pivora::platform {

std::filesystem::path systemRoot() {
    return std::filesystem::path(configuration::systemRoot());
}

std::filesystem::path systemProgram(std::string_view path) {
    if (path == "/bin/sh") return "/bin/sh";
    // Joined as it is, an absolute path would replace the root.
    return systemRoot() / std::filesystem::path(path).relative_path();
}

}  // namespace pivora::platform
