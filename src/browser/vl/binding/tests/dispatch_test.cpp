// The page's calls reaching the binding on the fake engine: which message names and frames are served, on
// which thread, the renderer's announcement and its media pipe, what closing browsers does to the transfer
// store and the pending return codes, a member that throws, and the hand-over of a client URL.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "api/mock/in_memory_account_side.h"
#include "binding/mock/recording_frame.h"
#include "binding/tests/binding_test_support.h"
#include "shell/pref_registry.h"
#include "shell/single_instance.h"

namespace binding_test {
namespace {

using velmora_binding_test::Recording_Frame;

// [callback id]: the arguments of getChromeVersion.
std::function<void(cef::List_Value&)> callbackId(int32_t id) {
  return [id](cef::List_Value& list) { list.set_int(0, id); };
}

class Dispatch : public Binding_Test {};

TEST_F(Dispatch, APageCallIsAnsweredThroughItsBinding) {
  auto main = open_main_window();
  call(main, "VLClient.getChromeVersion", callbackId(7));
  ASSERT_TRUE(answered(7));
  auto answer = answers(7)[0];
  ASSERT_EQ(answer->size(), 3u);
  EXPECT_FALSE(answer->get_bool(1));
  // The fake engine's version is 4.3.2.1.
  EXPECT_EQ(answer->get_string(2), "4.3.2.1");
}

TEST_F(Dispatch, OnTheUiThreadAtOnceFromAnotherThreadPostedThere) {
  auto main = open_main_window();
  auto browser = main->GetBrowser();
  auto frame = Recording_Frame::create(kStartPage);
  auto message = cef::Process_Message::create("VLClient.getChromeVersion");
  message->argument_list()->set_int(0, 3);
  binding()->onProcessMessage(browser, frame, cef::Process_Id::Renderer, message);
  ASSERT_EQ(frame->sent().size(), 1u);   // answered before the notification returned
  EXPECT_EQ(frame->threads()[0], std::this_thread::get_id());

  frame->clear();
  std::thread([&] { binding()->onProcessMessage(browser, frame, cef::Process_Id::Renderer, message); }).join();
  // Posted with its own copy of the message: changing the original changes nothing.
  message->argument_list()->set_int(0, 99);
  EXPECT_TRUE(frame->sent().empty());
  ASSERT_TRUE(wait([&] { return !frame->sent().empty(); }));
  EXPECT_EQ(frame->threads()[0], std::this_thread::get_id());
  EXPECT_EQ(frame->sent()[0]->argument_list()->get_int(0), 3);
}

TEST_F(Dispatch, OnlyTheExactPrefixAndNameReachABinding) {
  auto main = open_main_window();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"VLClient.getChromeVersion", true},  {"VLClient.", false},
      {"xVLClient.getChromeVersion", false}, {"vlclient.getChromeVersion", false},
      {"VLCLIENT.getChromeVersion", false},  {"VLClient.getchromeversion", false},
      {"VLClient.getChromeVersion ", false}, {"getChromeVersion", false},
  };
  int32_t id = 100;
  for (const auto& [name, served] : cases) {
    call(main, name, callbackId(++id));
    if (served) {
      EXPECT_TRUE(answered(id)) << name;
    }
  }
  pump();
  id = 100;
  for (const auto& [name, served] : cases) EXPECT_EQ(answers(++id).size(), served ? 1u : 0u) << name;
}

TEST_F(Dispatch, AnotherOriginsPageAndAnEmbeddedFrameAreRefused) {
  engine->script_response("https://elsewhere.test/", {200, "text/html", {}, {"<html></html>"}});
  engine->script_response("https://embedded.test/", {200, "text/html", {}, {"<html></html>"}});
  auto foreign = open_main_window("https://elsewhere.test/");
  call(foreign, "VLClient.getChromeVersion", callbackId(1));
  auto main = open_main_window();
  int contexts = engine->contexts_created();
  auto sub = engine->add_sub_frame(main->GetBrowser(), "https://embedded.test/");
  ASSERT_TRUE(wait([&] { return engine->contexts_created() > contexts; }));
  call(main, "VLClient.getChromeVersion", callbackId(2), sub);
  // The web UI's own page is served in the same browser.
  call(main, "VLClient.getChromeVersion", callbackId(3));
  ASSERT_TRUE(answered(3));
  EXPECT_TRUE(answers(1).empty());
  EXPECT_TRUE(answers(2).empty());
  EXPECT_TRUE(log->contains("https://elsewhere.test/"));
  EXPECT_TRUE(log->contains("https://embedded.test/"));
}

