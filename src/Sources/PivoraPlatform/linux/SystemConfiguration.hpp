// The stand-in system a program was built against, defined by the one library of
// pivora_system_configuration() (cmake/PivoraSystemConfiguration.cmake) the program links.
#pragma once

#include <string_view>

namespace pivora::platform::configuration {

// The directory under which the stand-ins of the system programs lie.
std::string_view systemRoot();
// The PEM anchor certificates code signing trusts; empty when none is.
std::string_view codeSigningAnchors();

}  // namespace pivora::platform::configuration
