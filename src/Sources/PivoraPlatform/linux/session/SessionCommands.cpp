// The control commands: each request is checked whole before anything changes, so a bad request
// leaves the session as it was.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/JsonFields.hpp"
#include "PivoraPlatform/common/JsonRequest.hpp"
#include "PivoraPlatform/linux/JsonFile.hpp"
#include "PivoraPlatform/linux/session/AppServiceCommands.hpp"
#include "PivoraPlatform/linux/session/HeadlessSessionImpl.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"

namespace pivora::platform {

namespace {

using json = nlohmann::json;
using Command = json (*)(HeadlessSession& session, const json& request);

constexpr std::size_t kMaxDepth = 64;
constexpr int kMaxInputType = 31;
constexpr double kMaxSecondsAgo = 1e9;  // some 31 years, far inside the clock's range

// Failures in perform and performLine both take this shape, so a client can test "ok" first and
// read "error" only when it is false.
json errorReply(const std::string& text) {
    return {{"ok", false}, {"error", text}};
}

// Turns [[1, 48], [7, 4]] into two elements. A wrong shape fails with one message for the whole
// list, while a bad number is named by its place: a bad usage in the second pair is reported as
// "elements[1][1]". An empty list is valid and gives no pairs.
std::vector<HIDElement> pairList(const json& value, const std::string& name) {
    const auto wrong = "\"" + name + "\" must be a list of [usage page, usage] pairs";
    if (!value.is_array()) throw RequestError(wrong);
    std::vector<HIDElement> pairs;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& pair = value[i];
        if (!pair.is_array() || pair.size() != 2) throw RequestError(wrong);
        const auto at = name + "[" + std::to_string(i) + "]";
        pairs.emplace_back(toUint32(pair[0], at + "[0]"), toUint32(pair[1], at + "[1]"));
    }
    return pairs;
}

std::optional<std::vector<HIDElement>> optionalPairList(const json& request,
                                                        const std::string& name) {
    const auto* value = json_fields::member(request, name);
    // Missing and null both mean "not given", which differs from an empty list: [] goes on to
    // pairList and yields a list with no pairs.
    if (!value || value->is_null()) return std::nullopt;
    return pairList(*value, name);
}

int fieldNumber(const std::string& key, const std::string& name) {
    // At most three digits and nothing else, so std::stoi can neither throw nor overflow. "-1",
    // "1.5", "" and "1000" all become -1 and fail the range check below. Leading zeros pass, so
    // "007" is field 7.
    const bool digits =
        !key.empty() && key.size() <= 3 && key.find_first_not_of("0123456789") == std::string::npos;
    const int number = digits ? std::stoi(key) : -1;
    if (number < 0 || number >= Event::kFieldCount)
        throw RequestError("\"" + name + "\" keys must be field numbers from 0 to " +
                           std::to_string(Event::kFieldCount - 1) + ", not \"" + key + "\"");
    return number;
}

// The reverse of fieldNumber: field numbers become text keys. The JSON object sorts its keys as
// text, so field 10 comes before field 2 in the reply although the map holds them in numeric
// order.
template <typename Value>
json fieldsToJson(const std::map<int, Value>& fields) {
    auto object = json::object();
    for (const auto& [field, value] : fields)
        object[std::to_string(field)] = value;
    return object;
}

// All parts are decoded before addDevice is called, so a bad pair in "usages" leaves no half-made
// device behind. Missing properties become an empty object, while missing elements or usages are
// passed on as "not given".
json hidAdd(HeadlessSession& session, const json& request) {
    requireOnly(request, {"ref", "properties", "elements", "usages"});
    const auto ref = int64Member(request, "ref");
    auto properties = json::object();
    if (const auto* given = json_fields::member(request, "properties"))
        properties = toObject(*given, "properties");
    auto elements = optionalPairList(request, "elements");
    auto usages = optionalPairList(request, "usages");
    if (!session.addDevice(ref, std::move(properties), std::move(elements), std::move(usages)))
        throw RequestError("ref " + std::to_string(ref) + " is already in use");
    return json::object();
}

json hidRemove(HeadlessSession& session, const json& request) {
    requireOnly(request, {"ref"});
    const auto ref = int64Member(request, "ref");
    if (!session.removeDevice(ref)) throw RequestError("unknown ref " + std::to_string(ref));
    return json::object();
}

json hidValue(HeadlessSession& session, const json& request) {
    requireOnly(request, {"ref", "page", "usage", "value"});
    const auto ref = int64Member(request, "ref");
    const HIDElement element(uint32Member(request, "page"), uint32Member(request, "usage"));
    const HIDValue value(element, int64Member(request, "value"));
    const auto delivered = session.inputValue(ref, value);
    // This tests whether there is a result at all, not the count in it. A known device whose value
    // reached no manager is a success with "delivered": 0; only an unknown ref is an error.
    if (!delivered) throw RequestError("unknown ref " + std::to_string(ref));
    return {{"delivered", *delivered}};
}

json scroll(HeadlessSession& session, const json& request) {
    requireOnly(request, {"fields", "doubles"});
    // The event is built up locally and posted only after every field has been checked. Integer
    // fields are set before doubles, whatever order the request gives them in.
    Event event(EventType::scrollWheel);
    if (const auto* fields = json_fields::member(request, "fields")) {
        for (const auto& [key, value] : toObject(*fields, "fields").items())
            event.setIntegerValueField(fieldNumber(key, "fields"), toInt64(value, "fields." + key));
    }
    if (const auto* doubles = json_fields::member(request, "doubles")) {
        for (const auto& [key, value] : toObject(*doubles, "doubles").items()) {
            const int field = fieldNumber(key, "doubles");
            if (!value.is_number()) throw RequestError("\"doubles." + key + "\" must be a number");
            event.setDoubleValueField(field, value.get<double>());
        }
    }
    const auto delivered = session.postEvent(event);
    // No event came back, so there are no fields to show. This is still a successful reply, not an
    // error. Otherwise the reply shows the fields of the event that was returned, which need not
    // equal those sent in.
    if (!delivered) return {{"dropped", true}};
    return {{"fields", fieldsToJson(delivered->integerFields())},
            {"doubles", fieldsToJson(delivered->doubleFields())}};
}

json input(HeadlessSession& session, const json& request) {
    requireOnly(request, {"type", "secondsAgo"});
    const auto type = int64Member(request, "type");
    if (type < 1 || type > kMaxInputType)
        throw RequestError("\"type\" must be an event-type number from 1 to " +
                           std::to_string(kMaxInputType));
    std::chrono::nanoseconds ago{0};
    if (const auto* seconds = json_fields::member(request, "secondsAgo")) {
        // Written as a negated ">= 0" so that a NaN, which fails every comparison, is refused
        // along with negative numbers. The upper bound keeps the conversion below in range: 1e9
        // seconds are 1e18 nanoseconds, and 64 bits hold about 9.2e18.
        if (!seconds->is_number() || !(seconds->get<double>() >= 0) ||
            seconds->get<double>() > kMaxSecondsAgo)
            throw RequestError("\"secondsAgo\" must be a number of seconds from 0 to 1e9");
        ago = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds->get<double>()));
    }
    // The cast relies on the range check above; the number is passed on as it is, whether or not
    // EventType names it.
    session.noteInput(static_cast<EventType>(type), ago);
    return json::object();
}