// An account side whose identity list cannot be read.
class Throwing_Account_Side : public InMemoryAccountSide {
 public:
  std::vector<AccountIdentity> getIdentities() override { throw std::runtime_error("the items cannot be read"); }
};

TEST_F(Dispatch, AMemberThatThrowsIsLoggedAndLeavesTheLoopRunning) {
  binding()->setAccountSide(std::make_shared<Throwing_Account_Side>());
  auto main = open_main_window();
  call(main, "VLClient.getIdentities", callbackId(5));
  call(main, "VLClient.getChromeVersion", callbackId(6));
  ASSERT_TRUE(answered(6));
  EXPECT_TRUE(answers(5).empty());
  EXPECT_TRUE(log->contains("getIdentities: the items cannot be read"));
}

TEST_F(Dispatch, TheRendererAnnouncementGetsOnePipeOnTheMainFrame) {
  auto pipes = std::make_shared<Recording_Pipes>();
  binding()->setMediaPipeHandler(pipes);
  auto main = open_main_window();
  call(main, "__OnRendererReady", nullptr);
  call(main, "__OnRendererReady", nullptr);
  ASSERT_TRUE(wait([&] { return !renderer->descriptors().empty(); }));
  pump();
  auto received = renderer->descriptors();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].name, "1");
  EXPECT_EQ(received[0].frame, main->GetBrowser()->main_frame()->identifier());
  // The renderer's end and ours are the two ends of one pipe.
  ASSERT_EQ(::write(received[0].descriptor, "m", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(pipes->kept_end(main->GetBrowser()->identifier()), &byte, 1), 1);
  EXPECT_EQ(byte, 'm');
}

// Without a stand-in the program's own channel answers: a message pipe that keeps record boundaries, still one
// per browser.
TEST_F(Dispatch, TheProgramsChannelGivesTheRendererOneMessagePipe) {
  auto main = open_main_window();
  call(main, "__OnRendererReady", nullptr);
  call(main, "__OnRendererReady", nullptr);
  ASSERT_TRUE(wait([&] { return !renderer->descriptors().empty(); }));
  pump();
  const auto received = renderer->descriptors();
  ASSERT_EQ(received.size(), 1u);
  int type = 0;
  socklen_t size = sizeof(type);
  ASSERT_EQ(::getsockopt(received[0].descriptor, SOL_SOCKET, SO_TYPE, &type, &size), 0);
  EXPECT_EQ(type, SOCK_SEQPACKET);
}

TEST_F(Dispatch, ClosingTheLastBrowserClearsTheTransfersAndEndsTheBinding) {
  auto store = std::make_shared<Recording_Transfer_Store>();
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(store);
  auto pipes = std::make_shared<Recording_Pipes>();
  binding()->setMediaPipeHandler(pipes);
  auto main = open_main_window();
  auto popup = open_popup(main);
  ASSERT_TRUE(popup);
  const int popup_id = popup->GetBrowser()->identifier();
  auto kept = binding();
  // A request of the main page waits for its answer under a return code.
  bool answered_code = false;
  kept->getReturnCodeManager().add([&](uint32_t, std::string, PropertyMap) { answered_code = true; }, "abcde");

  popup->Close(true);
  ASSERT_TRUE(wait([&] { return engine->browsers().size() == 1; }));
  pump();
  EXPECT_EQ(store->clears.load(), 0);
  EXPECT_FALSE(kept->noBrowsers());
  EXPECT_TRUE(kept->getReturnCodeManager().contains("abcde"));   // the popup's close keeps the main page's
  EXPECT_EQ(pipes->closed, (std::vector<int>{popup_id}));
  call(main, "VLClient.getChromeVersion", callbackId(1));
  EXPECT_TRUE(answered(1));

  manager().CloseAllWindows(true);
  ASSERT_TRUE(wait([&] { return engine->browsers().empty(); }));
  pump();
  EXPECT_EQ(store->clears.load(), 1);
  EXPECT_TRUE(kept->noBrowsers());
  EXPECT_FALSE(kept->getReturnCodeManager().contains("abcde"));
  EXPECT_FALSE(answered_code);   // dropped, not answered

  // Nothing is served any more: a later browser's call, a message on the UI thread.
  auto frame = Recording_Frame::create(kStartPage);
  auto message = cef::Process_Message::create("VLClient.getChromeVersion");
  message->argument_list()->set_int(0, 4);
  kept->onProcessMessage(nullptr, frame, cef::Process_Id::Renderer, message);
  EXPECT_TRUE(frame->sent().empty());
}

