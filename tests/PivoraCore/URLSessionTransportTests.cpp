/*
 * Checks which endpoint strings yield a transport and what a refused connection reports. Creation
 * is judged by the returned pointer, delivery by the callback's answer.
 */
#include <gtest/gtest.h>

#include <future>

#include "PivoraCore/DiagnosticsCenter.hpp"
#include "PivoraCore/URLSessionTransport.hpp"

namespace pivora {
namespace {

TEST(URLSessionTransport, OnlyLowerCaseHttpsUrlsMakeATransport) {
    struct Case {
        const char* endpoint;
        bool made;
    };
    const Case cases[] = {
        {"https://diag.example.com/diag/v1/report", true},
        {"https://127.0.0.1:8443/diag/v1/report", true},
        {"http://diag.example.com/diag/v1/report", false},
        {"HTTPS://diag.example.com/diag/v1/report", false},
        {"Https://diag.example.com/diag/v1/report", false},
        {"", false},
        {"https://", false},
        {"https://exa mple.com/diag/v1/report", false},
        {"diag.example.com/diag/v1/report", false},
    };
    for (const auto& c : cases) {
        auto transport = URLSessionTransport::make(c.endpoint);
        EXPECT_EQ(transport != nullptr, c.made) << c.endpoint;
        if (transport) {
            EXPECT_EQ(transport->url(), c.endpoint);
        }
    }
    // The built-in endpoint has to pass the same check.
    EXPECT_TRUE(URLSessionTransport::make(DiagnosticsCenter::defaultEndpoint));
}

TEST(URLSessionTransport, AClosedPortIsRefusedAtOnce) {
    auto transport = URLSessionTransport::make("https://127.0.0.1:1/diag/v1/report");
    ASSERT_TRUE(transport);
    // get() blocks until the callback fulfils the promise, which keeps the captured local alive
    // for it; without an answer the test would hang.
    std::promise<bool> answer;
    transport->send("{}", [&](bool accepted) { answer.set_value(accepted); });
    EXPECT_FALSE(answer.get_future().get());
}

}  // namespace
}  // namespace pivora