json tapDisable(HeadlessSession& session, const json& request) {
    requireOnly(request, {"reason"});
    const auto reason = stringMember(request, "reason");
    EventType type;
    // The text must match exactly: "Timeout" is refused, and no tap is disabled by a refused
    // request.
    if (reason == "timeout") {
        type = EventType::tapDisabledByTimeout;
    } else if (reason == "user input") {
        type = EventType::tapDisabledByUserInput;
    } else {
        throw RequestError("\"reason\" must be \"timeout\" or \"user input\"");
    }
    return {{"notified", session.disableTaps(type)}};
}

// An IOReturn as its 32-bit pattern, written either signed or unsigned.
std::uint32_t ioReturnPattern(const json& value) {
    // Both spellings of one pattern are accepted: -1 and 4294967295 each give 0xFFFFFFFF. The
    // range therefore runs from the lowest signed to the highest unsigned 32-bit value, and the
    // cast wraps negative numbers modulo 2^32.
    const auto number = json_fields::integer(value);
    if (!number || *number < INT32_MIN || *number > static_cast<std::int64_t>(UINT32_MAX))
        throw RequestError("\"hidOpenResult\" must be a 32-bit integer or null");
    return static_cast<std::uint32_t>(*number);
}

// Reads and changes the system state in one command. The fields given are applied to a local copy,
// and the files are written only after every field has passed its check. A request that gives none
// of them writes nothing and just reports the current values.
json system(HeadlessSession& session, const json& request) {
    requireOnly(request,
                {"accessibility", "inputMonitoring", "loginItem", "loginItemFailure",
                 "hidOpenResult", "gatekeeperRejects", "tapCreateFails", "globalPreferences"});
    auto state = session.impl().system->load(session.stateDirectory());
    bool changed = false;
    // Looks a field up and notes that the request has one, which later decides whether the state
    // is saved. globalPreferences is looked up without it, because those go to a file of their
    // own.
    auto member = [&](const char* name) {
        const auto* value = json_fields::member(request, name);
        changed = changed || value;
        return value;
    };
    if (const auto* v = member("accessibility")) state.accessibility = toBool(*v, "accessibility");
    if (const auto* v = member("inputMonitoring"))
        state.inputMonitoring = toBool(*v, "inputMonitoring");
    if (const auto* v = member("loginItem")) {
        if (!v->is_string() || !isLoginItemStatus(v->get<std::string>()))
            throw RequestError(
                "\"loginItem\" must be notRegistered, enabled, requiresApproval or notFound");
        state.loginItem = v->get<std::string>();
    }
    if (const auto* v = member("loginItemFailure")) {
        if (!v->is_null() && !v->is_string())
            throw RequestError("\"loginItemFailure\" must be text or null");
        // Null clears the failure, whereas leaving the field out keeps the one that is set.
        // hidOpenResult follows the same rule.
        state.loginItemFailure =
            v->is_null() ? std::nullopt : std::optional<std::string>(v->get<std::string>());
    }
    if (const auto* v = member("hidOpenResult"))
        state.hidOpenResult = v->is_null() ? std::nullopt : std::optional(ioReturnPattern(*v));
    if (const auto* v = member("gatekeeperRejects"))
        state.gatekeeperRejects = toBool(*v, "gatekeeperRejects");
    if (const auto* v = member("tapCreateFails"))
        state.tapCreateFails = toBool(*v, "tapCreateFails");
    const auto* preferences = json_fields::member(request, "globalPreferences");
    // Called only for its check; the result is not used. It has to come before the writes, since
    // the loop below takes the value to be an object.
    if (preferences) toObject(*preferences, "globalPreferences");

    // Read even when no preferences are given, because the reply shows them in any case. No
    // readable object counts as an empty one.
    auto domain = readJsonObjectFile(globalDomainFile()).value_or(json::object());
    if (preferences) {
        // Merges key by key, and null removes a key. With {"a": 1, "b": 2} stored, a request of
        // {"a": null, "c": 3} leaves {"b": 2, "c": 3}.
        for (const auto& [key, value] : preferences->items()) {
            if (value.is_null()) {
                domain.erase(key);
            } else {
                domain[key] = value;
            }
        }
        if (auto error = writeJsonFile(globalDomainFile(), domain))
            throw RequestError("cannot write the global preferences: " + error.message());
    }
    if (changed) {
        if (auto error = session.impl().system->save(session.stateDirectory(), state))
            throw RequestError("cannot write system.json: " + error.message());
    }
    // Built from the local copies, so the reply already shows the values after this request's
    // changes.
    auto reply = state.toJson();
    reply["globalPreferences"] = std::move(domain);
    return reply;
}

