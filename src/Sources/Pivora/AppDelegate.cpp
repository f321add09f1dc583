/*
 * Runs the application from launch to quit. Launch first settles which copy stays, then builds the
 * status item, starts the updates and tries to start the device monitor and the scroll tap.
 * Permissions can arrive later, so startIfPermitted is written to be repeated, by a timer, until
 * both are granted. Each attempt and each change of devices ends in writeStatus, which takes a
 * snapshot here and leaves the disk to the status writer. The menu keeps no state of its own: it
 * is built from the engine, the updates and the diagnostics, and its actions change those, so a
 * change shows at the next opening.
 */
#include "Pivora/AppDelegate.hpp"

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "Pivora/MenuTexts.hpp"
#include "Pivora/StatusFile.hpp"
#include "PivoraBuildConfig.hpp"
#include "PivoraCore/Diagnostics/AppLog.hpp"
#include "PivoraCore/Diagnostics/CrashWatcher.hpp"
#include "PivoraCore/Diagnostics/DiagnosticsCenter.hpp"
#include "PivoraCore/Scroll/Policy.hpp"
#include "PivoraPlatform/Alert.hpp"
#include "PivoraPlatform/Application.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/CurrentProcess.hpp"
#include "PivoraPlatform/DateFormatting.hpp"
#include "PivoraPlatform/Image.hpp"
#include "PivoraPlatform/LaunchLock.hpp"
#include "PivoraPlatform/LoginItem.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/MenuItem.hpp"
#include "PivoraPlatform/OperatingSystem.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/RunningApplication.hpp"
#include "PivoraPlatform/SignalSource.hpp"
#include "PivoraPlatform/StatusBar.hpp"
#include "PivoraPlatform/StatusItem.hpp"
#include "PivoraPlatform/Timer.hpp"
#include "PivoraPlatform/User.hpp"
#include "PivoraPlatform/UserDefaults.hpp"
#include "PivoraPlatform/Workspace.hpp"

