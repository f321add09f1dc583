// pivora-session [options] CMD [JSON members]: sends one request to a running application's
// headless session and prints its reply; `pivora-session --help` lists the options, the exit
// statuses and every command.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <variant>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "pivora-session/ClientCommandLine.hpp"
#include "pivora-session/SessionClient.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using pivora::tools::ClientRequest;

// The exit statuses: a reply whose ok is true, any other reply, no reply or a usage mistake, and
// conditions still unmet at the deadline.
constexpr int kAnswered = 0, kAnsweredError = 1, kNoAnswer = 2, kConditionUnmet = 3;
constexpr auto kPollInterval = std::chrono::milliseconds(50);

int fail(const std::string& problem) {
    std::fprintf(stderr, "pivora-session: %s\n", problem.c_str());
    return kNoAnswer;
}

// Adding 1000 and dropping the first digit keeps leading zeros in the fraction: 1050 ms gives "1"
// and "1050" without its 1, so "1.050 s", while 30000 ms gives "30 s".
std::string seconds(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    return std::to_string(count / 1000) +
           (count % 1000 ? "." + std::to_string(1000 + count % 1000).substr(1) : "") + " s";
}

// The first condition the reply does not meet, or null when it meets them all.
const pivora::tools::ReplyCondition* unmet(const ClientRequest& client,
                                           const nlohmann::json& reply) {
    for (const auto& condition : client.conditions)
        if (!condition.holdsFor(reply)) return &condition;
    return nullptr;
}

// Each pass chooses the socket and connects afresh, so an application that starts, or is replaced,
// during the wait is found. The same request is sent again on each pass until the conditions hold,
// so its effects in the application may repeat.
int ask(const ClientRequest& client) {
    const auto directory = pivora::platform::HeadlessSession::directory();
    const auto deadline = Clock::now() + client.timeout;
    // dump() without an indent yields a single line and escapes line feeds inside strings, as the
    // line protocol needs.
    const auto line = client.request.dump();
    std::string lastReply;
    for (;;) {
        try {
            pivora::tools::ControlConnection connection(
                pivora::tools::chooseSocket(directory, client.pid));
            lastReply = connection.request(line);
            const auto reply = nlohmann::json::parse(lastReply, nullptr, false);
            // With no conditions nothing is unmet, so the first reply is printed and ends the
            // loop.
            if (!unmet(client, reply)) {
                std::printf("%s\n", lastReply.c_str());
                // is_object() comes first because value() throws on anything else, including a
                // reply that did not parse.
                return reply.is_object() && reply.value("ok", false) == true ? kAnswered
                                                                             : kAnsweredError;
            }
            // Tested after the attempt, so even a zero timeout asks once.
            if (Clock::now() >= deadline) {
                std::printf("%s\n", lastReply.c_str());
                std::fprintf(stderr, "pivora-session: after %s, --until %s still does not hold\n",
                             seconds(client.timeout).c_str(), unmet(client, reply)->text.c_str());
                return kConditionUnmet;
            }
        } catch (const pivora::tools::NoApplication& error) {
            // Only this exception is retried, and only when waiting was requested; the handler
            // below ends the run for other failures. It must stay first, since NoApplication is
            // also a std::exception.
            if (!client.wait) return fail(error.what());
            if (Clock::now() >= deadline)
                return fail(std::string(error.what()) + " (waited " + seconds(client.timeout) +
                            ")");
        } catch (const std::exception& error) {
            return fail(error.what());
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace

int main(int argc, char** argv) try {
    const auto commandLine = pivora::tools::parseClientCommandLine({argv + 1, argv + argc});
    if (std::holds_alternative<pivora::tools::ShowHelp>(commandLine)) {
        std::fputs(pivora::tools::clientHelp().c_str(), stdout);
        return 0;
    }
    if (std::holds_alternative<pivora::tools::ShowVersion>(commandLine)) {
        std::printf("pivora-session %s\n", PIVORA_VERSION);
        return 0;
    }
    if (const auto* mistake = std::get_if<pivora::tools::UsageMistake>(&commandLine))
        return fail(mistake->problem + " (pivora-session --help shows the usage)");
    // The other three alternatives have returned by now, so the variant holds a ClientRequest.
    return ask(std::get<ClientRequest>(commandLine));
} catch (const std::exception& error) {
    return fail(error.what());
}
