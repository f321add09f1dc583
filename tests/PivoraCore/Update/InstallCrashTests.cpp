/*
 * Kills real install and restore processes with SIGKILL and checks what they leave on disk. SetUp
 * builds an old and a new bundle and takes a snapshot of both; in each round the old state is laid
 * out afresh, a probe process starts, the test kills it at a chosen or random moment, and
 * BundleInstaller::restoreIfNeeded then runs in the test process. Comparing whole tree snapshots
 * tells an intact bundle from a mixed one. The journal and the folder contents double as progress
 * signals, so leftovers of one round must be gone before the next begins.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "BundleFixture.hpp"
#include "PivoraCore/Update/BundleInstaller.hpp"
#include "PivoraCore/Update/InstallJournal.hpp"
#include "PivoraPlatform/Process.hpp"
#include "support/TemporaryDirectory.hpp"

namespace pivora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Installs run in a probe process that is killed with SIGKILL part-way; the next start's restore
// must then find either the whole old or the whole new bundle in place, and no open journal.
class InstallCrash : public ::testing::Test, protected test::InstallLayout {
  protected:
    void SetUp() override {
        // Enough files that every copy and removal takes a while to kill it in.
        test::makeBundle(pristine_, "1.0.0", 400);
        test::makeBundle(newApp, "1.1.0", 400);
        oldTree_ = test::snapshot(pristine_);
        newTree_ = test::snapshot(newApp);
    }

    // Clears the target's whole parent folder, not just the target, because a killed install can
    // leave its ".Pivora.app.new-" copy there. A leftover copy, backup or journal would make a
    // step look reached before the next install has done anything.
    void reset() {
        fs::remove_all(target.parent_path());
        fs::create_directories(target.parent_path());
        // Without copy_symlinks the copy would follow links and store what they point to, and the
        // tree would no longer equal oldTree_.
        fs::copy(pristine_, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove_all(stateDir / "backup");
        fs::remove(journalFile());
    }

    platform::ChildProcess start(const std::vector<std::string>& arguments) {
        std::error_code error;
        auto child = platform::ChildProcess::launch(INSTALL_PROBE, arguments, error);
        if (!child) throw std::system_error(error);
        return std::move(*child);
    }

    platform::ChildProcess startInstall() {
        return start({"install", newApp, target, "1.0.0", "1.1.0", stateDir});
    }

    // waitUntilExit with the present time as its deadline is a mere poll. The second wait matters
    // as much as the signal: the tree may be inspected only once the process can no longer write
    // to it.
    static void kill(platform::ChildProcess& child) {
        // Once reaped the pid is no longer ours to signal.
        if (!child.waitUntilExit(Clock::now())) ::kill(child.processIdentifier(), SIGKILL);
        ASSERT_TRUE(child.waitUntilExit(Clock::now() + 60s));
    }

    // How long one uninterrupted run takes, to spread the kills over it.
    Clock::duration timeOf(platform::ChildProcess child) {
        auto started = Clock::now();
        EXPECT_TRUE(child.waitUntilExit(started + 60s));
        return Clock::now() - started;
    }

    // Tells a missing journal (no value) from one that does not decode ("undecodable"), so a
    // half-written journal fails restoreAndCheck instead of passing as absent.
    std::optional<std::string> journalState() const {
        std::error_code error;
        if (!fs::exists(journalFile(), error)) return std::nullopt;
        auto journal = InstallJournal::decode(test::readFile(journalFile()));
        return journal ? journal->state : "undecodable";
    }

    // The child may not have made the folder yet. That sets the error code and counts as not
    // found, so the polling loop goes on.
    bool hasItemBeginning(const fs::path& folder, const std::string& prefix) const {
        std::error_code error;
        for (auto it = fs::directory_iterator(folder, error);
             !error && it != fs::directory_iterator(); it.increment(error))
            if (it->path().filename().string().starts_with(prefix)) return true;
        return false;
    }

    // An Info.plist that cannot be read counts as not having the version, so a moment without a
    // readable target also ends the wait for the old bundle to go.
    bool targetHasVersion(const std::string& version) const {
        try {
            return test::readFile(target / "Contents/Info.plist").find(version) !=
                   std::string::npos;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool targetIsNew() const { return targetHasVersion("1.1.0"); }

    void expectWholeOldOrNew(const char* when) {
        auto tree = test::snapshot(target);
        EXPECT_TRUE(tree == oldTree_ || tree == newTree_) << "a mixed or damaged bundle " << when;
    }

    // The swap is atomic, so the target is whole at every moment; then the next start's restore
    // must keep it so and close the journal.
    void restoreAndCheck() {
        // Checked before the restore as well, since a restore that repairs the damage would hide a
        // swap that was not atomic.
        expectWholeOldOrNew("when killed");
        BundleInstaller::restoreIfNeeded(stateDir);
        expectWholeOldOrNew("after the restore");
        auto state = journalState();
        EXPECT_TRUE(!state || *state == "done") << *state;
    }

    // Must lie outside the target's parent folder, which reset() deletes before it copies from
    // here.
    fs::path pristine_ = dir / "pristine/Pivora.app";
    test::TreeSnapshot oldTree_, newTree_;
};

TEST_F(InstallCrash, KilledAtEachStepTheTargetIsWholeOldOrWholeNew) {
    // A label for the failure message and a condition on the disk that becomes true once the
    // install has got that far.
    struct Step {
        const char* name;
        std::function<bool()> reached;
    };
    const Step steps[] = {
        {"copying the new bundle beside the target",
         [&] { return hasItemBeginning(target.parent_path(), ".Pivora.app.new-"); }},
        {"journal written", [&] { return journalState() == "swapping"; }},
        {"copying the backup", [&] { return hasItemBeginning(stateDir / "backup", "Pivora-"); }},
        {"target no longer the old bundle", [&] { return !targetHasVersion("1.0.0"); }},
        {"journal done", [&] { return journalState() == "done"; }},
    };
    for (const auto& step : steps) {
        // The kill lands slightly later than the condition it waits for, by a varying amount, so
        // repeating a step hits different points within it.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(step.name) + ", round " + std::to_string(round));
            reset();
            auto child = startInstall();
            // Polls without sleeping, so as not to miss a short-lived state. If the install ends
            // before the step is seen, the loop ends too and the round checks a finished install.
            while (!step.reached() && !child.waitUntilExit(Clock::now())) {
            }
            kill(child);
            restoreAndCheck();
        }
    }
}

TEST_F(InstallCrash, KilledAtRandomMomentsTheTargetIsWholeOldOrWholeNew) {
    reset();
    const auto full = timeOf(startInstall());
    ASSERT_TRUE(targetIsNew());
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Reaches a quarter beyond the measured time: if a full run takes 400 ms, the kills fall
    // between 0 and 500 ms, and the late ones find the install finished.
    std::uniform_int_distribution<long long> moment(0, (full + full / 4).count());
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 60; ++round) {
        reset();
        auto child = startInstall();
        std::this_thread::sleep_for(Clock::duration(moment(random)));
        kill(child);
        restoreAndCheck();
        (targetIsNew() ? sawNew : sawOld)++;
    }
    // Kills spread over the whole run land on both sides of the swap.
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(InstallCrash, AKilledRestoreLeavesTheDamageOrTheWholeBackupAndIsFinishedNextTime) {
    const auto backup = stateDir / "backup/Pivora-1.0.0.app";
    // Builds by hand what an install broken off in mid-swap could leave: a target without its
    // MacOS folder, a whole backup, and a journal still saying "swapping".
    auto prepare = [&] {
        reset();
        fs::remove_all(target / "Contents/MacOS");
        fs::create_directories(backup.parent_path());
        fs::copy(pristine_, backup, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        test::writeFile(journalFile(),
                        InstallJournal{"1.0.0", "1.1.0", target, backup, "swapping"}.encode());
    };
    prepare();
    const auto damaged = test::snapshot(target);
    // This uninterrupted restore gives the time to spread the kills over and proves that the
    // prepared damage can be repaired at all.
    const auto full = timeOf(start({"restore", stateDir}));
    ASSERT_EQ(test::snapshot(target), oldTree_);
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, (full + full / 4).count());
    for (int round = 0; round < 30; ++round) {
        prepare();
        auto child = start({"restore", stateDir});
        std::this_thread::sleep_for(Clock::duration(moment(random)));
        kill(child);
        auto tree = test::snapshot(target);
        // The restore must also replace the target in one step: a killed one leaves the damage
        // exactly as it was or the complete old bundle.
        EXPECT_TRUE(tree == damaged || tree == oldTree_) << "a partly restored bundle";
        // Running the restore again must work from either state, and it ends with the journal
        // removed rather than marked done.
        BundleInstaller::restoreIfNeeded(stateDir);
        EXPECT_EQ(test::snapshot(target), oldTree_);
        EXPECT_FALSE(fs::exists(journalFile()));
    }
}

}  // namespace
}  // namespace pivora
