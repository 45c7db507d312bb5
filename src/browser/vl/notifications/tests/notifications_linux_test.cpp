// Desktop notifications through libnotify, against python3-dbusmock's notification daemon on a private
// session bus, with the UI loop on GLib's default context.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "glib_loop.h"
#include "notification_daemon.h"
#include "notifications/notifications_linux.h"
#include "notifications/notifications_noop.h"

namespace nt = com::velmora::client::ui::notifications;
using Action = nt::Notifications::Notification_Action;
using notification_test::Notification_Daemon;

namespace {

const auto* const kBus = ::testing::AddGlobalTestEnvironment(new notification_test::Session_Bus);

struct Report {
  std::string id;
  Action action;
  bool operator==(const Report& o) const { return id == o.id && action == o.action; }
};

class NotificationsLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(200);
    sink->set_pattern("%l %v");
    spdlog::register_logger(std::make_shared<spdlog::logger>("default", sink));
    service = std::make_unique<nt::Notifications_Linux>();
    ASSERT_TRUE(service->initialised());
  }
  void TearDown() override {
    service.reset();
    spdlog::drop("default");
  }
  nt::Notifications::Action_Callback recorder() {
    return [this](const std::string& id, Action action) { reports.push_back({id, action}); };
  }
  std::string show(const std::string& title = "Title", const std::string& body = "Body") {
    return service->show(title, body, "/cache/a.png", false, "", recorder());
  }
  bool logged(const std::string& line) {
    for (const auto& l : sink->last_formatted()) {
      if (l.find(line) != std::string::npos) return true;
    }
    return false;
  }
  // Signals the daemon sent before it answered a call are queued on the context by the time the call
  // returns: running what is pending hands them out.
  static void drain() {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }
  bool run_until(const std::function<bool()>& done) {
    return velmora_test::run_glib_until(done, std::chrono::seconds(30));
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
  std::unique_ptr<nt::Notifications_Linux> service;
  std::vector<Report> reports;
};

TEST_F(NotificationsLinuxTest, ShowCarriesTheApplicationTitleBodyDefaultActionAndDefaultTimeout) {
  Notification_Daemon daemon;
  const std::string first = show("Anna", "hello there");
  const std::string second = show();
  EXPECT_NE(first, second);
  for (const auto& id : {first, second}) {
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_EQ(id[8], '-');
    EXPECT_TRUE(std::strchr("89ab", id[19])) << id;
  }
  const auto notify = daemon.calls_of("Notify");
  ASSERT_EQ(notify.size(), 2u);
  EXPECT_EQ(notify[0].rfind(R"(Notify "Velmora" 0 "" "Anna" "hello there" ["default", "default"] )", 0), 0u) << notify[0];
  EXPECT_EQ(notify[0].substr(notify[0].size() - 3), " -1") << notify[0];
  // The chat text stays out of the log; its size and the image path are there.
  EXPECT_TRUE(logged("info Show Linux notification: title=4 bytes message=11 bytes image=/cache/a.png"));
  EXPECT_FALSE(logged("hello there"));
  EXPECT_EQ(service->open_count(), 2u);
}

TEST_F(NotificationsLinuxTest, ClickKeepsItOpenCloseReportsAndForgetsIt) {
  Notification_Daemon daemon;
  const std::string id = show();
  daemon.click(1);
  ASSERT_TRUE(run_until([&] { return reports.size() == 1; }));
  EXPECT_EQ(reports[0], (Report{id, Action::Clicked}));
  EXPECT_EQ(service->open_count(), 1u);
  EXPECT_TRUE(logged("Notification " + id + " clicked"));
  daemon.click(1);
  ASSERT_TRUE(run_until([&] { return reports.size() == 2; }));
  daemon.close(1, 1);
  ASSERT_TRUE(run_until([&] { return reports.size() == 3; }));
  EXPECT_EQ(reports[2], (Report{id, Action::Closed}));
  EXPECT_TRUE(logged("Notification " + id + " closed, reason=1"));
  EXPECT_EQ(service->open_count(), 0u);
  EXPECT_FALSE(service->close(id));
  EXPECT_EQ(service->update(id, "T", "B", "", false, "", recorder()), "");
  EXPECT_TRUE(logged("error Failed to lookup notification to update"));
  // A second close of the same notification reaches nobody.
  daemon.close(1);
  daemon.click(1);
  show();
  drain();
  EXPECT_EQ(reports.size(), 3u);
}

