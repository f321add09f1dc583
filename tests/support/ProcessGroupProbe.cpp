/*
 * Finds out from /proc whether a process, or anything in a process group, still runs, and waits
 * for that to end. The two public functions hand a check to becomesFalse, which repeats it until
 * it fails or the time is up. Zombies and dead processes count as ended, which is why a signal
 * test alone is not enough.
 */
#include "support/ProcessGroupProbe.hpp"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace pivora::test {

namespace {

struct ProcessState {
    char state = 0;
    int group = 0;
};

// The state and group fields of /proc/<pid>/stat; they follow the name, which may itself hold
// blanks and parentheses.
bool readState(const std::filesystem::path& statFile, ProcessState& out) {
    std::ifstream file(statFile);
    std::string line;
    // A process can vanish between the listing and this read; the caller then takes it as not
    // running.
    if (!std::getline(file, line)) return false;
    // In "12 (a) b) S 1 12" the last parenthesis ends the name, leaving state S, parent 1 and
    // group 12.
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) return false;
    std::istringstream fields(line.substr(nameEnd + 1));
    int parent = 0;
    return static_cast<bool>(fields >> out.state >> parent >> out.group);
}

bool running(const ProcessState& process) {
    return process.state != 'Z' && process.state != 'X';
}

bool anyRunningInGroup(int group) {
    // Signal 0 only asks whether the group exists. ESRCH settles it cheaply; success may be due to
    // zombies alone, so the scan decides.
    if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcessState process;
        if (readState(it->path() / "stat", process) && process.group == group && running(process))
            return true;
    }
    // A listing that failed proves nothing gone.
    return static_cast<bool>(error);
}

bool isRunning(int pid) {
    ProcessState process;
    return readState("/proc/" + std::to_string(pid) + "/stat", process) && running(process);
}

template <typename Predicate>
bool becomesFalse(Predicate stillThere, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        // The check comes before the deadline, so it runs at least once even when `within` is
        // zero.
        if (!stillThere()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool processGroupEnds(int group, std::chrono::milliseconds within) {
    // With group 0, kill would address the caller's own group; such values give false at once.
    return group > 0 && becomesFalse([&] { return anyRunningInGroup(group); }, within);
}

bool processEnds(int pid, std::chrono::milliseconds within) {
    return pid > 0 && becomesFalse([&] { return isRunning(pid); }, within);
}

}  // namespace pivora::test
