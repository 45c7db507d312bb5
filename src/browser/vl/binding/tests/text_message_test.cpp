// Text messages of the page: the continuations under their return codes, and the whole road through the
// voice library to the test voice server on loopback and back to the page's Callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "binding/mock/recording_frame.h"
#include "binding/text_message_continuations.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_server_process.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;

// Text-message reports, as strings "conn mode target sender name uid message".
class Recording_Report : public I_Text_Message_Report {
 public:
  // Reached from two sides: the library's own text callback, and a poke's continuation on whatever
  // thread completes its return code. The lock keeps an append from either side whole.
  void onTextMessageEvent(uint64_t connection, uint16_t mode, uint16_t target, uint16_t sender, const std::string& name,
                          const std::string& uid, const std::string& message) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    lines.push_back(std::to_string(connection) + " " + std::to_string(mode) + " " + std::to_string(target) + " " +
                    std::to_string(sender) + " " + name + " " + uid + " " + message);
    order.push_back("event");
  }
  std::mutex m_mutex;
  std::vector<std::string> lines;
  std::vector<std::string> order;
};

// The page's answers on a frame: [callback id, flag, error, text] as "id:error:text".
std::vector<std::string> answers(const Recording_Frame& frame) {
  // Index 1, the flag, is left out of the string. Since an empty text leaves nothing after the
  // last colon, a plain success on callback 1 reads "1:0:".
  std::vector<std::string> out;
  for (auto& m : frame.sent()) {
    auto a = m->argument_list();
    out.push_back(std::to_string(a->get_int(0)) + ":" + std::to_string(a->get_int(2)) + ":" + a->get_string(3));
  }
  return out;
}

// The codes "a" to "e" are picked by hand, as the manager treats a code only as the key to its
// continuation. Completion runs the continuation in the same call, so the answers stand in the
// order of the complete() calls and can be read without waiting.
TEST(TextMessageContinuations, AnswerTheErrorAndAnEmptyTextWhateverTheCompletionCarries) {
  auto frame = Recording_Frame::create();
  Recording_Report report;
  ApiReturnCodeManager codes;
  codes.add(channelTextContinuation(TextAnswer(frame, cef::Process_Id::Renderer, 1)), "a");
  codes.add(serverTextContinuation(TextAnswer(frame, cef::Process_Id::Renderer, 2)), "b");
  codes.add(privateTextContinuation(TextAnswer(frame, cef::Process_Id::Renderer, 3), 1, 2, "hi", false, report), "c");
  // A poke answered with an error: no report, the error reaches the page.
  codes.add(privateTextContinuation(TextAnswer(frame, cef::Process_Id::Renderer, 4), 1, 2, "hey", true, report), "d");
  // A poke the server accepted on a connection whose own id cannot be read (no library): no report, 0.
  codes.add(privateTextContinuation(TextAnswer(frame, cef::Process_Id::Renderer, 5), 1, 2, "hey", true, report), "e");
  codes.complete("a", 0, "ok", PropertyMap{{"x", int32_t(1)}});
  codes.complete("b", 1538, "invalid parameter", PropertyMap());
  codes.complete("c", 0, "ok", PropertyMap());
  codes.complete("d", 512, "invalid clientID", PropertyMap());
  codes.complete("e", 0, "ok", PropertyMap());
  EXPECT_EQ(answers(*frame), (std::vector<std::string>{"1:0:", "2:1538:", "3:0:", "4:512:", "5:0:"}));
  EXPECT_TRUE(report.lines.empty());
}

// "12a" starts with digits but is not a number as a whole, so the parse fails and 1538 is returned
// in place of a library call. The same path then completes the entry, which is why three bad texts
// give exactly three answers on callback 8.
TEST(TextMessageContinuations, AChannelTextThatIsNoNumberIsAnsweredOnceAndLeavesNoEntry) {
  auto frame = Recording_Frame::create();
  ApiReturnCodeManager codes;
  for (const char* channel : {"12a", "", "-1"}) sendChannelText(codes, 1, "hi", channel, TextAnswer(frame, cef::Process_Id::Renderer, 8));
  EXPECT_EQ(answers(*frame), (std::vector<std::string>{"8:1538:", "8:1538:", "8:1538:"}));
  // The library not started: every request refused at once with its error, answered once.
  frame->clear();
  // This test has no fixture, so nothing has initialised the library. The check below asks only
  // for an error other than 0 and does not pin which one.
  sendServerText(codes, 1, "x", TextAnswer(frame, cef::Process_Id::Renderer, 9));
  ASSERT_EQ(answers(*frame).size(), 1u);
  EXPECT_NE(answers(*frame)[0], "9:0:");
}

// ---- through the library ----

const std::string kRootPrivateHex = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

