/*
 * These tests move a settable clock past the center's limits and check both sides of each edge:
 * suppression after a send, the day cap, the queue cap, retry waits and expiry. The usual path is
 * to opt in, record a problem, answer the pending send by hand, wait for the center and then read
 * the saved queue file. An answer is handled on the center's queue, so waitIdle() has to come
 * before looking at its effects.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CenterFixture.hpp"

namespace pivora {
namespace {

using DiagnosticsCenterLimits = test::CenterFixture;

// Suppression ends at exactly 86400 seconds: 86399.5 is still held back, 86400 is sent. The
// occurrences in between aren't lost but are added to the next report's count.
TEST_F(DiagnosticsCenterLimits, ASentProblemIsSuppressedFor24HoursAndCountedMeanwhile) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::eventTapDisabled, "timeout");
    transport_->answer(true);
    center.waitIdle();
    // The clock hasn't moved since the record, so this is also the time stored for the successful
    // send.
    const double sentAt = clock();

    for (double later : {3600.0, 7200.0, 50'000.0, 86'399.5}) {
        setClock(sentAt + later);
        record(DiagCode::eventTapDisabled, "timeout");
        EXPECT_EQ(center.queuedCount(), 0) << later;
    }
    EXPECT_EQ(transport_->sendCount(), 1u);

    setClock(sentAt + 86'400);
    record(DiagCode::eventTapDisabled, "timeout");
    ASSERT_EQ(transport_->sendCount(), 2u);
    // The second send hasn't been answered yet, so its entry is still in the file.
    EXPECT_EQ(saved().entries.at(0).report.count, 5);  // 4 suppressed occurrences and this one
}

TEST_F(DiagnosticsCenterLimits, RepeatsOfAQueuedProblemMergeWithoutASend) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::hidOpenFailed, "dev 3");
    // The failure leaves the entry queued with one attempt and a wait of 60 seconds. The repeats
    // come 10 seconds in, so a merge must not bring the send forward.
    transport_->answer(false);
    center.waitIdle();
    const DiagEntry before = saved().entries.at(0);

    setClock(kStart + 10);
    record(DiagCode::hidOpenFailed, "dev 3");
    record(DiagCode::hidOpenFailed, "dev (3)");  // the same once sanitized
    record(DiagCode::hidOpenFailed, "dev 3");
    const DiagStore store = saved();
    ASSERT_EQ(store.entries.size(), 1u);
    // One original and three repeats make 4, while hour, attempts and next try stay those of the
    // first occurrence.
    EXPECT_EQ(store.entries[0].report.count, 4);
    EXPECT_EQ(store.entries[0].report.hour, before.report.hour);
    EXPECT_EQ(store.entries[0].attempts, 1);
    EXPECT_EQ(store.entries[0].nextTry, before.nextTry);
    EXPECT_EQ(transport_->sendCount(), 1u);
}

TEST_F(DiagnosticsCenterLimits, TheDayCapCountsSentAndQueuedInA86400SecondWindow) {
    writeQueue(DiagStore{{}, {}, kStart, 9});
    auto& center = makeCenter(nullptr);
    optIn();
    setClock(kStart + 10);
    record(DiagCode::crash, "first");
    EXPECT_EQ(center.queuedCount(), 1);  // 9 sent + 0 queued < 10

    // With 9 sent and 1 queued the sum is 10, so the second problem is refused. At exactly 86400
    // seconds the old window still applies; unlike suppression, it takes a moment more to end.
    for (double at : {20.0, 86'400.0}) {
        setClock(kStart + at);
        record(DiagCode::crash, "second");
        EXPECT_EQ(center.queuedCount(), 1) << at;
    }
    setClock(kStart + 86'400.5);
    record(DiagCode::crash, "second");
    EXPECT_EQ(center.queuedCount(), 2);
    // The new window starts at the record that opened it, not at a multiple of 86400, and the sent
    // counter returns to 0. Then 0 sent + 1 queued leaves room.
    EXPECT_EQ(saved().dayStart, kStart + 86'400.5);
    EXPECT_EQ(saved().sentToday, 0);
}

TEST_F(DiagnosticsCenterLimits, TheQueueCapDropsNewProblems) {
    auto& center = makeCenter(nullptr);
    // The day cap is raised out of the way so that the queue cap of 2 decides. Older entries win:
    // "a" and "b" stay, "c" and "d" are dropped.
    center.limits().maxPerDay = 100;
    center.limits().maxQueued = 2;
    optIn();
    for (const char* detail : {"a", "b", "c", "d"})
        record(DiagCode::crash, detail);
    const DiagStore store = saved();
    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries[1].report.detail, "b");
}

// The waits grow over four steps and then stay at 7200 seconds. The send made at the end of one
// round is the one answered at the start of the next.
TEST_F(DiagnosticsCenterLimits, FailedSendsBackOffFromTheMomentTheFailureCameBack) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::updateDownloadFailed, "offline");
    std::int64_t attempts = 0;
    for (double wait : {60.0, 300.0, 1800.0, 7200.0, 7200.0}) {
        // Moving the clock between send and answer tells the two possible starting points apart: a
        // wait counted from the send would come out 2.5 seconds short.
        setClock(clock() + 2.5);  // the answer comes back a little later
        transport_->answer(false);
        center.waitIdle();
        const DiagEntry stored = saved().entries.at(0);
        EXPECT_EQ(stored.attempts, ++attempts);
        EXPECT_EQ(stored.nextTry, clock() + wait);

        const auto sends = transport_->sendCount();
        setClock(stored.nextTry - 0.5);
        center.flushAndWait();
        EXPECT_EQ(transport_->sendCount(), sends) << "sent before its time after " << wait;
        setClock(stored.nextTry);
        center.flushAndWait();
        EXPECT_EQ(transport_->sendCount(), sends + 1) << "not sent at its time after " << wait;
    }
}

// Seven days are 604800 seconds. An entry of exactly that age is still sent, and one half a second
// older is dropped without a send.
TEST_F(DiagnosticsCenterLimits, EntriesOlderThanSevenDaysAreDroppedUnsent) {
    const double now = kStart + 1'000'000;
    writeQueue(DiagStore{{entry(DiagCode::crash, "too old", now - 604'800.5),
                          entry(DiagCode::crash, "just in time", now - 604'800)},
                         {},
                         0,
                         0});
    auto& center = makeCenter();
    optIn();
    setClock(now);
    center.flushAndWait();
    ASSERT_EQ(transport_->sendCount(), 1u);
    EXPECT_NE(transport_->bodies()[0].find("just in time"), std::string::npos);
    transport_->answer(true);
    center.waitIdle();
    EXPECT_TRUE(saved().entries.empty());
}

TEST_F(DiagnosticsCenterLimits, ASuccessStartsTheNextSendAndAFailureWaits) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::crash, "one");
    record(DiagCode::crash, "two");
    EXPECT_EQ(transport_->sendCount(), 1u);  // one send at a time
    transport_->answer(true);
    center.waitIdle();
    ASSERT_EQ(transport_->sendCount(), 2u);
    EXPECT_NE(transport_->bodies()[1].find("two"), std::string::npos);
    transport_->answer(true);
    center.waitIdle();

    record(DiagCode::hidOpenFailed, "three");
    record(DiagCode::hidOpenFailed, "four");
    // The failure of "three" doesn't start "four", unlike the success above. The next flush passes
    // over "three", which is waiting, and sends "four".
    transport_->answer(false);
    center.waitIdle();
    EXPECT_EQ(transport_->sendCount(), 3u);
    center.flushAndWait();
    ASSERT_EQ(transport_->sendCount(), 4u);
    EXPECT_NE(transport_->bodies()[3].find("four"), std::string::npos);
}

TEST_F(DiagnosticsCenterLimits, WithoutATransportReportsAreQueuedButNeverSent) {
    auto& center = makeCenter(nullptr);
    optIn();
    record(DiagCode::crash, "kept");
    center.flushAndWait();
    EXPECT_EQ(center.queuedCount(), 1);
}

// At the largest 64-bit value one more attempt would overflow, so the counter stays there and the
// longest wait applies. The negative counter goes from -5 to -4 and gets the first wait of 60
// seconds, not an index below the table.
TEST_F(DiagnosticsCenterLimits, EditedCountersAtTheirLimitsDoNotOverflow) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    DiagEntry stuck = entry(DiagCode::crash, "stuck", kStart);
    stuck.attempts = kMax;
    DiagEntry negative = entry(DiagCode::hidOpenFailed, "negative", kStart);
    negative.attempts = -5;
    writeQueue(DiagStore{{stuck, negative}, {}, kStart, kMax});
    auto& center = makeCenter();
    optIn();

    record(DiagCode::updateCheckFailed, "capped");  // sentToday + queued is past any cap
    EXPECT_EQ(transport_->sendCount(), 0u);
    // The first round fails "stuck" and puts its next try in the future, so the second round
    // reaches "negative".
    for (int send = 0; send < 2; ++send) {
        center.flushAndWait();
        transport_->answer(false);
        center.waitIdle();
    }
    const DiagStore store = saved();
    ASSERT_EQ(store.entries.size(), 2u);
    EXPECT_EQ(store.entries[0].attempts, kMax);
    EXPECT_EQ(store.entries[0].nextTry, kStart + 7200);
    EXPECT_EQ(store.entries[1].attempts, -4);
    EXPECT_EQ(store.entries[1].nextTry, kStart + 60);
}

}  // namespace
}  // namespace pivora
