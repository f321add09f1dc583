/*
 * These tests cover the queue file: a store is encoded to JSON, decoded again and compared as a
 * whole. Damaged variants are then made from the good document, and each must be refused entirely,
 * with no partly filled store coming back.
 */
#include <gtest/gtest.h>

#include "PivoraCore/Diagnostics/DiagStore.hpp"
#include "SampleReport.hpp"

namespace pivora {
namespace {

using nlohmann::json;

// Two entries that differ in code and state: the first has one attempt behind it and waits 60
// seconds after being queued, the second is untried. The fractions are sums of powers of two, so
// doubles hold them exactly.
DiagStore sampleStore() {
    DiagStore store;
    DiagReport report = test::sampleReport(DiagCode::hidOpenFailed, "x", 2);
    store.entries.push_back({report, 1'700'000'000.25, 1, 1'700'000'060.25});
    report.code = DiagCode::crash;
    store.entries.push_back({report, 1'700'000'100.5, 0, 1'700'000'100.5});
    store.lastSent = {{"crash|y", 1'699'999'000.125}};
    store.dayStart = 1'699'990'000.75;
    store.sentToday = 3;
    return store;
}

// The bar stays even when the detail is empty, giving "crash|".
TEST(DiagStore, FingerprintIsCodeBarDetail) {
    EXPECT_EQ(diagFingerprint(DiagCode::eventTapDisabled, "timeout"), "event_tap_disabled|timeout");
    EXPECT_EQ(diagFingerprint(DiagCode::crash, ""), "crash|");
}

TEST(DiagStore, QueueFileRoundTripKeepsTimesWithTheirFraction) {
    const DiagStore store = sampleStore();
    const auto bytes = encodeDiagStore(store);
    ASSERT_TRUE(bytes);
    const json document = json::parse(*bytes);
    // The file has exactly four members at the top: entries, lastSent, dayStart and sentToday.
    // Times are stored as floats and counters as integers, and the decoder insists on the latter.
    EXPECT_EQ(document.size(), 4u);
    EXPECT_TRUE(document["entries"][0]["enqueued"].is_number_float());
    EXPECT_TRUE(document["sentToday"].is_number_integer());
    EXPECT_EQ(decodeDiagStore(*bytes), store);
    EXPECT_EQ(decodeDiagStore(*encodeDiagStore(DiagStore{})), DiagStore{});
}

// One bad member anywhere condemns the file, even in the second of two entries.
TEST(DiagStore, DamagedQueueFilesAreRefusedWhole) {
    const json good = json::parse(*encodeDiagStore(sampleStore()));
    struct Case {
        const char* name;
        json document;
    };
    // Both helpers work on a copy, so good stays intact for the cases after them.
    auto without = [&](const char* member) {
        json changed = good;
        changed.erase(member);
        return changed;
    };
    // The pointer addresses a nested value, such as /entries/1/report/code. The key "crash|y"
    // needs no escaping there, since just "~" and "/" are special.
    auto with = [&](const json::json_pointer& where, json value) {
        json changed = good;
        changed[where] = std::move(value);
        return changed;
    };
    const Case cases[] = {
        {"no sentToday", without("sentToday")},
        {"no entries", without("entries")},
        {"no lastSent", without("lastSent")},
        {"no dayStart", without("dayStart")},
        {"unknown code in the second entry",
         with("/entries/1/report/code"_json_pointer, "disk_full")},
        {"entry without attempts",
         [&] {
             json changed = good;
             changed["entries"][0].erase("attempts");
             return changed;
         }()},
        {"attempts with a fraction", with("/entries/0/attempts"_json_pointer, 1.5)},
        {"nextTry as a date string", with("/entries/0/nextTry"_json_pointer, "2026-12-18")},
        {"entry that is not an object", with("/entries/0"_json_pointer, 5)},
        {"lastSent value as text", with("/lastSent/crash|y"_json_pointer, "soon")},
        {"entries as an object", with("/entries"_json_pointer, json::object())},
        {"sentToday with a fraction", with("/sentToday"_json_pointer, 2.5)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decodeDiagStore(c.document.dump())) << c.name;
    for (const char* bytes : {"", "{", "[]", "null", "{\"entries\":[]}", "\xFF\xFE"})
        EXPECT_FALSE(decodeDiagStore(bytes)) << bytes;
    // The std::string carries its length, so the NUL reaches the decoder as a real trailing byte
    // and must count as damage.
    EXPECT_FALSE(decodeDiagStore(good.dump() + '\0')) << "a NUL after the document";
}

}  // namespace
}  // namespace pivora