// What the library's callbacks reach: the binding's manager (answers with return codes) and the reports.
ApiReturnCodeManager* g_codes = nullptr;
// The library's callbacks are plain functions without a user pointer, so they find the running
// fixture through these two globals. Both are set before the library starts and cleared after it
// is destroyed.
Recording_Report* g_report = nullptr;

// Success arrives here too, with error 0: for a request the library took, this is the way its
// continuation gets run. Errors without a return code belong to no request and are dropped.
void onServerError(uint64_t, const char* message, uint32_t error, const char* returnCode, const char*) {
  if (g_codes && returnCode && *returnCode) g_codes->complete(returnCode, error, message ? message : "", PropertyMap());
}
// Null strings become empty ones, because building a std::string from a null pointer is undefined.
void onTextMessage(uint64_t id, uint16_t mode, uint16_t target, uint16_t sender, const char* name, const char* uid,
                   const char* message) {
  if (g_report) g_report->onTextMessageEvent(id, mode, target, sender, name ? name : "", uid ? uid : "", message ? message : "");
}
// The last status the library reported, written by its callback and polled by the tests under the
// lock. The tests wait for 4 after starting a connection and for 0 after stopping it.
int32_t g_status = 0;
std::mutex g_status_lock;
void onStatus(uint64_t, int32_t status, uint32_t) {
  std::lock_guard<std::mutex> lock(g_status_lock);
  g_status = status;
}

// Tests the condition before the deadline, so one that already holds returns without a sleep. It
// returns false on a timeout instead of failing the test, which leaves the choice between EXPECT
// and ASSERT to the caller.
template <class P>
bool eventually(P done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Starts and destroys the library once for each test. The manager and the report are members, so
// they outlive TearDown and with it the last moment the library can call back into them.
class TextMessagesThroughTheLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // options() hands this same private value to the server, while the client gets only the public
    // half as its trust anchor. The two must stay a pair, or the client would hold the wrong root
    // for this server.
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
    // Set ahead of vl3client_initClientLib, so that even an early callback finds its target.
    g_codes = &codes;
    g_report = &report;
    ClientUIFunctions functions{};
    ClientUIFunctionsRare rare{};
    functions.onConnectionStatusChangedEvent = onStatus;
    functions.onServerErrorEvent = onServerError;
    functions.onTextMessageEvent = onTextMessage;
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
  }
  void TearDown() override {
    // The library goes first: clearing the pointers while it could still call back would race with
    // the callbacks that read them.
    vl3client_destroyClientLib();
    g_codes = nullptr;
    g_report = nullptr;
  }

  // Uses EXPECT throughout because ASSERT cannot stand in a function that returns a value. After a
  // failure the caller still gets an id, possibly 0.
  uint64_t connect(velmora_test::Voice_Server_Process& server) {
    char* identity = nullptr;
    EXPECT_EQ(vl3client_createIdentity(&identity), 0u);
    uint64_t id = 0;
    EXPECT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(vl3client_startConnection(id, identity, "127.0.0.1", server.port(), "tester", nullptr, 0, "", "", "e2e"), 0u);
    // The library allocated the identity, so it goes back through freeMemory and not through free
    // or delete.
    freeMemory(identity);
    EXPECT_TRUE(eventually([] {
      std::lock_guard<std::mutex> lock(g_status_lock);
      return g_status == 4;
    }));
    return id;
  }

  static velmora_test::Voice_Server_Process::Options options(const nlohmann::json& errors) {
    velmora_test::Voice_Server_Process::Options o;
    o.max_seconds = 60;
    // The world the client sees after connecting: channel 1 with the own client (clid 2, nickname
    // tester, identifier me=) and another client (clid 5). The poke test expects exactly these
    // values in its report, so a change here must be made there as well.
    const nlohmann::json afterInit = nlohmann::json::array({
        "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me=",
        "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Other client_unique_identifier=other=",
        "channellistfinished",
    });
    o.config = {{"init", {{"level", 50}}},
                {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", afterInit},
                               {"errors", errors},
                               {"replies", {{"clientdisconnect", nlohmann::json::array({
                                    "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=2"})}}}}}};
    return o;
  }

  // The command the server received next that starts with `word`, and its return code.
  static std::string received(velmora_test::Voice_Server_Process& server, const std::string& word) {
    auto e = server.wait_for("command", std::chrono::seconds(20), [&](const nlohmann::json& j) {
      return j["text"].get<std::string>().rfind(word + " ", 0) == 0;
    });
    return e ? (*e)["text"].get<std::string>() : "<none>";
  }

  ApiReturnCodeManager codes;
  Recording_Report report;
};

// The return code a command carried: five letters or digits at its end.
std::string returnCodeOf(const std::string& command) {
  // The searched text is 13 characters long with its leading blank, hence the 13: a command ending
  // in " return_code=Ab3x9" gives "Ab3x9". A command without one gives "", which fiveAlphanumerics
  // refuses.
  const auto at = command.rfind(" return_code=");
  return at == std::string::npos ? "" : command.substr(at + 13);
}

