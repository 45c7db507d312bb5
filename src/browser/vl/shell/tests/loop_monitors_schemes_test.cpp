// The main message loop's posting and quitting, the Linux monitors that never raise anything, and which
// handler the scheme factory routes each request to.
#include <thread>

#include <boost/asio/io_context.hpp>

#include "program_test_support.h"
#include "shell/scheme_handler_factory.h"
#include "shell/system_monitors.h"

namespace program_test {
namespace {

class MainMessageLoopTest : public Client_Test {};

TEST_F(MainMessageLoopTest, PostedTasksRunLaterOnTheUiThread) {
  MainMessageLoop* main_loop = MainMessageLoop::Get();
  ASSERT_EQ(main_loop, loop.get());
  EXPECT_TRUE(main_loop->RunsTasksOnCurrentThread());
  std::vector<std::string> order;
  main_loop->PostTask([&] { order.push_back(main_loop->RunsTasksOnCurrentThread() ? "ui task" : "elsewhere"); });
  order.push_back("after post");
  std::thread worker([&] {
    EXPECT_FALSE(main_loop->RunsTasksOnCurrentThread());
    main_loop->PostTask([&] { order.push_back(main_loop->RunsTasksOnCurrentThread() ? "worker's task on ui" : "elsewhere"); });
  });
  worker.join();
  wait([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<std::string>{"after post", "ui task", "worker's task on ui"}));
}

TEST_F(MainMessageLoopTest, QuitReleasesTheServicesBeforeTheLoopEnds) {
  ASSERT_TRUE(binding());
  loop->Quit();
  EXPECT_FALSE(binding());
  // The quit is kept for the loop's next run, which returns at once.
  EXPECT_EQ(loop->Run(), 0);
  loop.reset();
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
}

TEST(SystemMonitorsTest, TheLinuxMonitorsNeverRaiseAnything) {
  boost::asio::io_context io;
  int calls = 0;
  boost::signals2::connection kept;
  {
    SystemMonitors monitors(io, L"title", L"class");
    monitors.Stop();
    EXPECT_FALSE(monitors.NetworkMonitor().running());
    EXPECT_FALSE(monitors.PowerMonitor().running());
    kept = monitors.ConnectLock([&] { ++calls; });
    for (auto connect : {&SystemMonitors::ConnectNetworkConnected, &SystemMonitors::ConnectNetworkDisconnected,
                         &SystemMonitors::ConnectSuspend, &SystemMonitors::ConnectResume,
                         &SystemMonitors::ConnectSessionEnd, &SystemMonitors::ConnectUnlock}) {
      (monitors.*connect)([&] { ++calls; });
    }
    monitors.Start();
    EXPECT_TRUE(monitors.NetworkMonitor().running());
    EXPECT_TRUE(monitors.PowerMonitor().running());
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(kept.connected());
  }
  EXPECT_EQ(calls, 0);
  // The holder's end disconnected the slots.
  EXPECT_FALSE(kept.connected());
}

TEST(SchemeRoutes, EachSchemeHasItsHandlerAndOnlyExtensionPathsGoToExtensions) {
  struct Case {
    const char* scheme;
    const char* url;
    SchemeRoute route;
  } cases[] = {
      {"vlui", "vlui://extension/theme/style.css", SchemeRoute::Extension},
      {"vlui", "vlui://extension/", SchemeRoute::Extension},
      {"vlui", "vlui://extension", SchemeRoute::WebUi},
      {"vlui", "vlui://default/extension/x.js", SchemeRoute::WebUi},
      {"vlui", "vlui://default/index.html", SchemeRoute::WebUi},
      {"vlic", "vlic://avatar/1", SchemeRoute::ImageCache},
      {"vlif", "vlif:/home/u/a.png", SchemeRoute::FilePreview},
      {"vl3image", "vl3image://x/y.png", SchemeRoute::ServerImage},
      {"VLUI", "vlui://default/index.html", SchemeRoute::None},
      {"", "vlui://default/index.html", SchemeRoute::None},
      {"https", "https://example.org/", SchemeRoute::None},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteSchemeRequest(c.scheme, c.url), c.route) << c.scheme << " " << c.url;
}

}  // namespace
}  // namespace program_test
