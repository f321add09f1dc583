/*
 * Logs problems and, after opt-in, queues them in a file and sends them one at a time. Public
 * calls that touch the store post or run blocks on one serial queue, which takes the place of a
 * lock. A block loads the file before it uses the store, since saving an unloaded store would
 * overwrite what earlier runs queued. A new problem passes from record through the rate limits
 * into the store and on to flushLocked; the transport's answer returns to the same queue in
 * completeSend, which starts the next send after a success.
 */
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <utility>

#include "PivoraCore/Diagnostics/URLSessionTransport.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/OperatingSystem.hpp"
#include "PivoraPlatform/SerialQueue.hpp"
#include "PivoraPlatform/User.hpp"

namespace pivora {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

constexpr double kDayWindow = 86'400;

double secondsSince1970(TimePoint time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Counters read from an edited queue file may sit at the top of the range.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // Tested before adding, because signed overflow is undefined behaviour. With b = 1 and a at
    // the maximum, the result stays at the maximum.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
        return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

std::string runningOsVersion() {
    const auto version = platform::operatingSystemVersion();
    return std::to_string(version.major) + "." + std::to_string(version.minor);
}

}  // namespace

// Everything the queue's blocks touch. Blocks hold it by plain pointer: the queue is its last
// member, so it finishes them before anything else goes. Send completions hold it weakly.
struct DiagnosticsCenter::State : std::enable_shared_from_this<State> {
    State(std::string queueFile, std::shared_ptr<DiagTransport> transport,
          platform::UserDefaults& defaults, AppLog& log, std::string version)
        : version(std::move(version)),
          osVersion(runningOsVersion()),
          queueFile(std::move(queueFile)),
          transport(std::move(transport)),
          defaults(defaults),
          log(log) {}

    Limits limits;
    Clock now = [] { return std::chrono::system_clock::now(); };
    const std::string version;
    const std::string osVersion;
    const std::string queueFile;
    // May be null; reports are then queued and saved, but flushLocked returns before sending.
    const std::shared_ptr<DiagTransport> transport;
    platform::UserDefaults& defaults;
    AppLog& log;

    // Touched only on q.
    Store store;
    bool loaded = false;
    // True from the start of a send until completeSend runs, which keeps at most one send in
    // flight.
    bool flushing = false;
    // Set when the file exists but can't be decoded; the next save that gets its bytes encoded
    // moves that file aside first.
    bool fileDamaged = false;
    // Occurrences per fingerprint since its last accepted send, held in memory and not saved.
    std::map<std::string, std::int64_t> localCounts;

    platform::SerialQueue q{"pv.diag", platform::QualityOfService::utility};

