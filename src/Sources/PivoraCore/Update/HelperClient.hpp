// The application's side of the pv-updater protocol: run the helper once and read its answer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PivoraCore/Update/UpdateOutcome.hpp"

namespace pivora::HelperClient {

// The most bytes of standard output taken as an answer.
inline constexpr std::size_t maximumOutput = 65'536;

// Runs `helper command --version installed --state-dir stateDir extraArgs...` and waits at most
// `timeout` seconds for its answer. Blocks the caller; never throws: every problem, the helper's
// own failures included, comes back as a failed outcome.
UpdateOutcome run(const std::string& helper, const std::string& command,
                  const std::string& installed, const std::string& stateDir,
                  const std::vector<std::string>& extraArgs, double timeout);

// Maps the helper's output to an outcome, judging offers against the `installed` version. Pure;
// output that is not a JSON object gives a failed outcome.
UpdateOutcome parse(std::string_view output, std::string_view installed);

// Reads the helper's output to its end through `read` (a count of bytes, 0 at the end), keeping
// one byte more than an answer may have and dropping the rest, so that a helper that never stops
// writing can neither stall nor fill memory.
std::string readOutput(const std::function<std::size_t(char* buffer, std::size_t size)>& read);
// What the output read that way says: "oversized helper output" past maximumOutput bytes, else
// parse(). Pure.
UpdateOutcome outcomeOf(std::string_view output, std::string_view installed);

}  // namespace pivora::HelperClient
