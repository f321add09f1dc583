// Maps a system program's path, as the product names it, to the program that stands for it here.
#pragma once

#include <filesystem>
#include <string_view>

namespace pivora::platform {

// "/bin/sh" is itself; every other absolute path is looked up under the system root the program
// was built against ("/usr/sbin/spctl" is <root>/usr/sbin/spctl). A program that calls these links
// one library of pivora_system_configuration() (test builds have a root of their own).
std::filesystem::path systemProgram(std::string_view path);
// The system root the stand-ins live under.
std::filesystem::path systemRoot();

}  // namespace pivora::platform
