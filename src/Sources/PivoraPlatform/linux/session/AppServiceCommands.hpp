// The control commands of the application services: the status item's menu, the next alert
// answers, and the status items as "state" lists them.
#pragma once

#include <nlohmann/json.hpp>

namespace pivora::platform {

class HeadlessSession;

nlohmann::json menuCommand(HeadlessSession& session, const nlohmann::json& request);
nlohmann::json menuClickCommand(HeadlessSession& session, const nlohmann::json& request);
nlohmann::json alertAnswersCommand(HeadlessSession& session, const nlohmann::json& request);

nlohmann::json describeStatusItems();

}  // namespace pivora::platform
