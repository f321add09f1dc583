/*
 * Takes two monotonic readings around a 2 ms sleep and expects at least 2,000,000 ns between them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "PivoraCore/Support/Clock.hpp"

namespace pivora {
namespace {

TEST(Clock, MonotonicNsNeverGoesBackAndAdvances) {
    auto a = monotonicNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto b = monotonicNs();
    EXPECT_GT(a, 0u);
    EXPECT_GE(b - a, 2'000'000u);
}

}  // namespace
}  // namespace pivora
