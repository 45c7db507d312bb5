// The renderer application in a page of the fake engine: the read-only window functions and platform name,
// and the messages the functions send.
#include <gtest/gtest.h>

#include <mutex>

#include "cef/fake/fake_engine.h"
#include "cef/process.h"
#include "renderer/client_app_renderer.h"
#include "renderer_page.h"

namespace {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;
using namespace com::velmora::client::ui;

// Keeps every message in arrival order, so a test can check order and arguments by index. The
// callback and the test both take the mutex before touching the list.
class Recording_Client : public cef::Client {
 public:
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, cef::Process_Id,
                                   cef::Ref_Ptr<cef::Process_Message> message) override {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(message);
    return true;
  }
  std::mutex mutex;
  std::vector<cef::Ref_Ptr<cef::Process_Message>> messages;
};

// The page's `os` names the system the build is for; this tree is built for Linux.
TEST(ClientAppRenderer, ThePlatformNameIsTheBuildsOwn) {
  EXPECT_STREQ(platform_name(Build_Platform::Linux), "linux");
  EXPECT_STREQ(platform_name(Build_Platform::Windows), "win32");
  EXPECT_STREQ(platform_name(Build_Platform::Mac), "macos");
  EXPECT_EQ(kBuildPlatform, Build_Platform::Linux);
  // This check and the one before it hold on a Linux build only; the three above pass the platform
  // in and so hold on any build.
  EXPECT_STREQ(ClientAppRenderer::kPlatformName, "linux");
}

TEST(ClientAppRenderer, PagesGetTheWindowFunctionsWhoseCallsBecomeWindowMessages) {
  auto client = cef::make_ref<Recording_Client>();
  com::velmora::client::ui::test::Renderer_Page page_under_test(client);
  ASSERT_TRUE(page_under_test.started);
  EXPECT_EQ(cef::custom_scheme_options("vlic"), ClientAppBase::kCustomSchemeOptions);
  auto& engine = page_under_test.engine;
  auto& view = page_under_test.view;
  std::string os;
  // Starts as true so that a script that never reaches the assignments fails the test instead of
  // passing as a refusal.
  bool replaced = true;
  auto ran = engine->run_script(view->browser()->main_frame(), [&](fake::Fake_Page& page) {
    page.call("minimize", {});
    page.call("maximize", {page.number(1)});
    page.call("activate", {});
    // The middle argument is a number on purpose: it must arrive as null in its own place, with
    // "x" still at index 2.
    page.call("setTitle", {page.string("Chat"), page.number(5), page.string("x")});
    page.call("close", {});
    os = page.get("os")->get_string_value();
    // Either assignment succeeding makes this true; the second is tried only when the first was
    // refused.
    replaced = page.assign(page.global(), "setTitle", page.string("replaced")) ||
               page.assign(page.global(), "os", page.string("win32"));
  });
  // Six is the page's announcement plus the five calls. The lock is held only for each look at the
  // list, so messages can still be added between looks.
  ASSERT_TRUE(fake::Fake_Engine::run_until([&] {
    std::lock_guard<std::mutex> lock(client->mutex);
    return client->messages.size() == 6;
  }));
  // The script sets os and replaced after its last call, so the six messages alone don't prove
  // they are written; get() waits for the script to end.
  EXPECT_TRUE(ran.get());
  EXPECT_EQ(os, "linux");
  EXPECT_FALSE(replaced);
  std::lock_guard<std::mutex> lock(client->mutex);
  std::vector<std::string> names;
  for (auto& m : client->messages) names.push_back(m->name());
  // The page announced itself first, which brings it the stream frames' channel.
  EXPECT_EQ(names, (std::vector<std::string>{"__OnRendererReady", "Window.Minimize", "Window.Maximize", "Window.Activate",
                                             "Window.SetTitle", "Window.Close"}));
  EXPECT_EQ(client->messages[0]->argument_list()->size(), 0u);
  auto maximize = client->messages[2]->argument_list();
  ASSERT_EQ(maximize->size(), 1u);
  // The 1 given to maximize is not passed on, but its place in the list is kept.
  EXPECT_EQ(maximize->kind(0), cef::Value_Kind::Null);
  auto title = client->messages[4]->argument_list();
  ASSERT_EQ(title->size(), 3u);
  EXPECT_EQ(title->get_string(0), "Chat");
  EXPECT_EQ(title->kind(1), cef::Value_Kind::Null);
  EXPECT_EQ(title->get_string(2), "x");
}

}  // namespace
