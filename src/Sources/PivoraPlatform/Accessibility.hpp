// The Accessibility trust of this process, which an active event tap needs.
#pragma once

namespace pivora::platform {

// Whether the process is trusted, read from the session's system state, afresh for each request
// the session serves (false when it cannot be read). With `prompt` and no trust, the system's
// permission prompt is shown (the session records each one); the answer comes later, from the
// settings.
bool isProcessTrustedForAccessibility(bool prompt);

}  // namespace pivora::platform
