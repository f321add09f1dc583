// The status item's menu as the control socket opens and clicks it, in this process's session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PivoraPlatform/Accessibility.hpp"
#include "PivoraPlatform/HIDManager.hpp"
#include "PivoraPlatform/LoginItem.hpp"
#include "PivoraPlatform/Menu.hpp"
#include "PivoraPlatform/MenuDelegate.hpp"
#include "PivoraPlatform/MenuItem.hpp"
#include "PivoraPlatform/StatusBar.hpp"
#include "PivoraPlatform/linux/session/SystemState.hpp"
#include "pivora-session/SessionClient.hpp"
#include "support/FileOpens.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

// A delegate that rebuilds the menu on every opening and notes every action's sender.
class Rebuilder : public MenuDelegate {
  public:
    // Builds seven items whose positions the tests rely on: 0 Plain, 1 Off, 2 No action, 3 a
    // separator, 4 Values, 5 Closed, 6 a very long title. Removing the old items first keeps a
    // second opening from doubling the list.
    void menuNeedsUpdate(Menu& menu) override {
        ++openings;
        menu.removeAllItems();
        auto plain = item("Plain");
        plain->setKeyEquivalent("p");
        plain->setKeyEquivalentModifierMask(MenuItem::command | MenuItem::shift);
        menu.addItem(plain);
        auto off = item("Off");
        off->setEnabled(false);
        menu.addItem(off);
        menu.addItem(MenuItem::create("No action"));
        menu.addItem(MenuItem::separator());
        auto values = Menu::create();
        // The title carries the value's JSON text, so a test can work out the path to any carrier
        // from the value alone.
        for (const auto& value : representedValues()) {
            auto carrier = item("Value " + value.dump());
            carrier->setRepresentedObject(value);
            values->addItem(carrier);
        }
        auto parent = MenuItem::create("Values");
        parent->setSubmenu(values);
        menu.addItem(parent);
        auto closed = MenuItem::create("Closed");
        // An empty submenu is not the same as none, and the disabled state must also bar the way
        // to anything below it.
        closed->setSubmenu(Menu::create());
        closed->setEnabled(false);
        menu.addItem(closed);
        // A title of 1,048,576 bytes makes the menu's reply longer than a mebibyte, so it has to
        // be sent and read in full across many pieces.
        menu.addItem(item(std::string(1 << 20, 'x')));
    }

    // One value of each JSON kind, with numbers in three forms. 18446744073709551615 is the
    // largest unsigned 64-bit value, which a conversion to a signed or floating type would change.
    static std::vector<json> representedValues() {
        return {nullptr,
                true,
                -7,
                18446744073709551615ULL,
                2.5,
                "text",
                json::array({"k", "auto"}),
                json::object({{"a", {1, nullptr}}})};
    }

    std::shared_ptr<MenuItem> item(std::string title) {
        return MenuItem::create(std::move(title),
                                MenuItem::Action{"note", [this](MenuItem& sender) {
                                                     senders.push_back(sender.title());
                                                     objects.push_back(sender.representedObject());
                                                 }});
    }

    int openings = 0;
    std::vector<std::string> senders;
    // Filled together with senders, so the same index in both belongs to the same click.
    std::vector<json> objects;
};

class StatusMenu : public SessionTest {
  protected:
    StatusMenu() {
        statusItem = StatusBar::system().statusItem(StatusBar::squareLength);
        statusItem->button().setImage(Image::systemSymbol("computermouse", "Pivora"));
        auto menu = Menu::create();
        menu->setDelegate(&delegate);
        statusItem->setMenu(menu);
    }

    // The requests over one connection from another thread, as a separate process would send.
    std::vector<json> askAll(const std::vector<std::string>& lines) {
        // Replies are stored in request order, so index i answers line i. They are filled on the
        // other thread and read after the serving has finished.
        std::vector<json> replies;
        whileServing([&] {
            tools::ControlConnection connection(session->socketPath());
            for (const auto& line : lines)
                replies.push_back(json::parse(connection.request(line)));
        });
        return replies;
    }

