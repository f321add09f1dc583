/*
 * Shows alerts through runModal() and checks both the returned button code and the entry each one
 * leaves in the session state under "alerts". With a session, answers queued by the alert.answers
 * command are used up one per alert, in order, and the first button is taken when the queue is
 * empty or names no button of that alert. Without a session, the first button is returned as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "PivoraPlatform/Alert.hpp"
#include "support/SessionFixture.hpp"

namespace pivora::platform {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;

Alert alert(const std::string& message, const std::vector<std::string>& buttons) {
    Alert made;
    made.setMessageText(message);
    made.setInformativeText("details of " + message);
    for (const auto& button : buttons)
        made.addButton(button);
    return made;
}

class Alerts : public SessionTest {};

TEST_F(Alerts, AnsweredAtOnceWithTheDefaultButtonAndRecordedInOrder) {
    auto first = alert("Launch at Login", {});
    // No button was added, yet the record lists "OK" as both button and answer, so an alert
    // without buttons still has one to return as the first.
    first.setAlertStyle(Alert::Style::critical);
    EXPECT_EQ(first.runModal(), Alert::firstButtonReturn);
    EXPECT_EQ(alert("Update", {"Install", "Later"}).runModal(), Alert::firstButtonReturn);
    EXPECT_EQ(session->state()["alerts"], json::parse(R"([
        {"message": "Launch at Login", "informativeText": "details of Launch at Login",
         "style": "critical", "buttons": ["OK"], "answer": "OK"},
        {"message": "Update", "informativeText": "details of Update", "style": "warning",
         "buttons": ["Install", "Later"], "answer": "Install"}])"));
}

TEST_F(Alerts, ATestMaySetTheNextAnswers) {
    // Three answers meet four alerts: "Later" is the second button of a, "Nope" matches nothing in
    // b but is still used up, "Third" is the third button of c, and d finds the queue empty.
    auto reply = perform({{"cmd", "alert.answers"}, {"answers", {"Later", "Nope", "Third"}}});
    ASSERT_EQ(reply, json({{"ok", true}}));
    EXPECT_EQ(alert("a", {"Install", "Later"}).runModal(), Alert::secondButtonReturn);
    EXPECT_EQ(alert("b", {"Install", "Later"}).runModal(), Alert::firstButtonReturn)
        << "an answer that names no button leaves the default";
    EXPECT_EQ(alert("c", {"One", "Two", "Third"}).runModal(), Alert::thirdButtonReturn);
    EXPECT_EQ(alert("d", {"Install", "Later"}).runModal(), Alert::firstButtonReturn);
    std::vector<std::string> answers;
    // Kept in a named value because operator[] gives a reference, which would dangle in the loop
    // if it pointed into a temporary.
    const auto state = session->state();
    for (const auto& shown : state["alerts"])
        answers.push_back(shown["answer"]);
    EXPECT_EQ(answers, (std::vector<std::string>{"Later", "Install", "Third", "Install"}));

    // The last row has a well-formed empty list, so only the extra member "x" can be the reason
    // for its refusal.
    for (const auto& [request, error] : std::vector<std::pair<json, std::string>>{
             {{{"cmd", "alert.answers"}}, "missing \"answers\""},
             {{{"cmd", "alert.answers"}, {"answers", "OK"}}, "must be a list of button titles"},
             {{{"cmd", "alert.answers"}, {"answers", {"OK", 1}}}, "must be a list of button"},
             {{{"cmd", "alert.answers"}, {"answers", json::array()}, {"x", 1}}, "unknown member"},
         }) {
        reply = perform(request);
        EXPECT_EQ(reply["ok"], false) << request;
        EXPECT_THAT(reply.value("error", ""), HasSubstr(error));
    }
    EXPECT_EQ(alert("e", {"Install", "Later"}).runModal(), Alert::firstButtonReturn);
}

TEST(AlertWithoutSession, TakesTheDefaultButton) {
    EXPECT_EQ(alert("x", {"Yes", "No"}).runModal(), Alert::firstButtonReturn);
}

}  // namespace
}  // namespace pivora::platform
