// The chat requests from the page: every row's arguments reach the library in page order (flags as 0 and 1)
// and its answer the page, message texts stay out of the chat log, odd answers keep their bits, a slow call
// keeps the order, a function the library lacks answers 4; the list queries; presence, display name and the
// homebase; the voice server's commands and the posts without an answer.
#include <condition_variable>
#include <tuple>

#include "api/vlchat/tests/vlchat_fixture.h"

namespace binding_test {
namespace {

using com::velmora::client::ui::VLChatNumber;
using com::velmora::client::ui::VLChatText;
using com::velmora::client::ui::VLChatTextNumber;
using com::velmora::sync::VLCHAT_DE_Data;

// One sample value per argument position and type, as the page sends it and as the library records it.
struct Sample {
  std::function<void(cef::List_Value&, size_t)> put;
  std::string recorded;
};
template <class T>
Sample sample(size_t i, const std::string& row);
template <>
Sample sample<uint32_t>(size_t i, const std::string&) {
  const uint32_t v = i == 0 ? 7 : 4294967295u - static_cast<uint32_t>(i);
  return {[v](cef::List_Value& l, size_t at) { l.set_int(at, static_cast<int32_t>(v)); }, std::to_string(v)};
}
template <>
Sample sample<int32_t>(size_t i, const std::string&) {
  const int32_t v = -static_cast<int32_t>(i + 1);
  return {[v](cef::List_Value& l, size_t at) { l.set_int(at, v); }, std::to_string(v)};
}
template <>
Sample sample<bool>(size_t i, const std::string&) {
  const bool v = i % 2 == 0;
  return {[v](cef::List_Value& l, size_t at) { l.set_bool(at, v); }, v ? "1" : "0"};
}
template <>
Sample sample<std::string>(size_t i, const std::string& row) {
  const std::string v = "s" + std::to_string(i) + "-" + row + "-é";
  return {[v](cef::List_Value& l, size_t at) { l.set_string(at, v); }, v};
}

template <class... A, size_t... I>
std::vector<Sample> samplesOf(const std::string& row, std::index_sequence<I...>) {
  return {sample<std::decay_t<A>>(I, row)...};
}
template <class... A>
std::vector<Sample> samples(const std::string& row, void (*)(A...)) {
  return samplesOf<A...>(row, std::index_sequence_for<A...>());
}

struct Row {
  std::string name;
  std::vector<Sample> arguments;
  int kind;   // 2 text and number, 1 text, 0 number
};

std::vector<Row> rows() {
  std::vector<Row> out;
#define VL_CHAT_CALL(name, types, continuation)                                                        \
  out.push_back({#name, samples(#name, static_cast<void(*) types>(nullptr)),                          \
                 std::is_same_v<continuation, VLChatTextNumber> ? 2 : std::is_same_v<continuation, VLChatText> ? 1 : 0});
#include "binding/vlchat_calls.def"
#undef VL_CHAT_CALL
  return out;
}

class Chat_Requests : public Chat_Test {
 protected:
  // Sends the row with its samples under `callbackId`; the line the library should record.
  std::string send(const Row& row, int32_t callbackId) {
    std::string line = row.name;
    for (auto& a : row.arguments) line += " " + a.recorded;
    call(main, "VLClient." + row.name, [&](cef::List_Value& l) {
      for (size_t i = 0; i < row.arguments.size(); ++i) row.arguments[i].put(l, i);
      l.set_int(row.arguments.size(), callbackId);
    });
    return line;
  }
  cef::Ref_Ptr<cef::List_Value> query(const std::string& method, std::function<void(cef::List_Value&)> arguments) {
    return ask(main, method, std::move(arguments));
  }
};

TEST_F(Chat_Requests, EveryRowReachesTheLibraryInPageOrderAndItsAnswerThePage) {
  stub->reset();   // the library's initialisation
  const auto all = rows();
  ASSERT_EQ(all.size(), 45u);
  std::vector<std::string> expected;
  for (size_t i = 0; i < all.size(); ++i) expected.push_back(send(all[i], static_cast<int32_t>(1000 + i)));
  for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(answered(static_cast<int32_t>(1000 + i))) << all[i].name;
  std::vector<std::string> made;
  for (auto& c : stub->calls()) {
    if (c.rfind("vlchat_getHomebase", 0) != 0) made.push_back(c);   // the display name's follow-up
  }
  EXPECT_EQ(made, expected);
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name);
    auto a = answers(static_cast<int32_t>(1000 + i))[0];
    EXPECT_EQ(a->get_int(2), 0);
    if (all[i].kind == 2) {
      ASSERT_EQ(a->size(), 5u);
      EXPECT_EQ(a->get_string(3), expected[i]);
      EXPECT_EQ(a->get_int(4), static_cast<int32_t>(all[i].arguments.size()));
    } else if (all[i].kind == 1) {
      ASSERT_EQ(a->size(), 4u);
      EXPECT_EQ(a->get_string(3), expected[i]);
    } else {
      ASSERT_EQ(a->size(), 4u);
      EXPECT_EQ(a->get_int(3), static_cast<int32_t>(all[i].arguments.size()));
    }
  }
  // The log names only what its format names: the texts of messages, edits and searches stay out.
  EXPECT_TRUE(logged("info", "send_message: vl_chat_id=7 room_id=s1-vlchat_sendMessage-é"));
  EXPECT_TRUE(logged("info", "search_local"));
  EXPECT_TRUE(logged("info", "getContext vl_chat_id=7 room_id=s1-vlchat_getContext-é oldest_message_id=s2-vlchat_getContext-é size=-4 "));
  EXPECT_TRUE(logged("info", "set_favorite vl_chat_id=7 room_id=s1-vlchat_setFavourite-é favourite=true"));
  EXPECT_TRUE(logged("info", "search_local_paginate vl_chat_id=7 room_id=4294967294"));
  for (const char* secret : {"s2-vlchat_sendMessage", "s2-vlchat_sendEdit", "s3-vlchat_sendEdit", "s3-vlchat_sendReply",
                             "s2-vlchat_searchLocal", "s0-vlchat_searchAllLocal", "s3-vlchat_searchRoomMembers",
                             "s2-vlchat_sendReact"}) {
    EXPECT_FALSE(logHolds(secret)) << secret;
  }
}