    // Declared ahead of the status item and so destroyed after it: the menu and its actions hold
    // this object's address.
    Rebuilder delegate;
    std::shared_ptr<StatusItem> statusItem;
};

TEST_F(StatusMenu, MenuIsRebuiltOnEachOpeningAndRenderedWhole) {
    // Two openings over one connection. The second reply is the one examined, as it would show
    // items left over from the first.
    const auto replies = askAll({R"({"cmd": "menu"})", R"({"cmd": "menu"})"});
    EXPECT_EQ(delegate.openings, 2);
    ASSERT_EQ(replies[1]["ok"], true) << replies[1];
    const auto& items = replies[1]["items"];
    // Fourteen here would mean the second opening had added to the first.
    ASSERT_EQ(items.size(), 7u);
    // The whole object is compared, so a field missing from the reply or added to it fails as
    // well.
    EXPECT_EQ(items[0], json::parse(R"({"title": "Plain", "enabled": true, "checked": false,
        "separator": false, "toolTip": null, "keyEquivalent": "p", "action": "note",
        "submenu": null})"));
    EXPECT_EQ(items[1]["enabled"], false);
    EXPECT_EQ(items[2]["action"], nullptr);
    EXPECT_EQ(items[3], json::parse(R"({"title": "", "enabled": false, "checked": false,
        "separator": true, "toolTip": null, "keyEquivalent": "", "action": null,
        "submenu": null})"));
    EXPECT_EQ(items[4]["submenu"].size(), Rebuilder::representedValues().size());
    // An empty submenu is an empty list, while an item without a submenu has null there.
    EXPECT_EQ(items[5]["submenu"], json::array());
    EXPECT_EQ(items[6]["title"].get<std::string>().size(), 1u << 20);
    // The reply has no field for the modifier keys, so they are read from the menu itself.
    EXPECT_EQ(statusItem->menu()->items()[0]->keyEquivalentModifierMask(),
              MenuItem::command | MenuItem::shift);

    EXPECT_EQ(session->state()["statusItems"],
              json::parse(R"([{"length": "square", "image": "computermouse",
                  "accessibilityDescription": "Pivora", "menu": true}])"));
}

TEST_F(StatusMenu, AClickPerformsTheActionWithTheItemAsSender) {
    // No "menu" request comes first, so the click itself must get the delegate to fill the menu
    // before it can find the item.
    std::vector<std::string> lines = {R"({"cmd": "menu.click", "path": ["Plain"]})"};
    for (const auto& value : Rebuilder::representedValues())
        lines.push_back(
            json({{"cmd", "menu.click"}, {"path", {"Values", "Value " + value.dump()}}}).dump());
    for (const auto& reply : askAll(lines))
        EXPECT_EQ(reply, json({{"ok", true}}));
    // One click on Plain and eight on the carriers make nine actions, so none was lost or
    // performed twice.
    ASSERT_EQ(delegate.senders.size(), lines.size());
    // Plain takes index 0, which is why the objects below are compared from i + 1.
    EXPECT_EQ(delegate.senders[0], "Plain");
    // Every kind of JSON value reaches the action as it was attached.
    for (std::size_t i = 0; i < Rebuilder::representedValues().size(); ++i)
        EXPECT_EQ(delegate.objects[i + 1], Rebuilder::representedValues()[i]);
}