json stateCommand(HeadlessSession& session, const json& request) {
    requireOnly(request, {});
    return session.state();
}

// Every built-in command is listed in kSessionCommands, which is what users read of the
// protocol; one missing there is a programming error that shows on the first request.
std::map<std::string, Command> listedOnly(std::map<std::string, Command> commands) {
    for (const auto& [name, command] : commands)
        if (!findSessionCommand(name))
            throw std::logic_error("session command \"" + name + "\" is not in kSessionCommands");
    return commands;
}

// Built and checked on the first call. If the check throws, the static stays uninitialized and the
// next call tries again, so the mistake shows on every request and not just the first.
const std::map<std::string, Command>& builtIns() {
    static const std::map<std::string, Command> commands = listedOnly({
        {"hid.add", hidAdd},
        {"hid.remove", hidRemove},
        {"hid.value", hidValue},
        {"scroll", scroll},
        {"input", input},
        {"tap.disable", tapDisable},
        {"system", system},
        {"state", stateCommand},
        {"menu", menuCommand},
        {"menu.click", menuClickCommand},
        {"alert.answers", alertAnswersCommand},
    });
    return commands;
}

// A listed command that no built-in serves is the application object's (quit), once it exists.
bool isProvidedLater(const std::string& name) {
    return findSessionCommand(name) && !builtIns().count(name);
}

}  // namespace