TEST_F(Dispatch, AClientUrlFromASecondStartReachesThePageAndBringsTheFirstWindowBack) {
  auto main = open_main_window();
  ASSERT_TRUE(ask(main, "getCallParameters"));   // the page listens, as the web UI's does once it loaded
  auto native = fake_window(main);
  main->Show(RootWindow::ShowMinimized);
  ASSERT_TRUE(native->is_minimized());
  const std::vector<std::pair<std::string, bool>> cases = {
      {"vl3server://", true},        {"velmora://invite/abc", true}, {"xvl3server://127.0.0.1", false},
      {"vl3server:/127.0.0.1", false}, {"VL3SERVER://127.0.0.1", false}, {"https://vl3server://", false},
  };
  for (const auto& [text, accepted] : cases) {
    std::thread([&, text = text] { binding()->onConnectRequested(text); }).join();
  }
  ASSERT_TRUE(wait([&] { return renderer->events("vlinvite_onConnectRequested").size() == 2; }));
  pump();
  auto events = renderer->events("vlinvite_onConnectRequested");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].arguments->get_string(1), "vl3server://");
  EXPECT_EQ(events[1].arguments->get_string(1), "velmora://invite/abc");
  EXPECT_FALSE(native->is_minimized());
}

// The hand-over texts of the links to ports from `first` on, `count` of them.
std::vector<std::string> linksFrom(int first, size_t count) {
  std::vector<std::string> links;
  for (size_t i = 0; i < count; ++i) links.push_back("vl3server://127.0.0.1:" + std::to_string(first + i));
  return links;
}

class Handed_Over_Links : public Dispatch {
 protected:
  // The links the page got so far, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> links;
    for (const auto& event : renderer->events("vlinvite_onConnectRequested")) links.push_back(event.arguments->get_string(1));
    return links;
  }
  // What the page got once every event sent before now reached it: an answer comes after them.
  std::vector<std::string> receivedByNow(const cef::Ref_Ptr<RootWindow>& window) {
    EXPECT_TRUE(ask(window, "getChromeVersion"));
    return received();
  }
};

// A second start hands its link over as soon as the listener is up, which is before the window's page has loaded
// and registered its listeners: the link waits for the page (the last few of a burst of them), which gets them in
// order once it asked for its call parameters, with the window brought back; later links go to it at once.
TEST_F(Handed_Over_Links, BeforeThePageListensTheyWaitForItAndTheLastFewComeInOrder) {
  auto main = open_main_window();
  auto native = fake_window(main);
  const std::vector<std::string> handed = linksFrom(9000, HeldLinks::kCapacity + 2);
  for (const auto& link : handed) binding()->onConnectRequested(link);
  EXPECT_TRUE(receivedByNow(main).empty());
  main->Show(RootWindow::ShowMinimized);
  ASSERT_TRUE(native->is_minimized());

  ASSERT_TRUE(ask(main, "getCallParameters"));
  ASSERT_TRUE(wait([&] { return received().size() >= HeldLinks::kCapacity; }));
  EXPECT_EQ(receivedByNow(main), std::vector<std::string>(handed.end() - HeldLinks::kCapacity, handed.end()));
  EXPECT_FALSE(native->is_minimized());

  std::thread([&] { binding()->onConnectRequested("vl3server://127.0.0.1:9999"); }).join();
  ASSERT_TRUE(wait([&] { return received().size() > HeldLinks::kCapacity; }));
  EXPECT_EQ(receivedByNow(main).back(), "vl3server://127.0.0.1:9999");
  EXPECT_EQ(received().size(), HeldLinks::kCapacity + 1);
}