TEST_F(StatusMenu, ABadClickIsRefusedAndNothingIsPerformed) {
    // That is 1,048,512 bytes. The JSON around the title takes 32 more, so the request comes to
    // 1,048,544 and stays under 1,048,576.
    const std::string hugeTitle((1 << 20) - 64, 'y');  // as long as a request line may be
    // The first group has a path of the wrong shape; then come titles that do not match, case
    // included, items that cannot be clicked or entered, and extra members. For "Closed" the
    // disabled state is reported ahead of the missing child.
    const std::vector<std::pair<json, std::string>> cases = {
        {{{"cmd", "menu.click"}}, "missing \"path\""},
        {{{"cmd", "menu.click"}, {"path", "Plain"}}, "\"path\" must be a non-empty list of titles"},
        {{{"cmd", "menu.click"}, {"path", json::array()}}, "must be a non-empty list"},
        {{{"cmd", "menu.click"}, {"path", {"Plain", 1}}}, "must be a non-empty list"},
        {{{"cmd", "menu.click"}, {"path", {{"Plain"}}}}, "must be a non-empty list"},
        {{{"cmd", "menu.click"}, {"path", {nullptr}}}, "must be a non-empty list"},
        {{{"cmd", "menu.click"}, {"path", {"plain"}}}, "no item \"plain\""},
        {{{"cmd", "menu.click"}, {"path", {"Off"}}}, "item \"Off\" is disabled"},
        {{{"cmd", "menu.click"}, {"path", {"No action"}}}, "item \"No action\" has no action"},
        {{{"cmd", "menu.click"}, {"path", {"Values"}}}, "item \"Values\" has no action"},
        {{{"cmd", "menu.click"}, {"path", {"Plain", "Deeper"}}}, "item \"Plain\" has no submenu"},
        {{{"cmd", "menu.click"}, {"path", {"Closed", "Any"}}}, "item \"Closed\" is disabled"},
        {{{"cmd", "menu.click"}, {"path", {"Values", "Value 3"}}}, "no item \"Value 3\""},
        {{{"cmd", "menu.click"}, {"path", {hugeTitle}}}, "no item \"" + hugeTitle.substr(0, 80)},
        {{{"cmd", "menu.click"}, {"path", {"Plain"}}, {"x", 1}}, "unknown member \"x\""},
        {{{"cmd", "menu"}, {"path", {"Plain"}}}, "unknown member \"path\""},
    };
    std::vector<std::string> lines;
    for (const auto& [request, error] : cases)
        lines.push_back(request.dump());
    // A request that must succeed closes the list, to show the refusals did not end the
    // connection.
    lines.push_back(R"({"cmd": "state"})");
    const auto replies = askAll(lines);
    // Runs over the cases and not the replies, since the last reply belongs to the extra request.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The request is cut to 200 characters because one of them holds a title of about a
        // mebibyte.
        EXPECT_EQ(replies[i]["ok"], false) << cases[i].first.dump().substr(0, 200);
        EXPECT_THAT(replies[i].value("error", ""), HasSubstr(cases[i].second));
        // The error quotes the start of a title, at least its first 80 characters here, and the
        // limit proves the rest is left out.
        EXPECT_LT(replies[i].dump().size(), 400u) << "the error does not repeat a long title";
    }
    EXPECT_EQ(replies.back()["ok"], true) << "the connection stays usable";
    EXPECT_TRUE(delegate.senders.empty());
}

TEST_F(StatusMenu, AMenuThatHoldsItselfIsRefused) {
    auto loop = Menu::create();
    auto self = MenuItem::create("Again");
    self->setSubmenu(loop);
    // The menu now owns the item and the item owns the menu, so following submenus never reaches
    // an end.
    loop->addItem(self);
    statusItem->setMenu(loop);
    const auto replies =
        askAll({R"({"cmd": "menu"})", R"({"cmd": "menu.click", "path": ["Again"]})"});
    // Rendering goes down through every submenu, so the depth limit is what stops it, and an error
    // is sent in place of a partial menu.
    EXPECT_EQ(replies[0], json({{"ok", false}, {"error", "submenus nested deeper than 64"}}));
    // A click goes down just as far as its path. One title means one step, so the limit is not met
    // and the item's missing action is reported.
    EXPECT_EQ(replies[1]["error"], "item \"Again\" has no action");
    self->setSubmenu(nullptr);  // break the cycle, so both are freed
}

TEST_F(StatusMenu, WithoutAStatusItemMenuThereIsNothingToOpen) {
    statusItem.reset();  // dropping the item removes it from the bar
    const auto replies =
        askAll({R"({"cmd": "menu"})", R"({"cmd": "menu.click", "path": ["Plain"]})"});
    for (const auto& reply : replies)
        EXPECT_EQ(reply, json({{"ok", false}, {"error", "no status item has a menu"}}));
    EXPECT_EQ(session->state()["statusItems"], json::array());
    // The refusal comes before the delegate is asked for anything.
    EXPECT_EQ(delegate.openings, 0);
}