namespace pivora {

namespace {

using platform::Menu;
using platform::MenuItem;

// Set at the first launch and not cleared in this class, so later launches do not ask again.
constexpr const char* kPromptShownKey = "permissionPromptShown";
constexpr const char* kDiagnosticLogKey = "diagnosticLog";
// Read and written through updates_.defaults(), unlike the two keys above, which belong to
// defaults_.
constexpr const char* kAutomaticUpdatesKey = "automaticUpdates";

constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr const char* kInputMonitoringPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent";

// Ends in a colon because showPending puts the queued reports right below it. The list is a
// promise to the user, so a change to what reports carry has to be made here too.
constexpr const char* kReportsExplained =
    "Reports contain only: app version, macOS version, CPU type, a problem code, a short "
    "technical detail, a count and the hour. Never keyboard input, mouse movement, browsing, "
    "device names or serial numbers, or any identifier. Currently queued:";

// CrashWatcher::launch and CrashWatcher::cleanExit must be given the same file, so both take the
// path from here.
std::string markerPath() {
    return CrashWatcher::supportDir() + "/running";
}

std::string stampPath() {
    return CrashWatcher::supportDir() + "/last-crash-scan";
}

std::string crashReportsDir() {
    return (platform::homeDirectory() / "Library/Logs/DiagnosticReports").string();
}

// Asks without a prompt, so the timer, the menu and the status line can call it as often as they
// like.
bool accessibilityTrusted() {
    return ScrollTap::accessibilityTrusted(/*prompt=*/false);
}

// Nothing is remembered between calls, so each caller asks for the permissions anew.
bool bothPermissions() {
    return HIDMonitor::accessGranted() && accessibilityTrusted();
}

const char* flag(bool value) {
    return value ? "true" : "false";
}

std::shared_ptr<MenuItem> disabledLine(std::string title) {
    auto line = MenuItem::create(std::move(title));
    line->setEnabled(false);
    return line;
}

void check(MenuItem& item, bool on) {
    item.setState(on ? MenuItem::State::on : MenuItem::State::off);
}

// Another live copy of this application in the same login session, if any.
bool anotherInstanceRuns(const std::string& identifier) {
    // This process carries the same identifier and would find itself, so its own process number is
    // left out. A copy already marked as terminated does not count either.
    const int self = platform::currentProcessIdentifier();
    for (const auto& app : platform::RunningApplication::withBundleIdentifier(identifier))
        if (app.processIdentifier != self && !app.isTerminated) return true;
    return false;
}

}  // namespace

AppDelegate::Environment AppDelegate::Environment::runningApplication() {
    return Environment{
        .defaults = &platform::UserDefaults::standard(),
        .log = &AppLog::shared(),
        .diagnostics = &DiagnosticsCenter::shared(),
        .now = std::chrono::system_clock::now,
        .updates = UpdateController::Environment::runningApplication(),
        .writeStatusFile = StatusFile::write,
    };
}

AppDelegate::AppDelegate() : AppDelegate(Environment::runningApplication()) {}

// Members are initialized in the order the class declares them. permissionSince_ stands before
// now_ there, so the clock is called before it is moved away; swapping the two declarations would
// call a moved-from function. The defaults, log and diagnostics pointers are dereferenced here, so
// they must not be null and must outlive the delegate.
AppDelegate::AppDelegate(Environment environment)
    : engine_(OverrideStore(*environment.defaults), monotonicNs, environment.diagnostics),
      updates_(std::move(environment.updates)),
      permissionSince_(environment.now()),
      now_(std::move(environment.now)),
      defaults_(*environment.defaults),
      log_(*environment.log),
      diagnostics_(*environment.diagnostics),
      status_(StatusFile::directory(), std::move(environment.writeStatusFile)) {}

AppDelegate::~AppDelegate() = default;

// The timer object stays after it is invalidated, and it is never made when both permissions were
// there at launch, so both conditions are needed.
bool AppDelegate::retrying() const {
    return permTimer_ && permTimer_->isValid();
}

void AppDelegate::applicationDidFinishLaunching() {
    termSource_ = std::make_unique<platform::SignalSource>(
        platform::RunLoop::main(), SIGTERM, [] { platform::Application::shared().terminate(); });

    {
        // Copies started together look one at a time. One that leaves keeps the lock through
        // exitProcess, which takes its socket away first, until its process has ended: the next
        // to look no longer finds it, so exactly one of them stays.
        const auto identifier =
            platform::Bundle::main().infoString("CFBundleIdentifier").value_or(std::string());
        // For a copy that stays, the lock ends with this block. A bundle without an identifier
        // uses the empty string for the lock and the search alike.
        const auto launchLock = platform::LaunchLock::acquire(identifier);
        if (anotherInstanceRuns(identifier)) {
            log_.log(AppLog::Level::warn, "another instance is running; exiting");
            // Flushed here because this copy never reaches the flush in applicationWillTerminate.
            log_.flush();
            platform::exitProcess(0);
        }
    }

    log_.log(AppLog::Level::info, "launch " + updates_.installed() + " macOS " +
                                      platform::operatingSystemVersionString());

    // Must come after the single-instance check: the marker's path is the same for every copy of
    // this user, so a copy about to leave would otherwise disturb the marker of the one that
    // stays.
    if (CrashWatcher::launch(markerPath(), diagnostics_, crashReportsDir(), stampPath()))
        log_.log(AppLog::Level::warn, "previous run did not exit cleanly");

    diagnostics_.flush();

    statusItem_ = platform::StatusBar::system().statusItem(platform::StatusBar::squareLength);
    statusItem_->button().setImage(platform::Image::systemSymbol("computermouse", "Pivora"));
    // Left empty on purpose; menuNeedsUpdate fills it through the delegate set on the next line.
    auto menu = Menu::create();
    menu->setDelegate(this);
    statusItem_->setMenu(std::move(menu));

    updates_.start();

    // Set before startIfPermitted can start the monitor, so that devices found during its start
    // also reach the status file.
    engine_.hid().setOnDevicesChanged([this] { writeStatus(); });
    engine_.startRefreshingSystemPref();
    // Brings back the choice that toggleLog saved in an earlier run.
    engine_.log().setOn(defaults_.boolean(kDiagnosticLogKey));

    startIfPermitted(/*prompt=*/true);

    if (!bothPermissions()) {
        // Ticks every two seconds, never prompts and stops once both permissions are granted. Its
        // ticks also drive checkPermissionStall, which otherwise runs only once, at launch.
        permTimer_ = platform::Timer::scheduled(
            platform::RunLoop::main(), platform::Timer::Seconds(2.0), platform::Timer::Seconds(1.0),
            /*repeats=*/true, [this] {
                startIfPermitted(/*prompt=*/false);
                if (bothPermissions()) permTimer_->invalidate();
            });
    }
}

// The monitor and the tap start independently, so one missing permission does not hold back the
// other. While the other is still missing, hid().start() is called again on every tick, so it has
// to bear repeated calls; the tap is guarded by isRunning().
void AppDelegate::startIfPermitted(bool prompt) {
    bool mayPrompt = false;
    // The flag is saved before anything is asked, and even when both permissions are already
    // granted. A permission withdrawn later therefore brings no prompt, only the menu's items that
    // open the settings.
    if (prompt && !defaults_.boolean(kPromptShownKey)) {
        defaults_.set(kPromptShownKey, true);
        mayPrompt = true;
    }

    if (HIDMonitor::accessGranted()) {
        engine_.hid().start();
    } else if (mayPrompt) {
        (void)HIDMonitor::requestAccess();  // the user answers in the settings
    }

    // The order of the conditions matters: a running tap is left alone, the trust check may prompt
    // only when mayPrompt is set, and start() is tried only with trust. A problem is thus recorded
    // only when the tap fails despite the permission.
    if (!engine_.tap().isRunning() && ScrollTap::accessibilityTrusted(mayPrompt) &&
        !engine_.tap().start())
        diagnostics_.record(DiagCode::eventTapCreateFailed, "trusted but tapCreate returned nil");

    writeStatus();
    checkPermissionStall();
}

// The wait counts from the construction of the delegate and is not reset. With the limit at 600
// seconds, an attempt at exactly 600 reports nothing and the next one, about two seconds later,
// does.
void AppDelegate::checkPermissionStall() {
    if (permissionReported_) return;
    if (now_() - permissionSince_ <= std::chrono::duration<double>(kPermissionStallSeconds)) return;
    const bool accessibility = accessibilityTrusted();
    const bool inputMonitoring = HIDMonitor::accessGranted();
    if (accessibility && inputMonitoring) return;
    // Set only when something is really reported, which limits the report to one per run. With
    // only Input Monitoring missing, the detail reads "accessibility=true inputMonitoring=false".
    permissionReported_ = true;
    diagnostics_.record(DiagCode::permissionMissing,
                        std::string("accessibility=") + flag(accessibility) +
                            " inputMonitoring=" + flag(inputMonitoring));
}

// Everything is read and turned into text on the calling thread, so the writer's queue receives a
// finished string and touches no engine state. The date comes from the system clock rather than
// now_, so a replaced stall clock does not change it.
void AppDelegate::writeStatus() {
    StatusFile::Fields fields{
        .date = platform::dateDescription(std::chrono::system_clock::now()),
        .accessibility = accessibilityTrusted(),
        .inputMonitoring = HIDMonitor::accessGranted(),
        .tapRunning = engine_.tap().isRunning(),
        .devices = {},
        .enabled = engine_.enabled(),
        .systemNatural = engine_.systemIsNatural(),
    };
    for (const auto& device : engine_.attributor().connected())
        fields.devices.push_back(device.name());
    // The main thread also runs the tap: the disk's wait belongs to the writer's queue.
    status_.write(StatusFile::line(fields));
}

void AppDelegate::applicationWillTerminate() {
    // Done before the waits below, so that a process ended during one of them has already noted
    // its clean exit.
    CrashWatcher::cleanExit(markerPath());
    // Problems recorded before now are still being cleaned on the report queue: let them reach
    // the log first, so that "quit" stays the last line and no queue works while the process
    // takes its shared pieces down.
    diagnostics_.waitIdle();
    // The status file's last line too: nothing writes once "quit" is logged.
    status_.flush();
    log_.log(AppLog::Level::info, "quit");
    log_.flush();
}

// The target is a plain pointer to this delegate, so the item must not be used after the delegate
// is gone.
std::shared_ptr<MenuItem> AppDelegate::item(std::string title, std::string name,
                                            std::function<void(MenuItem&)> perform) {
    auto made =
        MenuItem::create(std::move(title), MenuItem::Action{std::move(name), std::move(perform)});
    made->setTarget(this);
    return made;
}

// Actions change the live value and leave the check marks alone; the next call builds the marks
// from that value. Each toggle reads the state at the click, not the state at the time the menu
// was built.
void AppDelegate::menuNeedsUpdate(Menu& menu) {
    menu.removeAllItems();

    // Read once, so that the warning items and the summary line below them cannot contradict each
    // other.
    const bool accessibility = accessibilityTrusted();
    const bool inputMonitoring = HIDMonitor::accessGranted();
    if (!accessibility)
        menu.addItem(
            item("\u26A0\uFE0E Open Accessibility settings\u2026", "openPrivacy",
                 [](MenuItem&) { platform::Workspace::shared().open(kAccessibilityPane); }));
    if (!inputMonitoring)
        menu.addItem(
            item("\u26A0\uFE0E Open Input Monitoring settings\u2026", "openInputMonitoring",
                 [](MenuItem&) { platform::Workspace::shared().open(kInputMonitoringPane); }));
    // With only one permission missing the line still names both, so the user sees which one is
    // granted.
    if (!accessibility || !inputMonitoring) {
        menu.addItem(disabledLine(MenuTexts::permissionLine(accessibility, inputMonitoring)));
        menu.addItem(MenuItem::separator());
    }

    auto enabled = item("Enabled", "toggleEnabled",
                        [this](MenuItem&) { engine_.setEnabled(!engine_.enabled()); });
    check(*enabled, engine_.enabled());
    menu.addItem(enabled);
    menu.addItem(disabledLine(std::string("System natural scrolling: ") +
                              (engine_.systemIsNatural() ? "on" : "off") + " (read-only)"));
    menu.addItem(MenuItem::separator());

    addDeviceItems(menu);

    // Absent until the engine has a last scroll to show, together with its separator.
    if (const auto& last = engine_.last()) {
        menu.addItem(MenuItem::separator());
        menu.addItem(disabledLine(MenuTexts::lastScrollLine(*last)));
    }
    menu.addItem(MenuItem::separator());

    auto login = item("Launch at Login", "toggleLogin", [this](MenuItem&) { toggleLogin(); });
    // The mark shows the login item's own status rather than a saved preference, so it is also
    // right after a failed toggle.
    check(*login, platform::LoginItem::mainApp().status() == platform::LoginItem::Status::enabled);
    menu.addItem(login);
    menu.addItem(MenuItem::separator());

    menu.addItem(item("Check for Updates\u2026", "checkUpdates",
                      [this](MenuItem&) { updates_.checkNow(); }));
    auto automatic =
        item("Automatic updates", "toggleAutoUpdates", [this](MenuItem&) { toggleAutoUpdates(); });
    check(*automatic, updates_.defaults().boolean(kAutomaticUpdatesKey));
    menu.addItem(automatic);
    menu.addItem(disabledLine("  " + updates_.statusLine()));

    auto diagnostics = MenuItem::create("Diagnostics");
    diagnostics->setSubmenu(diagnosticsMenu());
    menu.addItem(diagnostics);

    auto csv = item("Record scroll-event log (local only) (~/Library/Logs)", "toggleLog",
                    [this](MenuItem&) { toggleLog(); });
    check(*csv, engine_.log().isOn());
    menu.addItem(csv);

    // Terminates on the next turn of the main loop, so the click itself completes first.
    auto quit =
        MenuItem::create("Quit Pivora",
                         MenuItem::Action{"terminate:",
                                          [](MenuItem&) {
                                              platform::RunLoop::main().post([] {
                                                  platform::Application::shared().terminate();
                                              });
                                          }},
                         "q");
    // Unlike the items made by item(), this one does not have the delegate as its target; its
    // action captures nothing from it.
    quit->setTarget(nullptr);
    menu.addItem(quit);
}

// Gives each connected device an entry with a submenu of all override modes, the current one
// checked. The override is looked up by the device's key, while the name serves only for display
// and order.
void AppDelegate::addDeviceItems(Menu& menu) {
    menu.addItem(disabledLine("Devices"));
    const auto devices = MenuTexts::sortedByName(engine_.attributor().connected());
    if (devices.empty()) {
        menu.addItem(disabledLine("  none detected"));
        return;
    }
    for (const auto& device : devices) {
        const OverrideMode current = engine_.overrides().mode(device.key());
        auto entry = MenuItem::create(MenuTexts::deviceTitle(device, current));
        entry->setToolTip(MenuTexts::deviceToolTip(device));
        auto choices = Menu::create();
        for (OverrideMode mode : allOverrideModes) {
            auto choice = item(MenuTexts::overrideTitle(device.kind(), mode),
                               "setOverride:", [this](MenuItem& sender) { setOverride(sender); });
            check(*choice, mode == current);
            // The item carries its choice as a pair of strings, the device key first and the mode
            // second. setOverride reads them back in that order, so the two places must change
            // together.
            choice->setRepresentedObject(
                nlohmann::json::array({device.key(), std::string(rawValue(mode))}));
            choices->addItem(choice);
        }
        entry->setSubmenu(std::move(choices));
        menu.addItem(entry);
    }
}

// Built anew with each menu, so the opt-in mark follows the diagnostics center.
std::shared_ptr<Menu> AppDelegate::diagnosticsMenu() {
    auto menu = Menu::create("Diagnostics");
    auto reports = item("Send anonymous problem reports", "toggleReports",
                        [this](MenuItem&) { diagnostics_.setOptIn(!diagnostics_.isOptedIn()); });
    check(*reports, diagnostics_.isOptedIn());
    menu->addItem(reports);
    menu->addItem(
        item("What would be sent\u2026", "showPending", [this](MenuItem&) { showPending(); }));
    menu->addItem(item("Open log folder", "openLogs", [this](MenuItem&) {
        platform::Workspace::shared().openFile(log_.directory());
    }));
    menu->addItem(item("Privacy information\u2026", "openPrivacyPage",
                       [](MenuItem&) { platform::Workspace::shared().open(build::kPrivacyUrl); }));
    return menu;
}

// The shape is checked first because the JSON getters throw on a wrong type. Anything but two
// strings, or a mode text that overrideMode does not know, is ignored and leaves the override as
// it was.
void AppDelegate::setOverride(const MenuItem& sender) {
    const auto& object = sender.representedObject();
    if (!object.is_array() || object.size() != 2 || !object[0].is_string() ||
        !object[1].is_string())
        return;
    const auto mode = overrideMode(object[1].get_ref<const std::string&>());
    if (!mode) return;
    engine_.overrides().set(*mode, object[0].get<std::string>());
}

// Every status other than enabled leads to registering. Only a failure is shown to the user; a
// success shows as the check mark at the next opening.
void AppDelegate::toggleLogin() {
    auto login = platform::LoginItem::mainApp();
    const auto failure = login.status() == platform::LoginItem::Status::enabled
                             ? login.unregisterItem()
                             : login.registerItem();
    if (!failure) return;
    platform::Alert alert;
    alert.setMessageText("Launch at Login");
    alert.setInformativeText(failure->localizedDescription);
    alert.runModal();
}

// The old value decides both steps: if it was on, off is saved and the timer stopped; if it was
// off, on is saved and the timer armed. The preference and the timer thus change together.
void AppDelegate::toggleAutoUpdates() {
    auto& defaults = updates_.defaults();
    const bool wasOn = defaults.boolean(kAutomaticUpdatesKey);
    defaults.set(kAutomaticUpdatesKey, !wasOn);
    if (wasOn)
        updates_.invalidateTimer();
    else
        updates_.armTimer();
}

// Saves what the log reports after the switch, not what was asked for, so the next launch restores
// the state really reached.
void AppDelegate::toggleLog() {
    engine_.log().setOn(!engine_.log().isOn());
    defaults_.set(kDiagnosticLogKey, engine_.log().isOn());
}

void AppDelegate::showPending() {
    platform::Alert alert;
    alert.setMessageText("Problem reports (off unless you turn them on)");
    alert.setInformativeText(std::string(kReportsExplained) + "\n\n" + diagnostics_.pendingJSON());
    // Brought to the front first, since a click in the status menu can come while another
    // application is active and the alert could open behind its windows.
    platform::Application::shared().activate(/*ignoringOtherApps=*/true);
    alert.runModal();
}

}  // namespace pivora
