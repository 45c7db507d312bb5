// Chat calls through the stand-in chat library: every library call in its shape (arguments in order, flags
// as 0 or 1) made on the one chat worker, answered on the library's thread to the page; a missing function,
// odd answers, and calls still queued when the worker stops.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "binding/mock/recording_frame.h"
#include "binding/vlchat_calls.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;
using com::velmora::vlchat::VLChat_Library;

// Declared without a general body, so an argument type that has no specialization fails the build.
// Each value depends on its position, which makes two swapped arguments of one type show up:
// (uint32_t, std::string, bool) gives 7, "s1 é" and 1.
template <class T>
T sample(size_t i);
template <>
uint32_t sample<uint32_t>(size_t i) { return static_cast<uint32_t>(7 + i); }
template <>
int32_t sample<int32_t>(size_t i) { return -static_cast<int32_t>(i + 1); }
template <>
bool sample<bool>(size_t i) { return i % 2 == 0; }
// The blank and the letter outside ASCII check that a string reaches the library whole, byte for
// byte.
template <>
std::string sample<std::string>(size_t i) { return "s" + std::to_string(i) + " é"; }

std::string text(uint32_t v) { return std::to_string(v); }
std::string text(int32_t v) { return std::to_string(v); }
std::string text(bool v) { return v ? "1" : "0"; }
std::string text(const std::string& v) { return v; }

// Builds the expected line and makes the call from the same tuple, so both hold the same values.
// The index sequence supplies each argument's position to sample(), and the fold over the comma
// appends the arguments from left to right.
template <class C, class... A, size_t... I>
std::string dispatch(VLChatCalls& calls, const cef::Ref_Ptr<cef::Frame>& frame, int32_t id, const char* name,
                     std::index_sequence<I...>) {
  std::tuple<A...> args{sample<A>(I)...};
  std::string line = name;
  ((line += " " + text(std::get<I>(args))), ...);
  post_vlchat_call(calls, nullptr, C(frame, cef::Process_Id::Renderer, id), name, std::get<I>(args)...);
  return line;
}
// The last parameter only carries the argument types of a row. Callers pass a null pointer, which
// is never called.
template <class C, class... A>
std::string dispatchRow(VLChatCalls& calls, const cef::Ref_Ptr<cef::Frame>& frame, int32_t id, const char* name, void (*)(A...)) {
  return dispatch<C, A...>(calls, frame, id, name, std::index_sequence_for<A...>());
}

template <class F>
F stubFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

class VLChat_Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readiness is checked before the library is moved into VLChatCalls, as this pointer is empty
    // afterwards.
    auto library = std::make_unique<VLChat_Library>(VELMORA_VLCHAT_STUB);
    ASSERT_TRUE(library->ready()) << library->error();
    // Shared with the logger, so a test can read back what the calls logged. It keeps the last 64
    // messages.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    calls = std::make_unique<VLChatCalls>(std::move(library), std::make_shared<spdlog::logger>("vlchat", sink));
    set = stubFunction<void (*)(const char*, int)>("vlchat_stub_set");
    for (const char* key : {"hold", "no_answer", "null_text", "top_bits"}) set(key, 0);
    stubFunction<void (*)()>("vlchat_stub_reset")();
  }
  void TearDown() override { calls.reset(); }

  // Reads in two steps: the first call, without a buffer, gives the length, and the second fills a
  // buffer with one byte to spare for a terminator. The resize then cuts it to what was written.
  std::vector<std::string> libraryCalls() {
    auto read = stubFunction<size_t (*)(char*, size_t)>("vlchat_stub_calls");
    std::string all(read(nullptr, 0) + 1, '\0');
    all.resize(read(all.data(), all.size()));
    std::vector<std::string> lines;
    // Each entry ends with a newline, so "a\nb\n" gives {"a", "b"} and no empty entry at the end.
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    return lines;
  }
  // Needed because answers arrive on another thread; on a timeout it returns false and leaves the
  // failure to the caller.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
  std::unique_ptr<VLChatCalls> calls;
  void (*set)(const char*, int) = nullptr;
};

