// pivora-session's command line: the options, the request they name, and the help text, whose
// command list is the session's own (kSessionCommands).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace pivora::tools {

// One --until condition: the reply's value at a JSON pointer equals a JSON value.
struct ReplyCondition {
    nlohmann::json::json_pointer pointer;
    nlohmann::json expected;
    std::string text;  // as given

    bool holdsFor(const nlohmann::json& reply) const;
};

struct ClientRequest {
    std::optional<int> pid;
    bool wait = false;  // for an application to answer (and, with conditions, for them to hold)
    std::vector<ReplyCondition> conditions;
    std::chrono::milliseconds timeout{30'000};
    nlohmann::json request;  // {"cmd": ..., members}
};

struct ShowHelp {};
struct ShowVersion {};
// A usage mistake, said in one line.
struct UsageMistake {
    std::string problem;
};

using ClientCommandLine = std::variant<ClientRequest, ShowHelp, ShowVersion, UsageMistake>;

ClientCommandLine parseClientCommandLine(const std::vector<std::string>& arguments);

// The usage, the options and every command of the session with its members, wrapped to `width`.
std::string clientHelp(std::size_t width = 79);

}  // namespace pivora::tools