    // Read afresh at each call, so a changed choice takes effect at the next check.
    bool optedIn() const { return defaults.boolean(optInKey); }
    void record(DiagCode code, const std::string& detail);
    // Must run on q with the store loaded; being on q is the lock that the name refers to.
    void flushLocked();
    void completeSend(const Entry& sent, bool accepted);
    void openDayWindowIfDue(double t);
    double backoffAfter(std::int64_t attempts) const;
    void load();
    void save();
};

// Works on the sanitized text throughout: the log line, the fingerprint and the report all use d.
// The checks run from cheapest effect to largest: a recently sent problem is just counted, a
// queued one gets a new count, and a new one must fit the limits before it is added.
void DiagnosticsCenter::State::record(DiagCode code, const std::string& detail) {
    const std::string d = DiagSanitizer::sanitize(detail);
    const auto level =
        code == DiagCode::eventTapDisabled ? AppLog::Level::warn : AppLog::Level::error;
    log.log(level, std::string(rawValue(code)) + " " + d);
    // Comes after logging and before load, so without opt-in the problem is logged but neither
    // counted nor queued, and the queue file isn't read.
    if (!optedIn()) return;
    load();
    const TimePoint at = now();
    const double t = secondsSince1970(at);
    const std::string fp = diagFingerprint(code, d);
    const std::int64_t occurrences = saturatingAdd(localCounts[fp], 1);
    localCounts[fp] = occurrences;

    // Repeats inside the interval still raised the count above. If a problem recurs four times
    // within a day of being sent and once more after it, the new report carries a count of 5.
    if (auto sent = store.lastSent.find(fp);
        sent != store.lastSent.end() && t - sent->second < limits.perFingerprintInterval)
        return;
    for (auto& entry : store.entries) {
        if (diagFingerprint(entry.report) == fp) {
            // Replaces the count instead of adding to it, because occurrences is already a running
            // total.
            entry.report.count = occurrences;
            save();
            return;
        }
    }
    // Must precede the limit check, which would otherwise count sends from a window that has
    // ended.
    openDayWindowIfDue(t);
    const auto queued = static_cast<std::int64_t>(store.entries.size());
    // With the default of 10 a day, 4 sent and 6 queued make 10, so the new problem is dropped;
    // with 5 queued it is accepted. Queued reports count because they may still be sent in this
    // window.
    if (saturatingAdd(store.sentToday, queued) >= limits.maxPerDay || queued >= limits.maxQueued)
        return;

    DiagReport report;
    report.version = version;
    report.os = osVersion;
    report.arch = platform::machineArchitecture();
    report.code = code;
    report.detail = d;
    report.count = occurrences;
    report.hour = reportHourString(at);
    // No failed attempts and a next try of t make the entry due at once.
    store.entries.push_back(Entry{std::move(report), t, 0, t});
    // Saved before sending, so the report is already handed to the file if the process ends during
    // the send.
    save();
    flushLocked();
}

void DiagnosticsCenter::State::flushLocked() {
    if (!optedIn() || !transport || flushing) return;
    const double t = secondsSince1970(now());
    // Age counts from when the report was queued, not from its last attempt. The removal reaches
    // the file with the next save.
    std::erase_if(store.entries,
                  [&](const Entry& entry) { return t - entry.enqueued > limits.maxAge; });
    // Entries are appended as they occur, so this finds the earliest one that is due. One waiting
    // out its back-off doesn't hold up those behind it.
    auto due = std::find_if(store.entries.begin(), store.entries.end(),
                            [&](const Entry& entry) { return t >= entry.nextTry; });
    if (due == store.entries.end()) {
        save();
        return;
    }
    auto body = due->report.encoded();
    if (!body) {
        // A report that can't be encoded would be found first again at each flush and block the
        // later ones, so it is dropped.
        store.entries.erase(due);
        save();
        return;
    }
    flushing = true;
    // The completion takes a copy of the entry, since the vector may change during the send. The
    // entry itself stays queued until the report is accepted.
    transport->send(std::move(*body), [weak = weak_from_this(), sent = *due](bool accepted) {
        if (auto self = weak.lock()) {
            State* state = self.get();
            state->q.async([state, sent, accepted] { state->completeSend(sent, accepted); });
        }
    });
}

void DiagnosticsCenter::State::completeSend(const Entry& sent, bool accepted) {
    flushing = false;
    load();
    // The entry may have been merged into meanwhile, or cleared by an opt-out.
    const std::string fp = diagFingerprint(sent.report);
    // Searched again by fingerprint, because positions may have shifted; record keeps fingerprints
    // unique among the entries it adds.
    auto entry = std::find_if(store.entries.begin(), store.entries.end(),
                              [&](const Entry& e) { return diagFingerprint(e.report) == fp; });
    if (entry == store.entries.end()) return;
    const double t = secondsSince1970(now());
    if (accepted) {
        store.entries.erase(entry);
        store.lastSent[fp] = t;
        // Opened before counting: the other way round, a new window would reset the count and lose
        // this send.
        openDayWindowIfDue(t);
        store.sentToday = saturatingAdd(store.sentToday, 1);
        localCounts[fp] = 0;
        save();
        // Success moves straight on to the next due entry. After a failure no send is started
        // here, so the retry waits for a later flush, or a record that queues something.
        flushLocked();
    } else {
        entry->attempts = saturatingAdd(entry->attempts, 1);
        entry->nextTry = t + backoffAfter(entry->attempts);
        save();
    }
}

void DiagnosticsCenter::State::openDayWindowIfDue(double t) {
    // The window starts at the first check after the old one has run out, not at midnight. At
    // exactly 86,400 seconds the old window still holds; a dayStart of 0 is long past, so the
    // first check opens one.
    if (t - store.dayStart > kDayWindow) {
        store.dayStart = t;
        store.sentToday = 0;
    }
}

double DiagnosticsCenter::State::backoffAfter(std::int64_t attempts) const {
    // An edited file may hold attempts below 1; such an entry waits the first step.
    if (limits.backoff.empty()) return 0;
    // With the default steps, failure 1 waits 60 s, failure 2 waits 300 s, and failure 4 or later
    // stays at 7200 s.
    const auto steps = static_cast<std::int64_t>(limits.backoff.size());
    return limits
        .backoff[static_cast<std::size_t>(std::clamp<std::int64_t>(attempts, 1, steps) - 1)];
}

void DiagnosticsCenter::State::load() {
    if (loaded) return;
    // Set before reading, so a missing or damaged file isn't read again and later loads can't
    // replace the store in memory.
    loaded = true;
    const auto bytes = platform::readFile(queueFile);
    if (!bytes) return;
    if (auto decoded = decodeDiagStore(*bytes)) {
        store = std::move(*decoded);
    } else {
        fileDamaged = true;
    }
}

void DiagnosticsCenter::State::save() {
    const fs::path file(queueFile);
    std::error_code ignored;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ignored);
    // Encoded before the old file is moved or replaced, so a failure here leaves that file as it
    // was.
    auto bytes = encodeDiagStore(store);
    if (!bytes) return;
    if (fileDamaged) {
        // The queue starts afresh, but what could not be read is kept beside it.
        fs::rename(file, fs::path(queueFile + ".damaged"), ignored);
        fileDamaged = false;
    }
    (void)platform::writeFileAtomically(file, *bytes);
}

