/*
 * Turns the system state into system.json and back. Reading is lenient: load() starts from the
 * defaults and takes over just the members whose type and value fit, while save() writes out
 * everything toJson() lists. The two free functions go through the current session's own keeper of
 * the state when there is a session, and straight to the file when there is none.
 */
#include "PivoraPlatform/linux/session/SystemState.hpp"

#include <algorithm>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/linux/JsonFile.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"

namespace pivora::platform {

namespace {

constexpr const char* kFileName = "system.json";
// The values load() accepts for "loginItem"; a status missing from this list reads back as the
// default.
constexpr const char* kLoginItemStatuses[] = {"notRegistered", "enabled", "requiresApproval",
                                              "notFound"};

}  // namespace

bool isLoginItemStatus(const std::string& text) {
    return std::find(std::begin(kLoginItemStatuses), std::end(kLoginItemStatuses), text) !=
           std::end(kLoginItemStatuses);
}

SystemState SystemState::load(const std::filesystem::path& directory) {
    const auto document =
        readJsonObjectFile(directory / kFileName).value_or(nlohmann::json::object());
    SystemState state;
    // The pointer leads into `document` and is null for an absent member, so each use below tests
    // it before the type.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto found = document.find(key);
        return found == document.end() ? nullptr : &*found;
    };
    if (auto* v = member("accessibility"); v && v->is_boolean()) state.accessibility = *v;
    if (auto* v = member("inputMonitoring"); v && v->is_boolean()) state.inputMonitoring = *v;
    if (auto* v = member("prompts"); v && v->is_array()) {
        for (const auto& prompt : *v) {
            // Elements that are not strings are skipped; the others keep their order.
            if (prompt.is_string()) state.prompts.push_back(prompt.get<std::string>());
        }
    }
    // The string test has to come before isLoginItemStatus(), since converting another JSON type
    // to std::string throws.
    if (auto* v = member("loginItem"); v && v->is_string() && isLoginItemStatus(*v))
        state.loginItem = v->get<std::string>();
    if (auto* v = member("loginItemFailure"); v && v->is_string())
        state.loginItemFailure = v->get<std::string>();
    // Negative and fractional numbers are not unsigned to the parser. The upper bound keeps a
    // larger value from being cut to 32 bits: 4294967296 leaves the result unset instead of
    // becoming 0.
    if (auto* v = member("hidOpenResult"); v && v->is_number_unsigned() && *v <= UINT32_MAX)
        state.hidOpenResult = v->get<std::uint32_t>();
    if (auto* v = member("gatekeeperRejects"); v && v->is_boolean()) state.gatekeeperRejects = *v;
    if (auto* v = member("tapCreateFails"); v && v->is_boolean()) state.tapCreateFails = *v;
    return state;
}

std::error_code SystemState::save(const std::filesystem::path& directory) const {
    return writeJsonFile(directory / kFileName, toJson());
}

bool SystemState::promptShown(const std::string& name) const {
    return std::find(prompts.begin(), prompts.end(), name) != prompts.end();
}

nlohmann::json SystemState::toJson() const {
    // Unset optionals are written as null, which fails the type tests in load(), so they come back
    // unset.
    return {
        {"accessibility", accessibility},
        {"inputMonitoring", inputMonitoring},
        {"prompts", prompts},
        {"loginItem", loginItem},
        {"loginItemFailure", loginItemFailure ? nlohmann::json(*loginItemFailure) : nullptr},
        {"hidOpenResult", hidOpenResult ? nlohmann::json(*hidOpenResult) : nullptr},
        {"gatekeeperRejects", gatekeeperRejects},
        {"tapCreateFails", tapCreateFails},
    };
}

SystemState loadSystemState() {
    if (auto* session = HeadlessSession::current())
        return session->impl().system->load(session->stateDirectory());
    return SystemState::load(HeadlessSession::directory());
}

std::error_code saveSystemState(const SystemState& state) {
    // Takes the same route as loadSystemState(); a write past the session would leave its kept
    // copy stale for the rest of the request.
    if (auto* session = HeadlessSession::current())
        return session->impl().system->save(session->stateDirectory(), state);
    return state.save(HeadlessSession::directory());
}

}  // namespace pivora::platform