TEST_F(Chat_Requests, OddAnswersKeepTheirBits) {
  stub->set("top_bits", 1);
  stub->set("null_text", 1);
  auto a = query("vlchat_getMember", [](cef::List_Value& l) { l.set_string(0, "!room"); });
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<uint32_t>(a->get_int(2)), 0x80000001u);
  EXPECT_EQ(a->kind(3), cef::Value_Kind::String);
  EXPECT_EQ(a->get_string(3), "");
  a = query("vlchat_leaveRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room");
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(static_cast<uint32_t>(a->get_int(3)), 0x80000000u);
}

TEST_F(Chat_Requests, ASlowCallKeepsTheOrderOfTheCallsBehindIt) {
  // The first call stays inside the library until the others are queued; they reach it after it, in order,
  // also those of other connections and the list queries.
  stub->reset();
  stub->set("hold", 1);
  call(main, "VLClient.vlchat_leaveRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "first");
    l.set_int(2, 1);
  });
  ASSERT_TRUE(stub->waitInside(1));
  call(main, "VLClient.vlchat_getRooms", [](cef::List_Value& l) {
    l.set_int(0, 2);
    l.set_int(1, 2);
  });
  call(main, "VLClient.vlchat_createRoom", [](cef::List_Value& l) {
    l.set_int(0, 3);
    l.set_string(1, "third");
    l.set_int(2, 3);
  });
  pump();
  EXPECT_TRUE(answers(2).empty());
  stub->release();
  for (int id : {1, 2, 3}) ASSERT_TRUE(answered(id));
  EXPECT_EQ(stub->calls(), (std::vector<std::string>{"vlchat_leaveRoom 1 first", "vlchat_getRooms 2", "vlchat_createRoom 3 third"}));
}

