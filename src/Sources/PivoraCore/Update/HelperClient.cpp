/*
 * Launches the helper as a child process, drains its standard output on a background task and
 * turns the collected bytes into an UpdateOutcome. run() does the process work and hands the text
 * to outcomeOf, which refuses oversized output before parse decodes the JSON. The waiting thread
 * and the reader share one Reading, whose semaphore marks the output as complete. parse accepts an
 * offer only after comparing its version with the installed one through SemVer.
 */
#include "PivoraCore/Update/HelperClient.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "PivoraCore/Update/SemVer.hpp"
#include "PivoraPlatform/FileSystem.hpp"
#include "PivoraPlatform/JsonDecoding.hpp"
#include "PivoraPlatform/JsonFields.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/SaturatingTime.hpp"
#include "PivoraPlatform/Semaphore.hpp"
#include "PivoraPlatform/SerialQueue.hpp"

namespace pivora::HelperClient {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// What the reader block hands back; it may outlive run() after a time-out.
struct Reading {
    // Signalled once, after `output` has its final value; a thread that has not seen the signal
    // must not read `output`.
    platform::Semaphore done;
    std::string output;
};

Clock::time_point deadlineAfter(double seconds) {
    return platform::saturatingAdd(
        Clock::now(), platform::saturatingNanoseconds(std::chrono::duration<double>(seconds)));
}

using platform::json_fields::member;
constexpr auto stringMember = [](const json& object, const char* key) {
    return platform::json_fields::string(object, key);
};

// An exact integer that fits 64 bits, whichever way the number was written; else 0.
std::int64_t sizeMember(const json& object) {
    // A size written as 1e3 is held as a float and gives 1000, while 1.5 or a string gives 0.
    const json* value = member(object, "size");
    if (!value) return 0;
    if (value->is_number_integer()) return platform::json_fields::integer(*value).value_or(0);
    if (value->is_number_float()) {
        double d = value->get<double>();
        // 2^63 itself does not fit; every double below it that is whole does.
        if (std::trunc(d) == d && d >= -9.223372036854775808e18 && d < 9.223372036854775808e18)
            return static_cast<std::int64_t>(d);
    }
    return 0;
}

// Only the version is required, and the caller has already extracted it. Other members that are
// missing or of the wrong type fall back to empty text, 0 or false instead of spoiling the offer.
UpdateOffer offerFrom(const json& update, std::string version) {
    UpdateOffer offer;
    offer.version = std::move(version);
    offer.notes = stringMember(update, "notes").value_or("");
    offer.kind = stringMember(update, "kind").value_or("");
    offer.file = stringMember(update, "file").value_or("");
    offer.size = sizeMember(update);
    offer.sha256 = stringMember(update, "sha256").value_or("");
    const json* downgrade = member(update, "is_downgrade");
    offer.isDowngrade = downgrade && downgrade->is_boolean() && downgrade->get<bool>();
    return offer;
}

// False as well when either version does not parse, so an unreadable version is never offered.
// With "1.4.0" installed, "1.4.1" is newer, but "1.4.0+b2" is not, because build metadata is
// dropped.
bool isNewer(const std::string& offered, std::string_view installed) {
    auto offeredVersion = SemVer::parse(offered);
    auto installedVersion = SemVer::parse(installed);
    return offeredVersion && installedVersion && *installedVersion < *offeredVersion;
}

// An answer without a string "error" gets the code "error", and one without a "message" gets empty
// text.
UpdateOutcome failureAnswer(const json& answer) {
    auto message = stringMember(answer, "message").value_or("");
    // pv-updater's wording when nothing has been published yet.
    if (message.find("no releases are published") != std::string::npos)
        return UpdateOutcome::upToDate();
    return UpdateOutcome::failed(stringMember(answer, "error").value_or("error"),
                                 std::move(message));
}

}  // namespace