const SessionCommand* findSessionCommand(std::string_view name) {
    // The loop must go by reference: the address returned is that of the table's own entry, and a
    // copy would be gone on return.
    for (const auto& command : kSessionCommands)
        if (command.name == name) return &command;
    return nullptr;
}

json HeadlessSession::perform(const json& request) {
    // What this request asks of the system state is read once. A command may end this session,
    // so the request holds on to the state it began with.
    struct EndRequest {
        std::shared_ptr<SessionSystemState> system;
        // The guard stands outside the try block, so this runs on every way out, error replies
        // included. It goes through its own pointer and not through impl_, which a command may
        // have destroyed by then.
        ~EndRequest() { system->endRequest(); }
    } endRequest{impl_->system};
    endRequest.system->beginRequest();
    try {
        if (!request.is_object()) throw RequestError("a request must be a JSON object");
        const auto* cmd = json_fields::member(request, "cmd");
        if (!cmd || !cmd->is_string()) throw RequestError("missing \"cmd\" (text)");
        const auto name = cmd->get<std::string>();
        json reply;
        // Built-ins are looked up first, and provideCommand refuses their names, so a provided
        // handler cannot shadow one.
        if (auto builtIn = builtIns().find(name); builtIn != builtIns().end()) {
            reply = builtIn->second(*this, request);
        } else if (auto provided = impl_->provided.find(name); provided != impl_->provided.end()) {
            const auto handler = provided->second;  // it may replace itself
            reply = handler(request);
            // Anything but an object is dropped, because setting "ok" below would throw on an
            // array or a plain value.
            if (!reply.is_object()) reply = json::object();
        } else if (isProvidedLater(name)) {
            // The name is a listed one without a handler at present, which the client can tell
            // apart from a misspelt command.
            throw RequestError("not available");
        } else {
            throw RequestError("unknown command \"" + name + "\"");
        }
        // Set last, so it overrides an "ok" the handler put in its reply. A handler reports
        // failure by throwing.
        reply["ok"] = true;
        return reply;
    } catch (const std::exception& error) {
        return errorReply(error.what());
    }
}

std::string HeadlessSession::performLine(std::string_view line) {
    json reply;
    // Measured on the raw text, before decoding, so a too deeply nested line never reaches the
    // parser. A depth of 64 is accepted and 65 is refused.
    if (nestingDepth(line) > kMaxDepth) {
        reply = errorReply("malformed request: nested deeper than " + std::to_string(kMaxDepth));
    } else {
        const auto request = decodeJson(line);
        reply =
            request.is_discarded() ? errorReply("malformed request: not JSON") : perform(request);
    }
    // Without indentation the reply is a single line, as line breaks inside strings are escaped.
    // Invalid UTF-8 is replaced because dump would otherwise throw, and no handler here would
    // catch it.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An empty handler withdraws the command, and the result is true even if none was set. A new
// handler replaces the earlier one. False means the name belongs to a built-in.
bool HeadlessSession::provideCommand(const std::string& name, CommandHandler handler) {
    if (builtIns().count(name)) return false;
    if (handler) {
        impl_->provided[name] = std::move(handler);
    } else {
        impl_->provided.erase(name);
    }
    return true;
}

}  // namespace pivora::platform