TEST_F(Chat_Requests, TheListQueriesAnswerTheLibrarysTextOrFive) {
  const auto rooms = [&] {
    auto a = query("vlchat_getRooms", [](cef::List_Value& l) { l.set_int(0, 4); });
    return a ? std::to_string(a->get_int(2)) + ":" + a->get_string(3) : std::string("no answer");
  };
  EXPECT_EQ(rooms(), "5:");   // the library has no text
  stub->setText("query.vlchat_getRooms", "[]");
  EXPECT_EQ(rooms(), "0:[]");
  EXPECT_EQ(stub->calls("vlchat_free"), (std::vector<std::string>{"vlchat_free vlchat_getRooms"}));   // once
  stub->setText("query.vlchat_getRooms", "abcdef");
  stub->set("query_length.vlchat_getRooms", 4);
  EXPECT_EQ(rooms(), "0:abcd");   // only the bytes the library counts
  stub->set("query_length.vlchat_getRooms", 0);
  EXPECT_EQ(rooms(), "5:");   // a count of 0 with a text: nothing read, nothing freed
  EXPECT_EQ(stub->calls("vlchat_free").size(), 2u);

  stub->setText("query.vlchat_getLastReadMessages", "read");
  for (uint32_t n : {0u, 4294967295u}) {
    auto a = query("vlchat_getLastReadMessages", [n](cef::List_Value& l) {
      l.set_int(0, 4);
      l.set_string(1, "");
      l.set_int(2, static_cast<int32_t>(n));
    });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->get_string(3), "read");
  }
  EXPECT_EQ(stub->calls("vlchat_getLastReadMessages"),
            (std::vector<std::string>{"vlchat_getLastReadMessages 4  0", "vlchat_getLastReadMessages 4  4294967295"}));
  stub->setText("query.vlchat_getSearchLibStatus", R"({"indexing":false})");
  auto status = query("vlchat_getSearchLibStatus", [](cef::List_Value& l) { l.set_int(0, 4); });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->get_string(3), R"({"indexing":false})");
  for (const char* method : {"vlchat_getInvites", "vlchat_getIgnoredUsers"}) {
    auto a = query(method, [](cef::List_Value& l) { l.set_int(0, 4); });
    ASSERT_TRUE(a) << method;
    EXPECT_EQ(a->get_int(2), 5) << method;
  }
}

