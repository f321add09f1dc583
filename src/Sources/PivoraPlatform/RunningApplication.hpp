// An application running in the user's login session. The headless session stands for that login
// session, so these are the processes with a control socket in the same session directory: tests
// with their own session directories never see each other's applications.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pivora::platform {

struct RunningApplication {
    int processIdentifier = 0;
    std::string bundleIdentifier;
    std::filesystem::path bundleURL;  // the X.app directory
    bool isTerminated = false;        // it has ended, but the system still lists it

    // The applications whose bundle has `bundleIdentifier`, by process identifier; the current
    // process is among them when it qualifies. An executable replaced on disk while it runs still
    // counts by its bundle; a process that has ended but not yet been waited for is listed as
    // terminated. Empty for an empty identifier, and when nothing can be read.
    static std::vector<RunningApplication> withBundleIdentifier(
        const std::string& bundleIdentifier);
};

}  // namespace pivora::platform