// A page that loads again (as it does after its web process ended) registers its listeners anew: a link handed
// over while it loads waits for it as for the first page.
TEST_F(Handed_Over_Links, APageLoadedAgainGetsTheLinksHandedOverWhileItLoaded) {
  auto main = open_main_window();
  ASSERT_TRUE(ask(main, "getCallParameters"));
  const int contexts = engine->contexts_created();
  engine->navigate(main->GetBrowser()->main_frame(), kStartPage);
  ASSERT_TRUE(wait([&] { return engine->contexts_created() > contexts; }));
  ASSERT_TRUE(receivedByNow(main).empty());   // the new page's announcement has been served
  const std::vector<std::string> handed = linksFrom(9100, 2);
  for (const auto& link : handed) binding()->onConnectRequested(link);
  EXPECT_TRUE(receivedByNow(main).empty());

  ASSERT_TRUE(ask(main, "getCallParameters"));
  ASSERT_TRUE(wait([&] { return received().size() >= handed.size(); }));
  EXPECT_EQ(receivedByNow(main), handed);
}

// A second start that comes while the program is still being set up: its listener serves from the binding's
// first steps on, and the start ends once its link is in the listener's segment. Here the binding is held at
// its preferences (a named pipe it reads until the test writes) until the listener has taken the link and a
// later text too, which it takes only once it has done with the link; then the program goes on, its window and
// page come, and the page gets the link.
class Link_During_Start : public Handed_Over_Links {
 protected:
  void SetUp() override {
    before_start = [this](const Private_Home& home) {
      const std::filesystem::path preferences = home.config() / PrefRegistry::kFileName;
      ASSERT_EQ(::mkfifo(preferences.c_str(), 0600), 0);
      m_second_start = std::thread([this, config = home.config(), preferences] {
        const auto client = connect_ipc::create_ipc_client(config);
        const auto handed = [&](const std::string& text) {
          return wait_until([&] { return client->send(text); }, std::chrono::seconds(30));
        };
        // Each text is written only once the one before it was taken, and the listener takes one at a time.
        m_handed = handed(kLink) && handed(connect_ipc::kShowRequest) && handed(connect_ipc::kShowRequest);
        // The binding goes on: the pipe opened for it, a plain file put in its place for later readers, and
        // an empty set of preferences read.
        const int pipe = ::open(preferences.c_str(), O_WRONLY | O_CLOEXEC);
        const std::filesystem::path plain = preferences.string() + ".plain";
        std::ofstream(plain) << "{}";
        std::filesystem::rename(plain, preferences);
        if (pipe >= 0) {
          EXPECT_EQ(::write(pipe, "{}", 2), 2);
          ::close(pipe);
        }
      });
    };
    Handed_Over_Links::SetUp();
  }
  void TearDown() override {
    if (m_second_start.joinable()) m_second_start.join();
    Handed_Over_Links::TearDown();
  }

  static constexpr char kLink[] = "vl3server://127.0.0.1:9200";
  std::thread m_second_start;
  std::atomic<bool> m_handed{false};
};

TEST_F(Link_During_Start, ALinkTakenWhileTheProgramIsSetUpWaitsForThePage) {
  m_second_start.join();
  ASSERT_TRUE(m_handed) << "the listener did not take the texts while the binding was made";
  // The loop runs what the listener handed over before any window's browser exists.
  pump();
  auto main = open_main_window();
  EXPECT_TRUE(receivedByNow(main).empty());
  ASSERT_TRUE(ask(main, "getCallParameters"));
  ASSERT_TRUE(wait([&] { return !received().empty(); })) << "the link handed over during the start is lost";
  EXPECT_EQ(receivedByNow(main), std::vector<std::string>{kLink});
}

}  // namespace
}  // namespace binding_test
