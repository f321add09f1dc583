// Whether anything of a process group is still running, for tests of children that are ended
// with everything they started.
#pragma once

#include <chrono>

namespace pivora::test {

// Waits up to `within` until no process of `group` is left running, and says whether that came.
// A zombie runs nothing and counts as gone: its reaping is up to whoever adopted it.
bool processGroupEnds(int group, std::chrono::milliseconds within);

// The same for the single process `pid`.
bool processEnds(int pid, std::chrono::milliseconds within);

}  // namespace pivora::test
