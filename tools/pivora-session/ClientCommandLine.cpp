/*
 * Turns the client's arguments into a request, a wish for help or version, or a usage mistake with
 * its message, and writes the help text. Options come first, up to the first argument without a
 * leading dash; that argument is the command, and the rest is joined into its JSON members for
 * buildRequest. Nothing is printed or sent here: the caller gets a value and acts on it. Each
 * --until becomes a ReplyCondition, which later judges replies through holdsFor.
 */
#include "pivora-session/ClientCommandLine.hpp"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "pivora-session/SessionClient.hpp"

namespace pivora::tools {

namespace {

using json = nlohmann::json;

// One day. The number is also written out in the message for a bad --timeout, so the two have to
// change together.
constexpr double kMaxTimeoutSeconds = 86'400;

std::optional<int> parsePid(const std::string& text) {
    // At most nine digits means at most 999999999, which fits an int, so std::stoi cannot throw.
    // Signs and spaces are refused here, and a zero such as "000" by the test below.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int pid = std::stoi(text);
    return pid > 0 ? std::optional(pid) : std::nullopt;
}

std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // stod stops at the first character it cannot use, so "2x" gives used 1 against a size of 2
    // and is refused. It also accepts "nan", which would pass both range tests because every
    // comparison with it is false; hence isfinite.
    if (used != text.size() || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > kMaxTimeoutSeconds)
        return std::nullopt;
    // Rounds up so that a tiny positive time never becomes zero: 0.0001 seconds is 0.1 ms and
    // gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000)));
}

// "POINTER" or "POINTER=VALUE"; the pointer is written without "=".
std::variant<ReplyCondition, std::string> parseCondition(const std::string& text) {
    // The first "=" separates, so the value may contain more of them. Without one, substr gets
    // npos and takes the whole text.
    const auto equals = text.find('=');
    const auto pointer = text.substr(0, equals);
    if (pointer.empty() || pointer.front() != '/')
        return "--until needs a JSON pointer into the reply, such as /taps/0/enabled, not \"" +
               text + "\"";
    // Without a value the reply must hold true at the pointer. The original text is kept along
    // with the parsed parts.
    ReplyCondition condition{json::json_pointer(), true, text};
    try {
        condition.pointer = json::json_pointer(pointer);
    } catch (const json::exception&) {
        return "--until " + text + ": \"" + pointer + "\" is not a JSON pointer";
    }
    if (equals != std::string::npos) {
        // With exceptions turned off, bad JSON comes back as a discarded value. An empty value, as
        // in "/a=", is refused this way, and so is a bare word: a string needs its JSON quotes.
        condition.expected = json::parse(text.substr(equals + 1), nullptr, false);
        if (condition.expected.is_discarded())
            return "--until " + text + ": \"" + text.substr(equals + 1) + "\" is not JSON";
    }
    return condition;
}

// `text` as lines of at most `width` characters (or one word), the first beginning with `first`,
// the others with `indent`.
std::string wrapped(std::string_view text, std::string_view indent, std::size_t width,
                    std::optional<std::string_view> first = std::nullopt) {
    // start is the length of the prefix, so line.size() > start means that the line already holds
    // a word. The prefix has to bring its own space at the end, since none is added before the
    // first word.
    std::string out, line(first.value_or(indent));
    std::size_t start = line.size();
    while (!text.empty()) {
        const auto space = text.find(' ');
        const auto word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        // The 1 stands for the space before the word. A line without a word is never broken, so a
        // word longer than the width gets a line to itself and the loop cannot produce empty
        // lines.
        if (line.size() > start && line.size() + 1 + word.size() > width) {
            out += line + '\n';
            line = indent;
            start = line.size();
        }
        if (line.size() > start) line += ' ';
        line += word;
    }
    return out + line + '\n';
}

}  // namespace

bool ReplyCondition::holdsFor(const json& reply) const {
    try {
        // A missing value never holds, not even for "=null", which needs a null that is present.
        // The comparison is by JSON type and value, so the string "true" does not equal true.
        return reply.contains(pointer) && reply.at(pointer) == expected;
    } catch (const json::exception&) {
        return false;  // an index into something that is not a list, say
    }
}