UpdateOutcome run(const std::string& helper, const std::string& command,
                  const std::string& installed, const std::string& stateDir,
                  const std::vector<std::string>& extraArgs, double timeout) {
    if (!platform::isExecutableFile(helper))
        return UpdateOutcome::failed("helper_missing", "update helper not found");

    std::vector<std::string> arguments{command, "--version", installed, "--state-dir", stateDir};
    arguments.insert(arguments.end(), extraArgs.begin(), extraArgs.end());
    std::error_code error;
    auto child = platform::ChildProcess::launch(helper, arguments, error);
    if (!child) return UpdateOutcome::failed("launch_failed", error.message());

    // One deadline covers both waits below, so time spent reading the output is taken from the
    // time left for the exit.
    const auto deadline = deadlineAfter(timeout);
    // The task copies both shared pointers, so a read still blocked after a time-out keeps its
    // pipe and buffer alive once this call has returned.
    auto reading = std::make_shared<Reading>();
    auto pipe = std::make_shared<platform::PipeReader>(child->takeStandardOutput());
    platform::runConcurrently(platform::QualityOfService::utility, [reading, pipe] {
        reading->output = readOutput(
            [&pipe](char* buffer, std::size_t size) { return pipe->read(buffer, size); });
        // Has to follow the assignment: the signal is what lets the waiting thread read `output`.
        reading->done.signal();
    });

    // On a time-out `output` is left untouched, since the reader may still be writing it.
    if (!reading->done.waitUntil(deadline)) {
        // The handle's destructor reaps the child later, off this thread.
        child->terminate();
        return UpdateOutcome::failed("timeout", "update helper timed out");
    }
    // The answer is complete; a helper that lingers after closing its output is not waited for
    // past the deadline.
    if (!child->waitUntilExit(deadline)) child->terminate();

    // The exit status plays no part in the result; only the text the helper wrote counts.
    return outcomeOf(reading->output, installed);
}

std::string readOutput(const std::function<std::size_t(char* buffer, std::size_t size)>& read) {
    // One byte more than an answer may have is enough to tell it is oversized.
    std::string kept;
    char buffer[16'384];
    while (std::size_t n = read(buffer, sizeof buffer)) {
        // `kept` never grows past maximumOutput + 1, so the subtraction cannot wrap. After four
        // full reads it holds 65,536 bytes and the fifth adds one; from then on room is 0 and the
        // loop merely drains the pipe.
        auto room = maximumOutput + 1 - kept.size();
        kept.append(buffer, n < room ? n : room);
    }
    return kept;
}

UpdateOutcome outcomeOf(std::string_view output, std::string_view installed) {
    // Exactly 65,536 bytes still pass; the extra byte kept by readOutput is what trips this test.
    if (output.size() > maximumOutput)
        return UpdateOutcome::failed("bad_output", "oversized helper output");
    return parse(output, installed);
}

UpdateOutcome parse(std::string_view output, std::string_view installed) {
    json answer = platform::decodeJson(output);
    if (!answer.is_object())
        return UpdateOutcome::failed("bad_output", "unparseable helper output");

    const json* ok = member(answer, "ok");
    // A missing "ok", or one that is not a boolean, counts as a failure just like false.
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) return failureAnswer(answer);

    auto offline = stringMember(answer, "offline");
    const json* update = member(answer, "update");
    std::optional<std::string> version;
    if (update && update->is_object()) version = stringMember(*update, "version");
    // Without a usable version there is no offer, so "offline" alone decides between the two
    // outcomes.
    if (!version) return offline ? UpdateOutcome::offline(*offline) : UpdateOutcome::upToDate();

    auto offer = offerFrom(*update, std::move(*version));
    // Comes before "path" and "offline" are considered: an offer that is not newer means up to
    // date even if its file was downloaded.
    if (offer.isDowngrade || !isNewer(offer.version, installed)) return UpdateOutcome::upToDate();
    // "path" is tested before "offline", so an answer carrying both reports the download; with
    // "offline" alone the newer offer is dropped.
    if (auto path = stringMember(answer, "path"))
        return UpdateOutcome::downloaded(std::move(offer), std::move(*path));
    if (offline) return UpdateOutcome::offline(std::move(*offline));
    return UpdateOutcome::available(std::move(offer));
}

}  // namespace pivora::HelperClient