DiagnosticsCenter& DiagnosticsCenter::shared() {
    // Allocated and never deleted, so no destructor runs at exit while other code may still
    // report. The language makes the first initialization thread-safe.
    static DiagnosticsCenter* const center =
        new DiagnosticsCenter(defaultQueuePath(), URLSessionTransport::make(defaultEndpoint),
                              platform::UserDefaults::standard(), AppLog::shared());
    return *center;
}

std::string DiagnosticsCenter::defaultQueuePath() {
    return (platform::homeDirectory() / "Library/Application Support/Pivora/diag-queue.json")
        .string();
}

std::string DiagnosticsCenter::defaultVersion() {
    return platform::Bundle::main().infoString("CFBundleShortVersionString").value_or("0.0.0");
}

// The state must be owned by a shared_ptr, because flushLocked calls weak_from_this() for its
// completions.
DiagnosticsCenter::DiagnosticsCenter(std::string queueFile,
                                     std::shared_ptr<DiagTransport> transport,
                                     platform::UserDefaults& defaults, AppLog& log,
                                     std::string version)
    : state_(std::make_shared<State>(std::move(queueFile), std::move(transport), defaults, log,
                                     std::move(version))) {}

DiagnosticsCenter::~DiagnosticsCenter() = default;

DiagnosticsCenter::Limits& DiagnosticsCenter::limits() {
    return state_->limits;
}

void DiagnosticsCenter::setNow(Clock now) {
    state_->now = std::move(now);
}

const std::string& DiagnosticsCenter::version() const {
    return state_->version;
}

const std::string& DiagnosticsCenter::osVersion() const {
    return state_->osVersion;
}

const std::string& DiagnosticsCenter::queueFile() const {
    return state_->queueFile;
}

void DiagnosticsCenter::record(DiagCode code, std::string detail) {
    state_->q.async(
        [state = state_.get(), code, detail = std::move(detail)] { state->record(code, detail); });
}

void DiagnosticsCenter::flush() {
    state_->q.async([state = state_.get()] {
        // flushLocked doesn't load by itself; with nothing due it would save an empty store over
        // the file.
        state->load();
        state->flushLocked();
    });
}

void DiagnosticsCenter::flushAndWait() {
    state_->q.sync([state = state_.get()] {
        state->load();
        state->flushLocked();
    });
}

void DiagnosticsCenter::waitIdle() {
    // The queue is serial, so an empty block runs after those posted earlier. The answer to a
    // running send isn't waited for.
    state_->q.sync([] {});
}

std::string DiagnosticsCenter::pendingJSON() {
    std::string result = "[]";
    // Capturing the local result by reference works because sync returns after the block has run.
    state_->q.sync([&, state = state_.get()] {
        state->load();
        auto reports = nlohmann::json::array();
        for (const auto& entry : state->store.entries)
            reports.push_back(entry.report.toJson());
        try {
            result = reports.dump(2);  // objects keep their members sorted by name
        } catch (const nlohmann::json::exception&) {
        }
    });
    return result;
}

std::int64_t DiagnosticsCenter::queuedCount() {
    std::int64_t count = 0;
    state_->q.sync([&, state = state_.get()] {
        state->load();
        count = static_cast<std::int64_t>(state->store.entries.size());
    });
    return count;
}

bool DiagnosticsCenter::isOptedIn() const {
    return state_->optedIn();
}

void DiagnosticsCenter::setOptIn(bool on) {
    // Stored on the caller's thread before the clearing block is posted, so record blocks still
    // waiting see the opt-out and stop after logging.
    state_->defaults.set(optInKey, on);
    if (!on) {
        state_->q.async([state = state_.get()] {
            state->load();
            // Only the entries go; the send times and the day's count stay, so switching off and
            // on again doesn't reset the rate limits.
            state->store.entries.clear();
            state->save();
        });
    }
    state_->log.log(AppLog::Level::info,
                    on ? "diagnostic reporting enabled" : "diagnostic reporting disabled");
}

}  // namespace pivora