ClientCommandLine parseClientCommandLine(const std::vector<std::string>& arguments) {
    ClientRequest request;
    std::size_t next = 0;
    // The option's value, the argument after it.
    const auto value = [&]() -> std::optional<std::string> {
        // Moves past the option and its value together, and leaves next alone when there is no
        // value. The value is taken even if it starts with a dash, so "--pid --wait" is refused by
        // parsePid as a bad process id.
        if (next + 1 >= arguments.size()) return std::nullopt;
        next += 2;
        return arguments[next - 1];
    };
    // Ends at the first argument without a dash, so words after the command are never read as
    // options. Arguments are handled in order: a mistake before --help is reported, one after it
    // is not seen.
    while (next < arguments.size() && arguments[next].starts_with("-")) {
        const auto& option = arguments[next];
        if (option == "--help" || option == "-h") return ShowHelp{};
        if (option == "--version") return ShowVersion{};
        if (option == "--wait") {
            request.wait = true;
            ++next;
        } else if (option == "--pid") {
            const auto text = value();
            if (!text) return UsageMistake{"--pid needs a process id"};
            if (!(request.pid = parsePid(*text)))
                return UsageMistake{"--pid needs a process id (a number above 0), not \"" + *text +
                                    "\""};
        } else if (option == "--timeout") {
            const auto text = value();
            if (!text) return UsageMistake{"--timeout needs a number of seconds"};
            const auto timeout = parseSeconds(*text);
            if (!timeout)
                return UsageMistake{
                    "--timeout needs a number of seconds above 0 (at most 86400), "
                    "not \"" +
                    *text + "\""};
            request.timeout = *timeout;
        } else if (option == "--until") {
            const auto text = value();
            if (!text) return UsageMistake{"--until needs a JSON pointer, such as /taps/0/enabled"};
            auto condition = parseCondition(*text);
            if (auto* problem = std::get_if<std::string>(&condition)) return UsageMistake{*problem};
            request.conditions.push_back(std::get<ReplyCondition>(std::move(condition)));
            // Conditions only make sense when the request is repeated, so each of them also turns
            // on waiting.
            request.wait = true;
        } else {
            return UsageMistake{"unknown option \"" + option + "\""};
        }
    }
    if (next >= arguments.size())
        return UsageMistake{"no command given (pivora-session --help lists them)"};
    const auto& cmd = arguments[next++];
    // The shell may have split the members at spaces; joining them with one space gives the JSON
    // back, so "ref": and 1 become "ref": 1.
    std::string members;
    for (; next < arguments.size(); ++next)
        members += (members.empty() ? "" : " ") + arguments[next];
    // buildRequest reports bad input by throwing; its message becomes the usage mistake, like
    // those found above.
    try {
        request.request = buildRequest(cmd, members);
    } catch (const std::runtime_error& error) {
        return UsageMistake{error.what()};
    }
    return request;
}

std::string clientHelp(std::size_t width) {
    std::string help =
        "usage: pivora-session [--pid N] [--wait] [--until POINTER[=VALUE]]... [--timeout S]\n"
        "                      CMD [JSON members]\n"
        "       pivora-session --help | --version\n"
        "\n";
    help += wrapped(
        "Sends one request to a running application's headless session and prints the reply. The "
        "session directory is $PIVORA_SESSION_DIR, else ~/.pivora-session. The members are JSON, "
        "bare (\"ref\": 1, \"page\": 1) or as one object ({\"ref\": 1}).",
        "", width);
    help +=
        "\n"
        "options:\n";
    const std::pair<const char*, const char*> options[] = {
        {"--pid N", "the application with process id N, when several run in the directory"},
        {"--wait", "wait until an application answers"},
        {"--until POINTER[=VALUE]",
         "send the request again, every 50 ms, until the reply's value at the JSON pointer "
         "equals VALUE (JSON; default true), and print only that reply; may be given more than "
         "once; implies --wait"},
        {"--timeout S", "how long --wait and --until wait, in seconds (default 30)"},
        {"--help", "this text"},
        {"--version", "the version"},
    };
    // The option's name serves as the first line's prefix, so its description starts on the same
    // line and continues indented by six.
    for (const auto& [name, text] : options)
        help += wrapped(text, "      ", width, "  " + std::string(name) + "  ");
    help += "\n";
    help += wrapped(
        "exit status: 0 for an ok reply, 1 when the application answered an error, 2 for a usage "
        "mistake or when no application answered, 3 when an --until condition did not hold in "
        "time.",
        "", width);
    help += "\ncommands (CMD and its members, then what it does and answers):\n";
    // Goes through the platform's own command table, so a command added there appears in the help
    // without a change here.
    for (const auto& command : platform::kSessionCommands) {
        const auto name = "  " + std::string(command.name) + "  ";
        help += wrapped(command.members.empty() ? "(no members)" : command.members, "      ", width,
                        name);
        help += wrapped(command.effect, "      ", width);
    }
    help +=
        "\n"
        "examples:\n"
        "  pivora-session --until /hidManagerOpen --until /taps/0/enabled state\n"
        "  pivora-session hid.value '\"ref\": 1, \"page\": 1, \"usage\": 56, \"value\": -1'\n"
        "  pivora-session menu.click '\"path\": [\"Diagnostics\", \"Open log folder\"]'\n";
    return help;
}

}  // namespace pivora::tools