TEST_F(Chat_Requests, PresenceIsKeptAndSentAlsoForAnUnknownConnection) {
  auto a = query("vlchat_setPresence", [](cef::List_Value& l) {
    l.set_int(0, 77);
    l.set_string(1, "online");
    l.set_string(2, "{}");
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_int(2), 0);
  EXPECT_EQ(stub->calls("vlchat_setPresence"), (std::vector<std::string>{"vlchat_setPresence 77 online {}"}));
}

TEST_F(Chat_Requests, TheHomeConnectionsNewNameGoesIntoTheFirstHomebase) {
  sync->setHomebases({VLCHAT_DE_Data{"chat.test", "me", "old", "srv"}, VLCHAT_DE_Data{"x", "y", "other", "z"}});
  size_t followUps = 0;
  const auto rename = [&](uint32_t id, const std::string& name) {
    ASSERT_TRUE(query("vlchat_setDisplayname", [&](cef::List_Value& l) {
      l.set_int(0, static_cast<int32_t>(id));
      l.set_string(1, name);
    }));
    ++followUps;
    ASSERT_TRUE(wait([&] { return stub->calls("vlchat_getHomebase").size() == followUps; }));
  };
  stub->set("homebase", 0);
  rename(5, "new");   // no home connection
  stub->set("homebase", 6);
  rename(5, "new");   // another connection is home
  rename(6, "old");   // the same name
  EXPECT_EQ(sync->count("set_homebases new"), 0u);
  rename(6, "new");
  ASSERT_TRUE(wait([&] { return sync->count("set_homebases new") == 1; }));
  EXPECT_EQ(sync->homebases()[0].username, "new");
  EXPECT_EQ(sync->homebases()[1].username, "other");
}

TEST_F(Chat_Requests, TheVoiceServersCommandsAndThePostsWithoutAnAnswer) {
  auto commands = com::velmora::client::ui::clientlib::chatClientlibCommands();
  ASSERT_TRUE(commands);
  stub->set("result.vlchat_clientlibCommand", 3);
  std::mutex lock;
  std::condition_variable done;
  std::optional<std::pair<uint32_t, std::string>> reply;
  commands->clientlib_command(9, R"({"cmd":"offer"})", [&](uint32_t code, const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    reply.emplace(code, text ? text : "<null>");
    done.notify_all();
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(20), [&] { return reply.has_value(); }));
  }
  EXPECT_EQ(*reply, (std::pair<uint32_t, std::string>{3, R"(reply:{"cmd":"offer"})"}));

  call(main, "VLClient.vlchat_retrySessionRequest", [](cef::List_Value& l) {
    l.set_int(0, 4);
    l.set_string(1, "session");
  });
  call(main, "VLClient.vlchat_encryptRoom", [](cef::List_Value& l) {
    l.set_int(0, 4);
    l.set_string(1, "!room:chat.test");
  });
  call(main, "VLClient.vlchat_resetEncryption", [](cef::List_Value& l) { l.set_int(0, 4); });
  chat().resetSessionCloudExportedFlag();
  ASSERT_TRUE(wait([&] { return stub->calls("vlchat_resetSession").size() == 1; }));
  EXPECT_EQ(stub->calls("vlchat_retrySessionRequest"), (std::vector<std::string>{"vlchat_retrySessionRequest 4 session"}));
  EXPECT_EQ(stub->calls("vlchat_encryptRoom"), (std::vector<std::string>{"vlchat_encryptRoom 4 !room:chat.test"}));
  EXPECT_EQ(stub->calls("vlchat_resetLocalEncryption"), (std::vector<std::string>{"vlchat_resetLocalEncryption 4"}));
  pump();
  EXPECT_TRUE(renderer->messages("vlclient_callback").empty());
}

TEST_F(Chat_Requests, ACommandStillQueuedWhenTheDomainStopsIsAnsweredOne) {
  stub->set("hold", 1);
  call(main, "VLClient.vlchat_leaveRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "slow");
    l.set_int(2, 1);
  });
  ASSERT_TRUE(stub->waitInside(1));
  std::optional<uint32_t> code;
  chat().clientlib_command(2, "queued", [&](uint32_t c, const char*) { code = c; });
  // Released once the worker is stopped, so the command behind the held call can no longer run.
  std::thread release([&] {
    while (!chat().chatWorkerStopped()) std::this_thread::yield();
    stub->release();
  });
  chat().shutdownChat();
  release.join();
  EXPECT_EQ(code, std::optional<uint32_t>(1));
  EXPECT_TRUE(stub->calls("vlchat_clientlibCommand").empty());
}

class Chat_Partial_Library : public Chat_Requests {
 protected:
  std::string libraryPath() const override { return VELMORA_VLCHAT_STUB_PARTIAL; }
};

TEST_F(Chat_Partial_Library, AFunctionTheLibraryLacksAnswersFour) {
  auto a = query("vlchat_sendMessage", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room");
    l.set_string(2, "text");
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_int(2), 4);
  EXPECT_EQ(a->get_string(3), "");
  EXPECT_EQ(a->get_int(4), 0);
  a = query("vlchat_getRooms", [](cef::List_Value& l) { l.set_int(0, 1); });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_int(2), 4);
  std::optional<std::pair<uint32_t, bool>> reply;
  chat().clientlib_command(1, "cmd", [&](uint32_t c, const char* text) { reply.emplace(c, text == nullptr); });
  EXPECT_EQ(reply, (std::optional<std::pair<uint32_t, bool>>({1, true})));
  EXPECT_TRUE(logged("error", "Function pointer is invalid, aborting"));
  // The next call the library has goes through.
  a = query("vlchat_leaveRoom", [](cef::List_Value& l) {
    l.set_int(0, 1);
    l.set_string(1, "!room");
  });
  ASSERT_TRUE(a);
  EXPECT_EQ(a->get_int(2), 0);
}

}  // namespace
}  // namespace binding_test
