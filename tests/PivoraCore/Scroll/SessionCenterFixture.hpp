// A headless session in a temporary home, with a problem-report center of the test's own (its log
// shows what was recorded) and a monotonic clock the test moves by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/CenterFixture.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Support/Clock.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::test {

class SessionCenterTest : public platform::SessionTest {
  protected:
    static constexpr std::uint64_t kMs = 1'000'000;

    // Every problem recorded so far, as the center logged it.
    std::vector<std::string> problems() {
        center.waitIdle();
        return logMessages(log);
    }
    // One request to the session, which must succeed.
    nlohmann::json ok(const nlohmann::json& request) {
        auto reply = perform(request);
        EXPECT_EQ(reply["ok"], true) << request << " -> " << reply;
        return reply;
    }

    platform::UserDefaults defaults{home / "defaults.json"};
    AppLog log{(home / "logs").string(), 1 << 22, 2};
    DiagnosticsCenter center{(home / "diag-queue.json").string(), nullptr, defaults, log, "1.0.0"};
    std::uint64_t now = 1'000'000 * kMs;
    TimeSource clock = [this] { return now; };
};

}  // namespace pivora::test
