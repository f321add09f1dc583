// A small application for the process-level tests of the application services. Copied into a
// bundle and started under a temporary HOME and session directory, it shows one status item whose
// menu (rebuilt on each opening) exercises alerts, the workspace, running applications and every
// way of ending, and writes HOME/will-terminate when it terminates normally.
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "PivoraPlatform/Alert.hpp"
#include "PivoraPlatform/Application.hpp"
#include "PivoraPlatform/ApplicationDelegate.hpp"
#include "PivoraPlatform/Bundle.hpp"
#include "PivoraPlatform/CurrentProcess.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/MenuDelegate.hpp"
#include "PivoraPlatform/MenuItem.hpp"
#include "PivoraPlatform/RunLoop.hpp"
#include "PivoraPlatform/RunningApplication.hpp"
#include "PivoraPlatform/StatusBar.hpp"
#include "PivoraPlatform/User.hpp"
#include "PivoraPlatform/Workspace.hpp"

namespace {

using namespace pivora::platform;

// "Fine" is added first, which makes it the answer when none is queued. The activation before
// runModal() is what appears in the session state under "activations".
void showAlert(const std::string& message, const std::string& text) {
    Alert alert;
    alert.setMessageText(message);
    alert.setInformativeText(text);
    alert.addButton("Fine");
    alert.addButton("Cancel");
    Application::shared().activate(true);
    alert.runModal();
}

// The other instances of this bundle, as the single-instance rule looks at them.
std::string otherInstances() {
    auto others = nlohmann::json::array();
    // A bundle without an identifier is looked up as an empty string instead of failing here.
    const auto id = Bundle::main().infoString("CFBundleIdentifier").value_or("");
    for (const auto& app : RunningApplication::withBundleIdentifier(id)) {
        // The lookup can return this very process, which must not count as another instance of
        // itself.
        if (app.processIdentifier == currentProcessIdentifier()) continue;
        others.push_back({{"pid", app.processIdentifier},
                          {"terminated", app.isTerminated},
                          {"bundle", app.bundleURL.string()}});
    }
    // The list travels as JSON text inside the alert's informative text, from where the tests
    // parse it back out of the recorded state.
    return others.dump();
}

// One object serves as both delegates: the launch callback builds the status item with an empty
// menu, and each opening then fills that menu through menuNeedsUpdate. Both the menu and the items
// it builds are given this object as a plain pointer, so it has to outlive them.
class Probe : public ApplicationDelegate, public MenuDelegate {
  public:
    void applicationDidFinishLaunching() override {
        item_ = StatusBar::system().statusItem(StatusBar::squareLength);
        item_->button().setImage(Image::systemSymbol("computermouse", "Probe"));
        auto menu = Menu::create();
        menu->setDelegate(this);
        item_->setMenu(menu);
    }

    void applicationWillTerminate() override {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the callback returns and the process goes on to end.
        std::ofstream(homeDirectory() / "will-terminate")
            << (RunLoop::main().isLoopThread() ? "main thread" : "another thread");
    }

    void menuNeedsUpdate(Menu& menu) override {
        // Counted before the items are built, so the opening in progress is included: a listing
        // followed by a click on Show Alert reports 2.
        ++openings_;
        // The same menu object is reused on each opening, so without this the items would pile up.
        menu.removeAllItems();
        // The lambda captures this and reads the counter when the item is performed, not when it
        // is built.
        menu.addItem(item("Show Alert", "showAlert", [this](MenuItem&) {
            showAlert("Probe alert", "opened " + std::to_string(openings_) + " times");
        }));
        menu.addItem(item("Open Page", "openPage", [](MenuItem&) {
            Workspace::shared().open("https://pivora.example/privacy");
        }));
        // The action leaves a file behind, so its absence proves that a click on the disabled item
        // never ran it.
        auto disabled = item("Disabled line", "touch", [](MenuItem&) {
            std::ofstream(homeDirectory() / "touched") << "touched";
        });
        disabled->setEnabled(false);
        menu.addItem(disabled);
        menu.addItem(MenuItem::separator());

        auto more = Menu::create();
        auto running = item("Running Applications", "listRunning",
                            [](MenuItem&) { showAlert("Running", otherInstances()); });
        running->setState(MenuItem::State::on);
        running->setToolTip("other instances of this bundle");
        more->addItem(running);
        more->addItem(item("Open Home", "openHome",
                           [](MenuItem&) { Workspace::shared().openFile(homeDirectory()); }));
        // Ends the application from a thread other than the main one. The thread is detached so
        // that the click handler returns without waiting for it; the will-terminate file then
        // tells on which thread the delegate was called.
        more->addItem(item("Quit From Thread", "quitFromThread", [](MenuItem&) {
            std::thread([] { Application::shared().terminate(); }).detach();
        }));
        // Leaves with status 3 and without the delegate being told, so no will-terminate file
        // appears.
        more->addItem(item("Exit 3", "exitNow", [](MenuItem&) { exitProcess(3); }));
        auto submenu = MenuItem::create("More");
        submenu->setSubmenu(more);
        menu.addItem(submenu);

        auto quit =
            item("Quit Probe", "terminate:", [](MenuItem&) { Application::shared().terminate(); });
        quit->setKeyEquivalent("q");
        // Takes back the target that item() sets, leaving this item with an action but no target
        // of its own.
        quit->setTarget(nullptr);
        menu.addItem(quit);
    }

  private:
    // Pairs the action name, which a menu listing reports, with the function that a click runs,
    // and makes the probe the target.
    std::shared_ptr<MenuItem> item(std::string title, std::string action,
                                   std::function<void(MenuItem&)> perform) {
        auto made = MenuItem::create(std::move(title),
                                     MenuItem::Action{std::move(action), std::move(perform)});
        made->setTarget(this);
        return made;
    }

    std::shared_ptr<StatusItem> item_;
    int openings_ = 0;
};

}  // namespace

int main() {
    auto& application = Application::shared();
    static Probe probe;  // lives until exit, as the application's delegate must
    // The delegate has to be in place before run(), since the status item is only created in its
    // launch callback.
    application.setDelegate(&probe);
    application.setActivationPolicy(Application::ActivationPolicy::accessory);
    application.run();
    return 0;
}