TEST_F(VLChat_Calls, EveryLibraryCallInItsShapeOnTheWorkerAnsweredFromTheLibrarysThread) {
  auto frame = Recording_Frame::create();
  std::vector<std::string> expected;
  std::vector<int> kinds;   // values after status: 2 text and number, 1 text, 0 number
  int32_t id = 0;
// `types` arrives with its parentheses, so (uint32_t, std::string) turns the cast into one to
// void(*)(uint32_t, std::string). Because id++ runs once per row, a callback id is also the row's
// index in `expected` and `kinds`.
#define VL_CHAT_CALL(name, types, continuation)                                                         \
  expected.push_back(dispatchRow<continuation>(*calls, frame, id++, #name, static_cast<void(*) types>(nullptr))); \
  kinds.push_back(std::is_same_v<continuation, VLChatTextNumber> ? 2 : std::is_same_v<continuation, VLChatText> ? 1 : 0);
#include "binding/vlchat_calls.def"
#undef VL_CHAT_CALL
  // The number of rows in the .def file; a row added or removed there changes it. It also catches
  // an include that expanded to nothing.
  ASSERT_EQ(expected.size(), 45u);
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == expected.size(); }));
  EXPECT_EQ(libraryCalls(), expected);   // in dispatch order, each argument in its place
  EXPECT_EQ(stubFunction<int (*)()>("vlchat_stub_one_calling_thread")(), 1);

  // Keyed by callback id, so these checks do not depend on the order of arrival. If one id were
  // answered twice and another not at all, the total would still fit, but at() would throw for the
  // missing one.
  std::map<int32_t, cef::Ref_Ptr<cef::List_Value>> byId;
  for (auto& m : frame->sent()) byId[m->argument_list()->get_int(0)] = m->argument_list();
  for (int32_t i = 0; i < id; ++i) {
    SCOPED_TRACE(expected[i]);
    auto a = byId.at(i);
    EXPECT_FALSE(a->get_bool(1));
    EXPECT_EQ(a->get_int(2), 0);
    if (kinds[i] == 2) {
      // Callback id, flag, status, text and number make five. The other two kinds carry a single
      // value after the status, hence four.
      ASSERT_EQ(a->size(), 5u);
      EXPECT_EQ(a->get_string(3), expected[i]);
      EXPECT_EQ(a->kind(4), cef::Value_Kind::Int);
    } else if (kinds[i] == 1) {
      ASSERT_EQ(a->size(), 4u);
      EXPECT_EQ(a->get_string(3), expected[i]);
    } else {
      ASSERT_EQ(a->size(), 4u);
      EXPECT_EQ(a->kind(3), cef::Value_Kind::Int);
    }
  }
  const auto threads = frame->threads();
  // All answers must come on one thread, and not on the one that runs this test.
  for (auto& t : threads) {
    EXPECT_EQ(t, threads.front());
    EXPECT_NE(t, std::this_thread::get_id());
  }
  EXPECT_TRUE(frame->has_one_ref());   // every holder freed
}

TEST_F(VLChat_Calls, OddAnswersAMissingFunctionAndANullUserData) {
  auto frame = Recording_Frame::create();
  set("null_text", 1);
  set("top_bits", 1);
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, std::string, uint32_t>(frame, cef::Process_Id::Renderer, 1),
                   "vlchat_sendMessage", uint32_t(1), std::string("!r"), std::string("x"));
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 1; }));
  auto a = frame->sent()[0]->argument_list();
  // The list holds signed 32-bit numbers, so 0x80000001 travels as -2147483647 and only the cast
  // back shows the value the library gave.
  EXPECT_EQ(static_cast<uint32_t>(a->get_int(2)), 0x80000001u);   // all 32 bits kept
  // A null text from the library must still reach the page as a string, only an empty one.
  EXPECT_EQ(a->kind(3), cef::Value_Kind::String);
  EXPECT_EQ(a->get_string(3), "");
  EXPECT_EQ(static_cast<uint32_t>(a->get_int(4)), 0x80000000u);

  // A function the library lacks: one error line, the page answered as for a library not ready, and the
  // next call goes through.
  frame->clear();
  set("null_text", 0);
  set("top_bits", 0);
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, std::string>(frame, cef::Process_Id::Renderer, 2),
                   "vlchat_notInThisLibrary", uint32_t(1));
  ASSERT_EQ(frame->sent().size(), 1u);   // at once, on this thread
  a = frame->sent()[0]->argument_list();
  EXPECT_EQ(a->get_int(2), 4);
  EXPECT_EQ(a->get_string(3), "");
  // The sink has collected since SetUp, so one line also means that the successful call before it
  // logged no error.
  const auto lines = sink->last_raw();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(std::string(lines[0].payload.begin(), lines[0].payload.end()), "Function pointer is invalid, aborting");
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, uint32_t>(frame, cef::Process_Id::Renderer, 3), "vlchat_syncHomebaseAndMyVL");
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 2; }));
  EXPECT_EQ(libraryCalls(), (std::vector<std::string>{"vlchat_sendMessage 1 !r x", "vlchat_syncHomebaseAndMyVL"}));

  // Called directly with no user data, and in the last case no text either. Nothing is checked
  // afterwards: getting past these lines is the test.
  on_vlchat_result_text(nullptr, 0, "ignored");
  on_vlchat_result_number(nullptr, 0, 0);
  on_vlchat_result_text_number(nullptr, 0, nullptr, 0);
}

