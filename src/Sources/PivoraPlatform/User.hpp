// The user the process runs for, as the system reports it.
#pragma once

#include <filesystem>
#include <string>

namespace pivora::platform {

// HOME when it is set to an absolute path (so tests and sandboxes can move it), else the home
// directory of the user database. Paths under it are built from this, never from "~".
std::filesystem::path homeDirectory();
// The login name from the user database, else USER or LOGNAME; empty when none is known.
std::string loginName();

}  // namespace pivora::platform
