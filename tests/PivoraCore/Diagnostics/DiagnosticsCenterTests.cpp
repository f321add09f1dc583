/*
 * These tests follow a problem through the diagnostics center: it is sanitized and logged, and
 * with the user's consent also queued, saved, sent and remembered as sent. They also cover what
 * happens around that path, such as opting out during a send, starting from an old or damaged
 * queue file, and a file that can't be written. Work runs on the center's own queue, so results
 * are read after waiting for it. The transport stands in for the server, and its answers are given
 * by the test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "CenterFixture.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/OperatingSystem.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using DiagnosticsCenterTest = test::CenterFixture;

// Logging doesn't depend on consent, but the queue file and the transport do. The log holds the
// sanitized text: quotes, parentheses and the line break are gone from the last message. A
// disabled event tap is a warning, the other three are errors.
TEST_F(DiagnosticsCenterTest, WithoutOptInProblemsAreOnlyLogged) {
    auto& center = makeCenter();
    center.record(DiagCode::hidOpenFailed, "x");
    center.record(DiagCode::eventTapDisabled, "timeout");
    center.record(DiagCode::crash, "");
    center.record(DiagCode::updateCheckFailed, "got \"500\" (retry)\n");
    center.waitIdle();
    EXPECT_EQ(logMessages(), (std::vector<std::string>{
                                 "ERROR hid_open_failed x",
                                 "WARN event_tap_disabled timeout",
                                 "ERROR crash ",
                                 "ERROR update_check_failed got 500 retry",
                             }));
    EXPECT_FALSE(fs::exists(queueFile()));
    EXPECT_EQ(transport_->sendCount(), 0u);
    EXPECT_FALSE(center.isOptedIn());
}

TEST_F(DiagnosticsCenterTest, ReportsCarryTheInstallationAndAreSentOnce) {
    // No answer() call follows in this test; the transport built with true has to report success
    // by itself.
    auto& center = makeCenter(std::make_shared<test::ScriptedTransport>(true));
    optIn();
    // Moving off the start time proves that the stored times come from the clock at the time of
    // the record.
    setClock(kStart + 1234.5);
    record(DiagCode::updateCheckFailed, "server said no");
    EXPECT_EQ(center.osVersion(), std::to_string(platform::operatingSystemVersion().major) + "." +
                                      std::to_string(platform::operatingSystemVersion().minor));
    EXPECT_EQ(center.queuedCount(), 0);
    const DiagStore store = saved();
    // A successful send removes the entry and leaves its fingerprint with the time, which later
    // suppresses repeats.
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(
        store.lastSent,
        (std::map<std::string, double>{{"update_check_failed|server said no", kStart + 1234.5}}));
    EXPECT_EQ(store.sentToday, 1);
    EXPECT_EQ(store.dayStart, kStart + 1234.5);
}

TEST_F(DiagnosticsCenterTest, TheBodyIsTheCompactReport) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::updateCheckFailed, "server said no");
    ASSERT_EQ(transport_->sendCount(), 1u);
    const json body = json::parse(transport_->bodies()[0]);
    EXPECT_EQ(body, (json{{"schema", 1},
                          {"app", "pivora"},
                          {"version", "1.2.0"},
                          {"os", center.osVersion()},
                          {"arch", "x86_64"},
                          {"code", "update_check_failed"},
                          {"detail", "server said no"},
                          {"count", 1},
                          {"hour", "2023-11-14T22:00:00Z"}}));
    // The first comparison ignores layout, this one doesn't. dump() without arguments writes no
    // whitespace and nlohmann::json sorts its keys, so the bytes sent must have the same form.
    EXPECT_EQ(transport_->bodies()[0], body.dump());
}

TEST_F(DiagnosticsCenterTest, VersionDefaultsToTheBundlesOr000) {
    // Built directly, because the version argument has to be left out to get its default.
    DiagnosticsCenter center(queueFile().string(), nullptr, defaults_, log_);
    EXPECT_EQ(center.version(),
              platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("0.0.0"));
    EXPECT_EQ(DiagnosticsCenter::defaultQueuePath(),
              (home_ / "Library/Application Support/Pivora/diag-queue.json").string());
    EXPECT_STREQ(DiagnosticsCenter::optInKey, "diagnosticReportingEnabled");
}

TEST_F(DiagnosticsCenterTest, OptingOutDuringASendClearsTheQueueAndTheAnswerChangesNothing) {
    auto& center = makeCenter();
    optIn();
    record(DiagCode::crash, "boom");
    ASSERT_EQ(transport_->sendCount(), 1u);
    // The opt-out is queued while the send is still open, and the answer arrives after it. If that
    // success counted, lastSent would hold the crash and sentToday would be 1; both must stay
    // empty.
    center.setOptIn(false);
    transport_->answer(true);  // its block runs after the clearing block
    center.waitIdle();
    const DiagStore store = saved();
    EXPECT_TRUE(store.entries.empty());
    EXPECT_TRUE(store.lastSent.empty());
    EXPECT_EQ(store.sentToday, 0);
    EXPECT_FALSE(center.isOptedIn());

    center.setOptIn(true);
    center.waitIdle();
    EXPECT_TRUE(center.isOptedIn());
    // Opting in again finds an empty queue, so the count still shows just the send from before.
    EXPECT_EQ(transport_->sendCount(), 1u);
    const auto messages = logMessages();
    EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
              (std::vector<std::string>{"INFO diagnostic reporting disabled",
                                        "INFO diagnostic reporting enabled"}));
}

TEST_F(DiagnosticsCenterTest, ADamagedQueueFileIsSetAsideAndReplacedByTheNextSave) {
    const std::string good =
        *encodeDiagStore(DiagStore{{entry(DiagCode::crash, "a", kStart)}, {}, 0, 0});
    json unknownCode = json::parse(good);
    unknownCode["entries"][0]["report"]["code"] = "disk_full";
    json noSentToday = json::parse(good);
    noSentToday.erase("sentToday");
    for (const std::string& damaged :
         {unknownCode.dump(), noSentToday.dump(), std::string("{\"entr")}) {
        test::writeFile(queueFile(), damaged);
        // Removes the copy set aside in the previous round; otherwise the last check could pass on
        // an old file.
        fs::remove(queueFile().string() + ".damaged");
        // A new center is needed in each round, since it is the one that reads the file just
        // planted.
        auto& center = makeCenter(nullptr);
        optIn();
        EXPECT_EQ(center.queuedCount(), 0) << damaged;
        EXPECT_EQ(test::readFile(queueFile()), damaged);  // untouched until a save
        // The first save moves the damaged file aside and writes a fresh queue, so afterwards both
        // exist: the new entry in one, the old bytes unchanged in the other.
        record(DiagCode::hidOpenFailed, "new");
        ASSERT_EQ(saved().entries.size(), 1u);
        EXPECT_EQ(saved().entries[0].report.detail, "new");
        EXPECT_EQ(test::readFile(queueFile().string() + ".damaged"), damaged);
    }
}

// Reading alone creates nothing: the queue is empty, the pending list is "[]" and there is still
// no file.
TEST_F(DiagnosticsCenterTest, AMissingQueueFileIsAnEmptyQueue) {
    auto& center = makeCenter(nullptr);
    optIn();
    EXPECT_EQ(center.queuedCount(), 0);
    EXPECT_EQ(json::parse(center.pendingJSON()), json::array());
    EXPECT_FALSE(fs::exists(queueFile()));
}

// The repeat merges with the stored entry, but the count covers occurrences this center has seen
// itself. The stored 7 therefore becomes 1, not 8.
TEST_F(DiagnosticsCenterTest, AfterARelaunchARepeatOfAQueuedReportCountsFromOne) {
    writeQueue(DiagStore{{entry(DiagCode::crash, "boom", kStart, 7)}, {}, kStart, 0});
    auto& center = makeCenter(nullptr);
    optIn();
    record(DiagCode::crash, "boom");
    ASSERT_EQ(center.queuedCount(), 1);
    EXPECT_EQ(saved().entries[0].report.count, 1);
}

TEST_F(DiagnosticsCenterTest, PendingJsonListsOnlyTheReportsWithSortedKeys) {
    writeQueue(DiagStore{
        {entry(DiagCode::crash, "a", kStart), entry(DiagCode::hidOpenFailed, "b", kStart)},
        {},
        kStart,
        0});
    auto& center = makeCenter(nullptr);
    const std::string pending = center.pendingJSON();  // shown whether opted in or not
    const json reports = json::parse(pending);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], entry(DiagCode::crash, "a", kStart).report.toJson());
    EXPECT_EQ(reports[1]["code"], "hid_open_failed");
    // A line break shows that this text is laid out for reading, unlike the compact body that is
    // sent.
    EXPECT_NE(pending.find('\n'), std::string::npos);
    // Starting at 0 works because the text opens with the array's bracket, so even the first key
    // lies further on. find() returns the first match, so the order is checked within the first
    // report.
    std::size_t last = 0;
    for (const char* key : {"\"app\"", "\"arch\"", "\"code\"", "\"count\"", "\"detail\"",
                            "\"hour\"", "\"os\"", "\"schema\"", "\"version\""}) {
        const auto at = pending.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    // Queue bookkeeping such as the enqueue time stays out of the list.
    EXPECT_EQ(pending.find("enqueued"), std::string::npos);
}

TEST_F(DiagnosticsCenterTest, AnUnwritableSupportDirectoryKeepsTheQueueInMemory) {
    // With a regular file in the directory's place no save can succeed. Queuing, and the failed
    // send after it, must go on in memory, and the file must not be replaced.
    test::writeFile(home_ / "support", "not a directory");
    auto& center = makeCenter();
    optIn();
    record(DiagCode::crash, "a");
    record(DiagCode::crash, "b");
    EXPECT_EQ(center.queuedCount(), 2);
    transport_->answer(false);
    center.waitIdle();
    EXPECT_EQ(center.queuedCount(), 2);
    EXPECT_TRUE(fs::is_regular_file(home_ / "support"));
}

// A directory isn't treated as a damaged file: it is neither renamed nor replaced, and the new
// record is kept in memory.
TEST_F(DiagnosticsCenterTest, AQueueFileThatIsADirectoryIsLeftAlone) {
    fs::create_directories(queueFile());
    auto& center = makeCenter(nullptr);
    optIn();
    EXPECT_EQ(center.queuedCount(), 0);
    record(DiagCode::crash, "a");
    EXPECT_EQ(center.queuedCount(), 1);
    EXPECT_TRUE(fs::is_directory(queueFile()));
    EXPECT_FALSE(fs::exists(queueFile().string() + ".damaged"));
}

TEST_F(DiagnosticsCenterTest, AReportThatCannotBeEncodedIsDroppedAtItsTurn) {
    // The version goes into each report, so an invalid byte there makes encoding fail. The entry
    // is removed when its turn comes and never reaches the transport; left in place, it could
    // never be sent.
    auto& center = makeCenter(transport_, "1.\xFF");
    optIn();
    record(DiagCode::crash, "a");
    EXPECT_EQ(center.queuedCount(), 0);
    EXPECT_EQ(transport_->sendCount(), 0u);
}

// Comparing addresses proves that both calls give the same object, not two equal ones.
TEST_F(DiagnosticsCenterTest, SharedCenterIsOneInstance) {
    EXPECT_EQ(&DiagnosticsCenter::shared(), &DiagnosticsCenter::shared());
    EXPECT_EQ(DiagnosticsCenter::shared().queueFile(), DiagnosticsCenter::defaultQueuePath());
}

}  // namespace
}  // namespace pivora
