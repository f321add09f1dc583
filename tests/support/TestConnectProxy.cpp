/*
 * Runs the proxy script as a child process and reads back what it logged. The script gets a
 * private state directory, where its port file and request log appear; each query parses the log
 * again, so it reflects the requests logged up to that call.
 */
#include "support/TestConnectProxy.hpp"

namespace pivora::test {

TestConnectProxy::TestConnectProxy() {
    process_ = std::make_unique<ServerProcess>(
        PIVORA_TEST_PYTHON3,
        std::vector<std::string>{PIVORA_TEST_SERVERS_DIR "/connect_proxy.py", "--state-dir",
                                 state_.path().string()},
        state_ / "server.log");
    port_ = process_->waitForPortFile(state_ / "port");
}

TestConnectProxy::~TestConnectProxy() = default;

std::string TestConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> TestConnectProxy::requests() const {
    std::vector<RecordedRequest> requests;
    for (const auto& entry : readJsonLines(state_ / "requests.jsonl"))
        requests.push_back(recordedRequestFromJson(entry));
    return requests;
}

std::vector<std::string> TestConnectProxy::connectTargets() const {
    std::vector<std::string> targets;
    // requests() also returns refused plain requests, which must not count as tunnels.
    for (const auto& request : requests())
        if (request.method == "CONNECT") targets.push_back(request.target);
    return targets;
}

}  // namespace pivora::test