TEST_F(NotificationsLinuxTest, CloseAsksTheDaemonAndClosedFollows) {
  Notification_Daemon daemon;
  const std::string id = show();
  EXPECT_TRUE(service->close(id));
  EXPECT_EQ(daemon.calls_of("CloseNotification"), std::vector<std::string>{"CloseNotification 1"});
  ASSERT_TRUE(run_until([&] { return !reports.empty(); }));
  EXPECT_EQ(reports[0], (Report{id, Action::Closed}));
  EXPECT_EQ(service->open_count(), 0u);
  EXPECT_FALSE(service->close("no such id"));
}

TEST_F(NotificationsLinuxTest, UpdateReplacesUnderTheSameIdAndKeepsTheFirstCallback) {
  Notification_Daemon daemon;
  const std::string id = show();
  int other_calls = 0;
  EXPECT_EQ(service->update(id, "T2", "B2", "", false, "", [&](const std::string&, Action) { ++other_calls; }), id);
  const auto notify = daemon.calls_of("Notify");
  ASSERT_EQ(notify.size(), 2u);
  EXPECT_EQ(notify[1].rfind(R"(Notify "Velmora" 1 "" "T2" "B2" )", 0), 0u) << notify[1];
  daemon.click(1);
  ASSERT_TRUE(run_until([&] { return !reports.empty(); }));
  EXPECT_EQ(reports[0], (Report{id, Action::Clicked}));
  EXPECT_EQ(other_calls, 0);
}

// Another client's text reaches a daemon that renders markup as the text it is: no link, no image.
TEST_F(NotificationsLinuxTest, ABodyIsEscapedForADaemonThatTakesMarkup) {
  const std::string text = "<a href='https://x.example/'>here</a> & <img src='file:///etc/passwd'>";
  const std::string escaped =
      "&lt;a href=&apos;https://x.example/&apos;&gt;here&lt;/a&gt; &amp; &lt;img src=&apos;file:///etc/passwd&apos;&gt;";
  {
    Notification_Daemon daemon("body body-markup actions");
    const std::string id = show("Bob <b>", text);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(service->update(id, "Bob", text + "!", "", false, "", recorder()), id);
    const auto notify = daemon.calls_of("Notify");
    ASSERT_EQ(notify.size(), 2u);
    EXPECT_EQ(notify[0].rfind(R"(Notify "Velmora" 0 "" "Bob <b>" ")" + escaped + "\" ", 0), 0u) << notify[0];
    EXPECT_EQ(notify[1].rfind(R"(Notify "Velmora" 1 "" "Bob" ")" + escaped + "!\" ", 0), 0u) << notify[1];
  }
  // A daemon of plain bodies shows them as they are: escapes would show too.
  Notification_Daemon plain;
  show("Bob", text);
  const auto notify = plain.calls_of("Notify");
  ASSERT_EQ(notify.size(), 1u);
  EXPECT_EQ(notify[0].rfind(R"(Notify "Velmora" 0 "" "Bob" ")" + text + "\" ", 0), 0u) << notify[0];
}

TEST_F(NotificationsLinuxTest, WithoutADaemonNothingIsShown) {
  EXPECT_EQ(show(), "");
  EXPECT_TRUE(logged("error Failed to show notification"));
  EXPECT_EQ(service->open_count(), 0u);
}

TEST_F(NotificationsLinuxTest, SignalsAfterTheServiceWentReachNothing) {
  Notification_Daemon daemon;
  show();
  show();
  service.reset();
  daemon.click(1);
  daemon.close(2);
  service = std::make_unique<nt::Notifications_Linux>();
  show();
  drain();
  EXPECT_TRUE(reports.empty());
}

TEST(NotificationsNoopTest, ShowsNothingAndCallsNothing) {
  nt::Notifications_Noop noop;
  int calls = 0;
  auto callback = [&](const std::string&, Action) { ++calls; };
  EXPECT_EQ(noop.show("t", "m", "", false, "", callback), "");
  EXPECT_EQ(noop.update("id", "t", "m", "", true, "a", callback), "");
  EXPECT_FALSE(noop.close("id"));
  noop.flash_taskbar();
  EXPECT_EQ(calls, 0);
}

}  // namespace
