/*
 * Runs posted blocks and timers on one asio io_context. Posted blocks go straight to the context,
 * while timers wait in a map sorted by deadline, and a single steady_timer is armed for the
 * earliest of them. One mutex guards that schedule and the clock state, and it is released before
 * a timer's block runs, so a block may schedule or invalidate timers itself. Under the manual
 * clock no asio wait is armed; runUntilIdle() and advance() fire what is due instead. A Timer is a
 * handle that shares its Entry with the schedule.
 */
#include "PivoraPlatform/RunLoop.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <asio.hpp>

#include "PivoraPlatform/SaturatingTime.hpp"
#include "PivoraPlatform/linux/RunLoopAccess.hpp"
#include "PivoraPlatform/linux/TimerEntry.hpp"

namespace pivora::platform {

using Entry = Timer::Entry;
using Clock = RunLoop::Clock;

struct RunLoop::Impl {
    asio::io_context io;
    asio::steady_timer wake{io};

    mutable std::mutex mutex;  // guards everything below
    // The key repeats the entry's deadline and sequence, and remove() rebuilds it from those two
    // fields. They may therefore change only while the entry is out of the map, as in takeDue().
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Entry>> schedule;
    std::uint64_t nextSequence = 0;
    bool manual = false;
    Clock::time_point manualNow;
    std::thread::id loopThread;

    Clock::time_point nowLocked() const { return manual ? manualNow : Clock::now(); }

    void add(const std::shared_ptr<Entry>& entry) {
        {
            std::lock_guard lock(mutex);
            entry->sequence = nextSequence++;
            schedule.emplace(std::make_pair(entry->deadline, entry->sequence), entry);
        }
        // asio timers must not be used from several threads at once, so the wait is re-armed by a
        // handler on the loop instead of by the calling thread.
        asio::post(io, [this] { rearm(); });
    }

    // Harmless for an entry that has already fired or been removed: sequence numbers are not
    // reused, so the erase then finds nothing.
    void remove(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex);
        entry->valid = false;
        schedule.erase(std::make_pair(entry->deadline, entry->sequence));
    }

    // Takes the earliest entry due at `now`, rescheduling it first when it repeats, so that the
    // block may invalidate it. Returns null when nothing is due.
    std::shared_ptr<Entry> takeDue(Clock::time_point now) {
        std::lock_guard lock(mutex);
        if (schedule.empty() || schedule.begin()->first.first > now) return nullptr;
        auto entry = schedule.begin()->second;
        schedule.erase(schedule.begin());
        // A repeating entry with no positive interval would stay due forever, so it fires once
        // like a one-shot timer.
        if (entry->repeats && entry->interval.count() > 0) {
            // With deadline 10, interval 5 and now 23, next goes through 15 and 20 to 25, so the
            // missed periods yield a single call.
            auto next = saturatingAdd(entry->deadline, entry->interval);
            // A late loop fires once and then keeps the original cadence.
            while (next <= now)
                next = saturatingAdd(next, entry->interval);
            entry->deadline = next;
            entry->sequence = nextSequence++;
            schedule.emplace(std::make_pair(entry->deadline, entry->sequence), entry);
        } else {
            entry->valid = false;
        }
        return entry;
    }

    std::size_t fireDue(Clock::time_point now) {
        std::size_t fired = 0;
        while (auto entry = takeDue(now)) {
            auto block = entry->block;  // the block may destroy its own timer handle
            if (block) block();
            ++fired;
        }
        return fired;
    }

    std::optional<Clock::time_point> earliest() const {
        std::lock_guard lock(mutex);
        if (schedule.empty()) return std::nullopt;
        return schedule.begin()->first.first;
    }

    // Real clock only: one asio wait for the earliest deadline.
    void rearm() {
        // The flag is copied in its own scope because earliest() locks the same non-recursive
        // mutex.
        bool isManual;
        {
            std::lock_guard lock(mutex);
            isManual = manual;
        }
        auto first = earliest();
        if (isManual || !first) {
            wake.cancel();
            return;
        }
        // Setting a new expiry cancels a pending wait, whose handler then gets an error and
        // returns without firing anything.
        wake.expires_at(*first);
        wake.async_wait([this](const asio::error_code& error) {
            if (error) return;
            fireDue(Clock::now());
            rearm();
        });
    }

    void enter() {
        std::lock_guard lock(mutex);
        loopThread = std::this_thread::get_id();
        // A stopped context runs no handlers until it is restarted, so a stop() made before entry
        // does not carry over.
        if (io.stopped()) io.restart();
    }
};

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();  // never destroyed: blocks may be posted during exit
    return *loop;
}

RunLoop::RunLoop() : impl_(std::make_unique<Impl>()) {}
RunLoop::~RunLoop() = default;

void RunLoop::post(Block block) {
    asio::post(impl_->io, std::move(block));
}

// Shares the timers' schedule, so advance() reaches these blocks too. No handle is returned, so
// the caller cannot cancel one.
void RunLoop::postAfter(std::chrono::nanoseconds delay, Block block) {
    auto entry = std::make_shared<Entry>();
    entry->deadline = saturatingAdd(now(), delay);
    entry->block = std::move(block);
    impl_->add(entry);
}