// A delegate that asks the system state three times for each opening, as the application's
// own menu does, and shows the answers; its one item registers the login item and reads it back.
class SystemReader : public MenuDelegate {
  public:
    void menuNeedsUpdate(Menu& menu) override {
        menu.removeAllItems();
        const bool trusted = isProcessTrustedForAccessibility(false);
        const bool listening =
            hidCheckAccess(HIDRequestType::listenEvent) == HIDAccessType::granted;
        const bool login = LoginItem::mainApp().status() == LoginItem::Status::enabled;
        // The answers become the first item's title, which lets a test read them from the reply,
        // for example "trusted deaf no login".
        menu.addItem(MenuItem::create(std::string(trusted ? "trusted" : "untrusted") + " " +
                                      (listening ? "listening" : "deaf") + " " +
                                      (login ? "login" : "no login")));
        menu.addItem(MenuItem::create(
            "Register", MenuItem::Action{"register", [this](MenuItem&) {
                                             // registerItem's result tests true on failure, hence
                                             // the negation. The status is asked for after a
                                             // successful registration and within the same
                                             // request, so it shows whether a request sees its own
                                             // write.
                                             registered = !LoginItem::mainApp().registerItem() &&
                                                          LoginItem::mainApp().status() ==
                                                              LoginItem::Status::enabled;
                                         }}));
    }

    bool registered = false;
};

class SystemStateMenu : public SessionTest {
  protected:
    SystemStateMenu() {
        statusItem = StatusBar::system().statusItem(StatusBar::squareLength);
        auto menu = Menu::create();
        menu->setDelegate(&delegate);
        statusItem->setMenu(menu);
    }

    // Every call opens the menu once, so each one is a new request with its own look at the system
    // state.
    std::string firstTitle() {
        const auto reply = perform({{"cmd", "menu"}});
        return reply["items"][0]["title"];
    }

    // Outlives the status item for the same reason as in the fixture above: the menu keeps its
    // address.
    SystemReader delegate;
    std::shared_ptr<StatusItem> statusItem;
    const std::filesystem::path systemFile = home / "session/system.json";
};

TEST_F(SystemStateMenu, AnOpeningReadsTheSystemStateOnceAndEachOpeningAfresh) {
    // Accessibility is granted and input monitoring is not, which gives "trusted deaf". The file
    // is written before the counting starts, so this does not add to it.
    permit(true, false);
    test::FileOpens opens({systemFile.parent_path()});
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(firstTitle(), "trusted deaf no login");
    EXPECT_EQ(opens.take(systemFile), 1) << "three questions, one read";

    // Another process changes the file between two openings; the next one sees it.
    SystemState changed = SystemState::load(systemFile.parent_path());
    // The state was loaded first and two fields are changed, so the login item is written back as
    // it was.
    changed.accessibility = false;
    changed.inputMonitoring = true;
    // save, too, returns something that tests true on failure.
    ASSERT_FALSE(changed.save(systemFile.parent_path()));
    // Throws away the opens caused by the load and save just above, so the next count covers the
    // menu opening alone.
    opens.take();
    EXPECT_EQ(firstTitle(), "untrusted listening no login");
    EXPECT_EQ(opens.take(systemFile), 1);

    // What a request writes, the rest of it reads; the file holds it too.
    opens.take();
    // In this one request the delegate asks its three questions, then the action registers the
    // login item and asks for its status again.
    const auto click = perform({{"cmd", "menu.click"}, {"path", {"Register"}}});
    ASSERT_EQ(click["ok"], true) << click;
    EXPECT_TRUE(delegate.registered);
    EXPECT_EQ(opens.take(systemFile), 1) << "read once, written, then kept";
    // A new opening reads the file again and finds the login item that the click stored.
    EXPECT_EQ(firstTitle(), "untrusted listening login");
    // Loaded straight from the directory, so this checks the file and not a state kept in memory.
    EXPECT_EQ(SystemState::load(systemFile.parent_path()).loginItem, "enabled");
}

}  // namespace
}  // namespace pivora::platform
