// How long the main thread is held up during one whole update, from a manual check to the
// relaunch request, with a 50 MiB bundle: the test build of pv-updater downloads it from the test
// update server, the controller unpacks, verifies, installs and checks it on "pv.update". A
// second thread posts a stamped block to the main run loop every millisecond; the longest wait
// of one of them bounds the main thread's longest block. On a loaded machine that wall-clock
// wait also holds the time the woken main thread waited for a processor, so each probe also
// notes how much processor time the main thread itself used while it waited: the longest such
// figure is the work of its longest block (its blocks do no disk i/o). The target is under 5 ms.
//
//   update-main-thread [MiB]   (default 50; uses the test update port, like the tests)
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Pivora/ReleasePackage.hpp"
#include "Pivora/UpdateController.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Update/BundleFixture.hpp"
#include "PivoraCore/Update/SignedBundle.hpp"
#include "PivoraPlatform/HeadlessSession.hpp"
#include "PivoraPlatform/Process.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/TestHttpsServer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pivora;
using Clock = std::chrono::steady_clock;

void writeNoise(const fs::path& file, std::size_t bytes) {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = random();
        const auto n = std::min(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Release 1.0.1 of a signed bundle carrying `bytes` of incompressible resources.
void publish(const fs::path& work, const fs::path& root, std::size_t bytes) {
    const auto bundle = work / "build/Pivora.app";
    test::makeBundle(bundle, "1.0.1");
    test::writeFile(bundle / "Contents/Info.plist", test::infoPlist("com.brivane.Pivora", "1.0.1"));
    writeNoise(bundle / "Contents/Resources/payload.bin", bytes);
    test::codesign(bundle / "Contents/Frameworks/Kit.framework", test::Signer::developerID);
    test::codesign(bundle, test::Signer::developerID);
    test::publishPackage(bundle, root);
}

std::int64_t cpuMicroseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

void raise(std::atomic<std::int64_t>& maximum, std::int64_t value) {
    std::int64_t seen = maximum;
    while (value > seen && !maximum.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    test::TemporaryDirectory home;
    test::ScopedEnvironment environment;
    environment.set("HOME", home.path().string())
        .set("PIVORA_SESSION_DIR", (home / "session").string());
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                             "http_proxy", "NO_PROXY", "no_proxy"})
        environment.unset(name);
    auto& session = platform::HeadlessSession::start();

    const auto root = home / "root";
    fs::create_directories(root);
    std::printf("preparing a signed %zu MiB bundle...\n", mebibytes);
    publish(home.path(), root, mebibytes << 20);
    test::TestHttpsServer server({root});
    environment.set(test::kTestUpdatePortVariable, std::to_string(server.port()));

    platform::UserDefaults defaults(home / "defaults.json");
    AppLog log((home / "logs").string(), 262'144, 4);
    DiagnosticsCenter diagnostics((home / "diag-queue.json").string(), nullptr, defaults, log,
                                  "1.0.0");
    std::error_code error;
    auto old = platform::ChildProcess::launch(
        "/bin/sleep", {"600"}, error,
        {platform::StreamRouting::nullDevice, platform::StreamRouting::nullDevice,
         platform::StreamRouting::nullDevice});
    if (!old) return std::fprintf(stderr, "cannot start sleep\n"), 1;

    bool terminated = false;
    std::mutex mutex;
    std::vector<std::string> statuses;
    auto setup = UpdateController::Environment::runningApplication();
    setup.bundle = home / "Applications/Pivora.app";
    setup.installed = "1.0.0";
    setup.helper = PV_UPDATER_TEST;
    setup.stateDir = home / "updates";
    setup.defaults = &defaults;
    setup.log = &log;
    setup.diagnostics = &diagnostics;
    setup.processIdentifier = old->processIdentifier();
    setup.terminate = [&] { terminated = true; };
    setup.statusObserver = [&](const std::string& status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
    };
    test::makeSignedBundle(setup.bundle, "1.0.0", test::Signer::developerID);
    // The user has been away for an hour: the install follows the download at once.
    for (int type : {22, 5, 1, 3, 25, 10, 6})
        (void)session.perform({{"cmd", "input"}, {"type", type}, {"secondsAgo", 3600}});

    auto& loop = platform::RunLoop::main();
    std::atomic<bool> probing{true};
    std::atomic<std::int64_t> longest{0};
    std::atomic<std::int64_t> longestWork{0};
    clockid_t mainClock{};
    pthread_getcpuclockid(pthread_self(), &mainClock);
    std::atomic<long> probes{0};
    std::thread prober([&] {
        while (probing) {
            const auto posted = Clock::now();
            const auto cpuAtPost = cpuMicroseconds(mainClock);
            loop.post([&, posted, cpuAtPost] {
                raise(longest,
                      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - posted)
                          .count());
                raise(longestWork, cpuMicroseconds(mainClock) - cpuAtPost);
                ++probes;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // The same probes while the main thread has nothing of the update to do: what the machine
    // itself costs a woken thread.
    (void)loop.runUntil([] { return false; }, std::chrono::seconds(2));
    const double baseline = static_cast<double>(longest.exchange(0)) / 1000.0;
    longestWork = 0;
    probes = 0;

    const auto started = Clock::now();
    {
        UpdateController controller(setup);
        controller.checkNow();
        (void)loop.runUntil([&] { return terminated; }, std::chrono::minutes(10));
    }
    const auto took = std::chrono::duration<double>(Clock::now() - started).count();
    probing = false;
    prober.join();
    loop.runUntilIdle();
    old->terminate();
    old->waitUntilExit();
    // The relaunch script now opens the new version; give it the moment it needs.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    for (const auto& status : statuses)
        std::printf("  %s\n", status.c_str());
    if (!terminated) return std::fprintf(stderr, "the update did not finish\n"), 1;
    std::printf(
        "whole update: %.1f s, %ld probes\n"
        "main thread's longest block (its own processor time): %.2f ms\n"
        "longest wall-clock wait of a probe: %.2f ms (%.2f ms with the main thread idle)\n",
        took, probes.load(), static_cast<double>(longestWork) / 1000.0,
        static_cast<double>(longest) / 1000.0, baseline);
    platform::HeadlessSession::end();
    return longestWork < 5000 ? 0 : 2;
}