TEST_F(VLChat_Calls, CallsRunInQueueOrderAlsoWhenQueuedFromTheWorkerAndPlainCallsAnswerNothing) {
  auto frame = Recording_Frame::create();
  // The first call is held inside the library until everything else is queued, so the worker cannot reach
  // the posted step before the test has queued the calls that must come ahead of it.
  set("hold", 1);
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, uint32_t>(frame, cef::Process_Id::Renderer, 1), "vlchat_leaveRoom",
                   uint32_t(1), std::string("a"));
  // Goes on only once the first call is inside the library, so the worker is known to be busy
  // while the rest is queued.
  ASSERT_EQ(stubFunction<int (*)(int, int)>("vlchat_stub_wait_inside")(1, 20000), 1);
  calls->post([&] {
    // Dispatched on the worker itself: queued behind the call already waiting, not run here.
    post_vlchat_call(*calls, nullptr, Callback<uint32_t, uint32_t>(frame, cef::Process_Id::Renderer, 3),
                     "vlchat_leaveRoom", uint32_t(1), std::string("c"));
  });
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, std::string>(frame, cef::Process_Id::Renderer, 2),
                   "vlchat_createRoom", uint32_t(1), std::string("b"));
  post_vlchat_plain_call(*calls, nullptr, "vlchat_resetLocalEncryption", uint32_t(9));
  post_vlchat_plain_call(*calls, nullptr, "vlchat_resetSessionMyVLCloudExportedFlag");
  stubFunction<void (*)()>("vlchat_stub_release")();
  // Five calls but three answers, because the two plain calls carry no Callback.
  ASSERT_TRUE(eventually([&] { return libraryCalls().size() == 5 && frame->sent().size() == 3; }));
  // The posted step was queued second, yet its call comes last: when the step ran, createRoom and
  // both resets were already waiting, and its own call went in behind them.
  EXPECT_EQ(libraryCalls(), (std::vector<std::string>{"vlchat_leaveRoom 1 a", "vlchat_createRoom 1 b",
                                                      "vlchat_resetLocalEncryption 9", "vlchat_resetSessionMyVLCloudExportedFlag",
                                                      "vlchat_leaveRoom 1 c"}));
}

TEST_F(VLChat_Calls, CallsQueuedBehindAHeldOneAtShutdownNeverReachTheLibraryAndAnswerNothing) {
  auto frame = Recording_Frame::create();
  set("hold", 1);
  post_vlchat_call(*calls, nullptr, Callback<uint32_t, uint32_t>(frame, cef::Process_Id::Renderer, 1), "vlchat_joinRoom",
                   uint32_t(1), std::string("a"), std::string("b"));
  ASSERT_EQ(stubFunction<int (*)(int, int)>("vlchat_stub_wait_inside")(1, 20000), 1);
  for (int32_t id = 2; id <= 4; ++id)
    post_vlchat_call(*calls, nullptr, Callback<uint32_t, uint32_t>(frame, cef::Process_Id::Renderer, id), "vlchat_unban",
                     uint32_t(1), std::string("x"), std::string("y"));
  // Must come before the release: once the held call returned, a worker not yet stopped could go
  // on to the three queued ones.
  calls->stop();
  stubFunction<void (*)()>("vlchat_stub_release")();
  calls.reset();   // joins the worker after the held call returned
  // The answer still arrives although the calls object is gone, so a continuation handed to the
  // library must not depend on that object.
  ASSERT_TRUE(eventually([&] { return frame->sent().size() == 1; }));   // the held call's answer, from the library
  EXPECT_EQ(frame->sent()[0]->argument_list()->get_int(0), 1);
  EXPECT_EQ(libraryCalls(), std::vector<std::string>{"vlchat_joinRoom 1 a b"});
  EXPECT_TRUE(eventually([&] { return frame->has_one_ref(); }));   // the queued calls' continuations are gone
  // Counted again after the last other reference to the frame is gone, when no continuation is
  // left that could add an answer.
  EXPECT_EQ(frame->sent().size(), 1u);
}

// A failed load does not throw. The object stays usable, explains itself through error() and gives
// null for every symbol asked of it here.
TEST(VLChat_Library_Loading, AMissingOrNotReadyLibrary) {
  VLChat_Library missing("/nonexistent/libvlchat_client_lib.so");
  EXPECT_FALSE(missing.loaded());
  EXPECT_FALSE(missing.ready());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_EQ(missing.symbol("vlchat_sendMessage"), nullptr);
  // By default the loader looks beside the program first; the stand-in is never put there.
  VLChat_Library fromTheProgramsFolder;
  EXPECT_FALSE(fromTheProgramsFolder.ready() && fromTheProgramsFolder.symbol("vlchat_stub_set") != nullptr &&
               std::string(VELMORA_VLCHAT_STUB).find("/bin/") != std::string::npos);
}

}  // namespace
