// What the application services leave in the session for "state": the activation policy, each
// activation, each alert with its answer and each URL handed to the workspace, in order, and the
// answers a test has set for the next alerts.
#pragma once

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace pivora::platform {

struct SessionAppServices {
    nlohmann::json activationPolicy;  // null until set
    nlohmann::json activations = nlohmann::json::array();
    nlohmann::json alerts = nlohmann::json::array();
    nlohmann::json openedURLs = nlohmann::json::array();
    std::deque<std::string> alertAnswers;  // button titles, for the next alerts in turn

    // Adds the members above (all but the answers) to a "state" reply.
    void describe(nlohmann::json& state) const {
        state["activationPolicy"] = activationPolicy;
        state["activations"] = activations;
        state["alerts"] = alerts;
        state["openedURLs"] = openedURLs;
    }
};

// The running session's records, or null when no session runs.
SessionAppServices* sessionAppServices();

}  // namespace pivora::platform
