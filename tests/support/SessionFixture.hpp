// A headless session of its own for each test: HOME and the session directory in a temporary
// directory, the session started on the main run loop and ended afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora::platform {

class SessionTest : public ::testing::Test {
  protected:
    explicit SessionTest(bool manualClock = false) {
        env.set("HOME", home.path().string());
        env.set("PIVORA_SESSION_DIR", (home / "session").string());
        if (manualClock) RunLoop::main().useManualClock(true);
        session = &HeadlessSession::start();
    }
    ~SessionTest() override {
        HeadlessSession::end();
        RunLoop::main().runUntilIdle();  // blocks the session posted must find it gone
        RunLoop::main().useManualClock(false);
    }

    nlohmann::json perform(const nlohmann::json& request) { return session->perform(request); }
    // Grants or withdraws the two permissions as the user would in the settings.
    void permit(bool accessibility, bool inputMonitoring) {
        auto reply = perform({{"cmd", "system"},
                              {"accessibility", accessibility},
                              {"inputMonitoring", inputMonitoring}});
        ASSERT_EQ(reply["ok"], true) << reply;
    }

    // Runs `client` on a thread of its own while the main run loop serves the session, as a
    // separate process would. Rethrows what the client threw.
    void whileServing(const std::function<void()>& client) {
        std::atomic<bool> done{false};
        std::exception_ptr failure;
        std::thread thread([&] {
            try {
                client();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        if (!RunLoop::main().runUntil([&] { return done.load(); }, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the client did not finish";
            HeadlessSession::end();  // closes its connections, so the client returns
        }
        thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    test::TemporaryDirectory home;
    test::ScopedEnvironment env;
    HeadlessSession* session = nullptr;
};

}  // namespace pivora::platform