bool fiveAlphanumerics(const std::string& code) {
  // The size is checked as well because all_of is true for an empty string. The cast matters since
  // isalnum is undefined for a negative char.
  return code.size() == 5 && std::all_of(code.begin(), code.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

TEST_F(TextMessagesThroughTheLibrary, ChannelServerPrivateAndPokeReachTheServerAndAnswerThePage) {
  velmora_test::Voice_Server_Process server(options(nlohmann::json::object()));
  const uint64_t id = connect(server);
  auto frame = Recording_Frame::create();

  sendChannelText(codes, id, "to the channel", "1", TextAnswer(frame, cef::Process_Id::Renderer, 1));
  const std::string channel = received(server, "sendtextmessage");
  // Blanks travel escaped as \s, so the server sees one word per field. Only the start is
  // compared, because the return code at the end is random.
  EXPECT_EQ(channel.rfind("sendtextmessage targetmode=2 msg=to\\sthe\\schannel", 0), 0u) << channel;
  sendServerText(codes, id, "to all", TextAnswer(frame, cef::Process_Id::Renderer, 2));
  const std::string all = received(server, "sendtextmessage");
  EXPECT_EQ(all.rfind("sendtextmessage targetmode=3 msg=to\\sall", 0), 0u) << all;
  sendPrivateText(codes, report, id, "just you", 5, false, TextAnswer(frame, cef::Process_Id::Renderer, 3));
  const std::string one = received(server, "sendtextmessage");
  EXPECT_NE(one.find("targetmode=1"), std::string::npos) << one;
  EXPECT_NE(one.find("target=5"), std::string::npos) << one;
  // The server having received a command does not mean its answer is back yet, so the answers get
  // a wait of their own.
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 3; }));
  EXPECT_TRUE(report.lines.empty());   // a private text is not reported back

  // The poke: first the page's own text message (mode 4, from the own client with its nickname), then 0.
  sendPrivateText(codes, report, id, "wake up", 5, true, TextAnswer(frame, cef::Process_Id::Renderer, 4));
  const std::string poke = received(server, "clientpoke");
  EXPECT_EQ(poke.rfind("clientpoke clid=5 msg=wake\\sup", 0), 0u) << poke;
  // The report is made before the answer within one continuation, so once the fourth answer is
  // there, report.lines is complete too.
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 4; }));
  for (const auto& command : {channel, all, one, poke}) EXPECT_TRUE(fiveAlphanumerics(returnCodeOf(command))) << command;
  EXPECT_EQ(answers(*frame), (std::vector<std::string>{"1:0:", "2:0:", "3:0:", "4:0:"}));
  ASSERT_EQ(report.lines.size(), 1u);
  // Mode 4, target 5 (the poked client), sender 2 (the own client), then the own nickname and
  // identifier from the server's script.
  EXPECT_EQ(report.lines[0], std::to_string(id) + " 4 5 2 tester me= wake up");

  // A stopped connection refuses at once; the page gets that error, once.
  ASSERT_EQ(vl3client_stopConnection(id, "bye"), 0u);
  // Waits until the stop has gone through, so that the next poke meets a stopped connection and
  // not one still closing.
  ASSERT_TRUE(eventually([] {
    std::lock_guard<std::mutex> lock(g_status_lock);
    return g_status == 0;
  }));
  frame->clear();
  sendPrivateText(codes, report, id, "late", 5, true, TextAnswer(frame, cef::Process_Id::Renderer, 5));
  // No wait is needed: a refused request is completed on the calling thread before sendPrivateText
  // returns. The refused poke adds no report, so the count below is still the one from before.
  ASSERT_EQ(answers(*frame).size(), 1u);
  EXPECT_NE(answers(*frame)[0], "5:0:");
  EXPECT_EQ(report.lines.size(), 1u);
}

TEST_F(TextMessagesThroughTheLibrary, AnUnknownClientsErrorReachesThePageWithoutAReport) {
  // Makes the server answer each clientpoke with 512. Client 77 does not appear in the scripted
  // channel either.
  velmora_test::Voice_Server_Process server(options({{"clientpoke", {{"id", 512}, {"msg", "invalid clientID"}}}}));
  const uint64_t id = connect(server);
  auto frame = Recording_Frame::create();
  sendPrivateText(codes, report, id, "anyone?", 77, true, TextAnswer(frame, cef::Process_Id::Renderer, 6));
  // Shows that the poke went out to the server, so the 512 below is the server's answer and not a
  // refusal by the library.
  EXPECT_NE(received(server, "clientpoke"), "<none>");
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 1; }));
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"6:512:"});
  EXPECT_TRUE(report.lines.empty());
  vl3client_stopConnection(id, "");
}

}  // namespace
