/*
 * Finds the effective user's home directory, preferring the environment, and login name,
 * preferring the password database.
 */
#include "PivoraPlatform/User.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace pivora::platform {

namespace {

// The result's strings lie in buffer, so buffer and entry must outlive their use. Null means the
// lookup failed or found no user.
const passwd* userEntry(std::vector<char>& buffer, passwd& entry) {
    passwd* result = nullptr;
    buffer.resize(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0) return nullptr;
    return result;
}

}  // namespace

std::filesystem::path homeDirectory() {
    // An empty or relative HOME is passed over for the database entry.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    std::vector<char> buffer;
    passwd entry{};
    if (const passwd* user = userEntry(buffer, entry); user && user->pw_dir) return user->pw_dir;
    return "/";
}

std::string loginName() {
    std::vector<char> buffer;
    passwd entry{};
    if (const passwd* user = userEntry(buffer, entry); user && user->pw_name) return user->pw_name;
    for (const char* variable : {"USER", "LOGNAME"}) {
        if (const char* name = std::getenv(variable); name && *name) return name;
    }
    return {};
}

}  // namespace pivora::platform
