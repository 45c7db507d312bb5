// The notifications domain of the page's API, through the binding object on the fake engine, against the
// notification daemon of python3-dbusmock: answers to the page, click and close events in every web-UI
// page, and the image addresses below the cache directory.
#include "binding/tests/binding_test_support.h"
#include "notification_daemon.h"
#include "notifications/vl_binding_browser_notifications.h"
#include "shell/directories.h"

namespace binding_test {
namespace {

using notification_test::Notification_Daemon;
using com::velmora::client::ui::VLBindingBrowserNotifications;

class Notifications_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
    popup = open_popup(main);
  }
  // The main window's page asks; the answer's values after the id and flag.
  cef::Ref_Ptr<cef::List_Value> ask(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    return Binding_Test::ask(main, method, std::move(arguments));
  }
  std::string show(const std::string& title) {
    auto answer = ask("vlnotifications_showNotification", [&](cef::List_Value& l) {
      l.set_string(0, title);
      l.set_string(1, "message");
      l.set_string(2, "vlic://images/a.png");
      l.set_bool(3, false);
      l.set_string(4, "");
    });
    return answer ? answer->get_string(2) : "no answer";
  }
  // The events "vlnotifications_callback" so far, as "browser id action".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (auto& e : renderer->events("vlnotifications_callback")) {
      out.push_back(std::to_string(e.browser) + " " + e.arguments->get_string(1) + " " +
                    std::to_string(e.arguments->get_int(2)));
    }
    return out;
  }

  cef::Ref_Ptr<RootWindow> main;
  cef::Ref_Ptr<RootWindow> popup;
};

TEST_F(Notifications_Domain, ClickAndCloseReachEveryWebUiPage) {
  Notification_Daemon daemon;
  const std::string id = show("Hello");
  ASSERT_EQ(id.size(), 36u) << id;
  const std::string a = std::to_string(main->GetBrowser()->identifier());
  const std::string b = std::to_string(popup->GetBrowser()->identifier());
  daemon.click(1);
  ASSERT_TRUE(wait([&] { return events().size() == 2; }));
  daemon.close(1);
  ASSERT_TRUE(wait([&] { return events().size() == 4; }));
  auto seen = events();
  std::sort(seen.begin(), seen.begin() + 2);
  std::sort(seen.begin() + 2, seen.end());
  std::vector<std::string> expected{a + " " + id + " 1", b + " " + id + " 1", a + " " + id + " 2", b + " " + id + " 2"};
  std::sort(expected.begin(), expected.begin() + 2);
  std::sort(expected.begin() + 2, expected.end());
  EXPECT_EQ(seen, expected);
  // Closed and forgotten: closing answers false, updating "".
  auto closed = ask("vlnotifications_closeNotification", [&](cef::List_Value& l) { l.set_string(0, id); });
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind(2), cef::Value_Kind::Bool);
  EXPECT_FALSE(closed->get_bool(2));
  auto updated = ask("vlnotifications_updateNotification", [&](cef::List_Value& l) {
    l.set_string(0, id);
    l.set_string(1, "t");
    l.set_string(2, "m");
    l.set_string(3, "");
    l.set_bool(4, false);
    l.set_string(5, "");
  });
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->get_string(2), "");
}

TEST_F(Notifications_Domain, CloseUpdateAndFlashAnswerThePage) {
  Notification_Daemon daemon;
  const std::string id = show("Hello");
  auto updated = ask("vlnotifications_updateNotification", [&](cef::List_Value& l) {
    l.set_string(0, id);
    l.set_string(1, "New title");
    l.set_string(2, "m");
    l.set_string(3, "vlic://x");
    l.set_bool(4, true);
    l.set_string(5, "");
  });
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->get_string(2), id);
  EXPECT_TRUE(log->contains("Update notification: id=" + id + " title=9 bytes message=1 bytes image=vlic://x silent=true"));
  auto unknown = ask("vlnotifications_closeNotification", [&](cef::List_Value& l) { l.set_string(0, "nope"); });
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->get_bool(2));
  auto closed = ask("vlnotifications_closeNotification", [&](cef::List_Value& l) { l.set_string(0, id); });
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->get_bool(2));
  ASSERT_TRUE(wait([&] { return events().size() == 2; }));
  auto flashed = ask("vlnotifications_flashTaskbar", nullptr);
  ASSERT_TRUE(flashed);
  EXPECT_EQ(flashed->size(), 2u);   // the id and the flag, no value
}

TEST_F(Notifications_Domain, WithoutADaemonThePageGetsAnEmptyId) {
  EXPECT_EQ(show("Hello"), "");
  EXPECT_TRUE(log->contains("Failed to show notification"));
}

TEST_F(Notifications_Domain, TheClientsOwnNotificationsSendNothing) {
  Notification_Daemon daemon;
  static_cast<VLBindingBrowserNotifications&>(*binding()).show_notification_cpp("Own", "m", "", false, "");
  ASSERT_EQ(daemon.calls_of("Notify").size(), 1u);
  daemon.click(1);
  daemon.close(1);
  show("page");   // answered after the daemon's signals were queued
  pump();
  ASSERT_TRUE(wait([&] { return !renderer->messages("vlclient_callback").empty(); }));
  EXPECT_TRUE(events().empty());
}

TEST_F(Notifications_Domain, OnlyOneDomainPerProcess) {
  try {
    cef::make_ref<VLBindingBrowserNotifications>(nullptr);
    ADD_FAILURE() << "a second domain was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Attempt to initialize notifications twice");
  }
}

TEST_F(Notifications_Domain, ImageAddressesBelowTheCacheDirectory) {
  const std::string cache = com::velmora::client::ui::GetCacheDirectory(*com::velmora::client::ui::ProcessCommandLine()).string();
  struct Case { const char* image; std::string path; } cases[] = {
      {"vlic://avatars/a.png", cache + "/avatars/a.png"},
      {"vlic://avatars//a.png", cache + "/avatars/a.png"},
      {"vlic://avatars/", cache + "/avatars/"},
      {"vlic://a", cache + "/a"},
      {"vlic://", ""},
      {"", ""},
      {"https://host/a.png", ""},
      {"x vlic://a.png", ""},
      {"VLIC://a.png", ""},
      {"vlic://../secret", ""},
      {"vlic://a/../../b", ""},
      {"vlic://a/..b", cache + "/a/..b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VLBindingBrowserNotifications::resolve_image_path(c.image), c.path) << c.image;
  }
}

}  // namespace
}  // namespace binding_test