void RunLoop::run() {
    impl_->enter();
    // Without the guard, run() would return as soon as no handler or wait was left; with it, the
    // loop stays until stop().
    auto guard = asio::make_work_guard(impl_->io);
    impl_->rearm();
    impl_->io.run();
}

void RunLoop::stop() {
    impl_->io.stop();
}

void RunLoop::runUntilIdle() {
    impl_->enter();
    for (;;) {
        std::size_t ran = impl_->io.poll();
        // Needed for the manual clock, under which rearm() leaves no wait that could fire timers.
        // The loop ends after a pass in which neither step ran anything.
        ran += impl_->fireDue(now());
        if (ran == 0) break;
        // There is no work guard here, so poll() stops the context when it runs out of work, and
        // the next poll() would do nothing.
        if (impl_->io.stopped()) impl_->io.restart();
    }
}

// Measures the timeout on the real clock, even in manual mode. done() is tested before the time
// left, so it is asked once even with a zero timeout.
bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    impl_->enter();
    auto guard = asio::make_work_guard(impl_->io);
    impl_->rearm();
    const auto deadline = saturatingAdd(Clock::now(), timeout);
    for (;;) {
        if (done()) return true;
        auto left = deadline - Clock::now();
        if (left <= std::chrono::nanoseconds(0)) return false;
        // Waits in slices of at most 20 ms, so a condition changed outside the loop is noticed:
        // with 50 ms left it waits up to 20, with 5 ms left up to 5.
        impl_->io.run_one_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
        if (impl_->io.stopped()) impl_->io.restart();
    }
}

Clock::time_point RunLoop::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->nowLocked();
}

void RunLoop::useManualClock(bool manual) {
    {
        std::lock_guard lock(impl_->mutex);
        // Time freezes at the moment of switching; asking for the manual clock again keeps the
        // time already reached.
        if (manual && !impl_->manual) impl_->manualNow = Clock::now();
        impl_->manual = manual;
    }
    post([this] { impl_->rearm(); });
}

// Steps from deadline to deadline instead of jumping, so repeating timers keep their count:
// advancing by 10 s with a 3 s timer just scheduled fires it at 3, 6 and 9, then leaves the clock
// at 10.
void RunLoop::advance(std::chrono::nanoseconds by) {
    impl_->enter();
    Clock::time_point target;
    {
        std::lock_guard lock(impl_->mutex);
        target = saturatingAdd(impl_->nowLocked(), by);
    }
    for (;;) {
        runUntilIdle();
        auto first = impl_->earliest();
        if (!first || *first > target) break;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->manualNow = std::max(impl_->manualNow, *first);
        }
        impl_->fireDue(*first);
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->manualNow = std::max(impl_->manualNow, target);
    }
    runUntilIdle();
}

// Compares with the thread that last entered the loop; before the first entry the stored id
// matches no running thread.
bool RunLoop::isLoopThread() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->loopThread == std::this_thread::get_id();
}

std::vector<RunLoop::Scheduled> RunLoop::scheduled() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Scheduled> all;
    all.reserve(impl_->schedule.size());
    for (const auto& [key, entry] : impl_->schedule)
        all.push_back({entry->deadline, entry->interval, entry->tolerance, entry->repeats});
    return all;
}

asio::io_context& RunLoopAccess::context(RunLoop& loop) {
    return loop.impl_->io;
}

// Timer lives here because it is the run loop's schedule that it manipulates.

std::unique_ptr<Timer> Timer::scheduled(RunLoop& loop, Seconds interval, Seconds tolerance,
                                        bool repeats, Block block) {
    auto entry = std::make_shared<Entry>();
    entry->interval = saturatingNanoseconds(interval);
    entry->tolerance = saturatingNanoseconds(tolerance);
    entry->repeats = repeats;
    entry->deadline = saturatingAdd(loop.now(), entry->interval);
    entry->block = std::move(block);
    loop.impl_->add(entry);
    return std::unique_ptr<Timer>(new Timer(loop, std::move(entry)));
}

Timer::Timer(RunLoop& loop, std::shared_ptr<Entry> entry) : loop_(loop), entry_(std::move(entry)) {}

Timer::~Timer() {
    // The destructor calls into the loop, so the loop must outlive its timer handles.
    invalidate();
}

void Timer::fire() {
    if (!isValid()) return;
    auto block = entry_->block;  // the block may destroy this handle
    // A one-shot timer leaves the schedule before its block runs, so it will not fire again at its
    // deadline. A repeating one keeps its next deadline.
    if (!entry_->repeats) invalidate();
    if (block) block();
}

void Timer::invalidate() {
    loop_.impl_->remove(entry_);
}

bool Timer::isValid() const {
    std::lock_guard lock(loop_.impl_->mutex);
    return entry_->valid;
}

Timer::Seconds Timer::interval() const {
    return entry_->interval;
}
Timer::Seconds Timer::tolerance() const {
    return entry_->tolerance;
}

}  // namespace pivora::platform
