// The channel domain as the page calls it, through the binding object on the fake engine with the voice library
// running over its recording transport: a connection brought up by hand with a small tree, the commands the
// library sends recorded, the server's answers handed to the connection. The tree queries, the edits with the
// icon permission, moves, descriptions and password checks, their argument conversion, and every waiting
// request answered once when the connection goes. One test runs the tree and an edit against the test voice
// server on loopback.
#include <algorithm>
#include <set>

#include "api/tests/channel_api_fixture.h"
#include "https_service_process.h"
#include "transfer_files.h"

namespace binding_test {
namespace {

// A channel password no log line may hold (the word "secret" is in the program's own lines).
constexpr char kChannelPassword[] = "chan-pw-4f9e";

using namespace channel_fixture;

// The second half of the pair tells a text that names no channel from an id, so callers must test
// it and not compare the number with 0.
TEST(Channel_Ids, TextsReadAsWholeUnsignedDecimalNumbersOrNameNoChannel) {
  for (const char* text : {"12", " 12", "+12"}) EXPECT_EQ(readChannelId(text), std::make_pair(uint64_t{12}, true)) << text;
  // Leading space and a plus sign are accepted, but anything after the digits is not, so "12 "
  // fails where " 12" reads as 12. A minus sign fails even before zero, and 18446744073709551616
  // is 2^64, one more than 64 bits hold.
  for (const char* text : {"", "-1", "-0", "0x10", "12a", "12 ", "abc", "18446744073709551616"}) {
    EXPECT_EQ(readChannelId(text), std::make_pair(uint64_t{0}, false)) << text;
  }
  EXPECT_EQ(readChannelId("18446744073709551615"), std::make_pair(UINT64_MAX, true));
  // An id that passed through a double on the way would come back as 9007199254740992, one too
  // low.
  EXPECT_EQ(readChannelId(kBig), std::make_pair(uint64_t{9007199254740993ull}, true));
}

// The tree has been delivered by the fixture, so these queries are answered from what the library
// holds. Ids travel as text because a page number is a double and would round the big one.
TEST_F(Channel_Api, TreeQueriesAnswerTheLibrarysTreeWithIdsAsExactText) {
  // The channel ids in the library's own order.
  uint64_t* libraryIds = nullptr;
  ASSERT_EQ(vl3client_getChannelList(id, &libraryIds), 0u);
  std::vector<std::string> expected;
  for (const uint64_t channel : com::velmora::client::ui::clientlib::takeLibraryIds(libraryIds)) {
    expected.push_back(std::to_string(channel));
  }
  auto list = askOn("getChannelList", nullptr);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->get_int(2), 0);
  EXPECT_EQ(strings(list->get_list(3)), expected);
  // The comparison above would also pass if both lists lacked the same channel, so the content is
  // checked once against the tree as it was delivered, whatever its order.
  EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()),
            (std::set<std::string>{"1", "2", "4", "12", kBig}));
  // The list stays at index 3 beside the error code, empty, so a caller may read it without
  // testing the code first.
  auto unknown = ask(main, "getChannelList", [](cef::List_Value& l) { l.set_double(0, 424242); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->get_int(2), 1799);
  EXPECT_EQ(unknown->get_list(3)->size(), 0u);

  // This answer has no code: the list itself is at index 2. A text that is no id and a well-formed
  // id outside the tree (99) therefore look the same to the page, as an empty list.
  auto clients = textsOn("getChannelClientList", {"12"});
  ASSERT_TRUE(clients);
  EXPECT_EQ(strings(clients->get_list(2)), (std::vector<std::string>{"3", "7"}));
  for (const char* channel : {"abc", "99", "12a"}) {
    auto none = textsOn("getChannelClientList", {channel});
    ASSERT_TRUE(none) << channel;
    EXPECT_EQ(none->get_list(2)->size(), 0u) << channel;
  }

  // A top-level channel and a failed lookup both give the parent "0", so the code at index 2 is
  // what tells them apart. " 12" is read as channel 12 and finds parent 4, while "12 " ends in
  // 768.
  struct Parent {
    const char* channel;
    int error;
    const char* parent;
  };
  for (const Parent& p : std::vector<Parent>{
           {"1", 0, "0"}, {"12", 0, "4"}, {kBig, 0, "4"}, {" 12", 0, "4"}, {"x", 768, "0"}, {"12 ", 768, "0"}}) {
    auto answer = textsOn("getParentChannelOfChannel", {p.channel});
    ASSERT_TRUE(answer) << p.channel;
    EXPECT_EQ(answer->get_int(2), p.error) << p.channel;
    EXPECT_EQ(answer->get_string(3), p.parent) << p.channel;
  }

  auto child = textsOn("getChannelInfo", {"12"});
  ASSERT_TRUE(child);
  EXPECT_EQ(child->get_int(2), 0);
  auto info = child->get_dictionary(3);
  EXPECT_EQ(info->get_string("name"), "Child");
  // The tree gave 4294967301, which is 2^32 + 5, so 5 is left.
  EXPECT_EQ(info->get_double("iconId"), 5.0);  // the library's high 32 bits cleared
  EXPECT_EQ(info->get_int("codecLatencyFactor"), 3);
  // An order is the id of the sibling in front. Child comes first under its parent and has "0";
  // Big follows it and has "12", as the tree below shows.
  EXPECT_EQ(info->get_string("order"), "0");
  auto big = textsOn("getChannelInfo", {kBig});
  ASSERT_TRUE(big);
  auto bigInfo = big->get_dictionary(3);
  EXPECT_EQ(bigInfo->get_string("name"), "Big");
  EXPECT_TRUE(bigInfo->get_bool("flagPassword"));
  // The delivered tree gives Big a salt and a file path, so their absence here means they were
  // withheld from the page. The flag above still tells it that the channel is protected.
  for (const char* key : {"password", "securitySalt", "filepath"}) EXPECT_FALSE(bigInfo->has_key(key)) << key;
  auto missing = textsOn("getChannelInfo", {"99"});
  ASSERT_TRUE(missing);
  // An id outside the tree is no error here: the code is 0 and the empty map is the sign that
  // nothing was found.
  EXPECT_EQ(missing->get_int(2), 0);
  EXPECT_EQ(missing->get_dictionary(3)->size(), 0u);

  auto tree = askOn("getChannels", nullptr);
  ASSERT_TRUE(tree);
  auto map = tree->get_dictionary(2);
  // The delivered list names the top channels as 2, 4, 1, and placing each in front of its
  // siblings turns that into 1, 4, 2. The same turn puts 12 before Big under channel 4.
  EXPECT_EQ(entryIds(map->get_list("rootChannels")), (std::vector<std::string>{"1", "4", "2"}));
  EXPECT_EQ(entryIds(map->get_dictionary("subChannels")->get_list("4")), (std::vector<std::string>{"12", kBig}));
  EXPECT_EQ(map->get_dictionary("subChannels")->get_list("4")->get_dictionary(1)->get_string("order"), "12");
  // Nothing of it went to the server.
  EXPECT_TRUE(sent().empty()) << json(sent()).dump();
}

TEST_F(Channel_Api, AConnectionWithoutATreeAnswersAnEmptyTreeAndLogsWhy) {
  // This connection is created but never started, so no channel list has reached it. Its answer is
  // a map without even the "rootChannels" key, unlike that of a connection with a tree.
  uint64_t bare = 0;
  ASSERT_EQ(vl3client_createServerConnectionHandler(0, &bare), 0u);
  auto tree = ask(main, "getChannels", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(bare)); });
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->get_dictionary(2)->size(), 0u);
  EXPECT_TRUE(log->contains("getChannels: no channel tree for connection " + std::to_string(bare)));
}

TEST_F(Channel_Api, PropertiesGoIntoOneEditAndTheIconIntoItsPermission) {
  const std::string permission = std::to_string(kIconPermission);
  PropertyMap properties;
  properties.emplace("name", "Renamed");
  // A numeric icon takes another way than the name: it becomes a permission command at once, and 0
  // removes the permission instead of storing a zero.
  properties.emplace("iconId", 0);
  auto results = setProperties("12", properties);
  ASSERT_TRUE(results);
  // The icon has no entry in the results. The 0 for the name means that the library took the
  // value, not that the server has it: the list of sent commands below holds no edit yet.
  EXPECT_EQ(results->keys(), std::vector<std::string>{"name"});
  EXPECT_EQ(results->get_int("name"), 0);
  EXPECT_EQ(sent(), std::vector<std::string>{"channeldelperm cid=12 permid=" + permission});

  // Icon ids from numbers: a double truncated, all 32 bits set as -1.
  for (const auto& [value, sentValue] : std::vector<std::pair<VariantType, std::string>>{
           {VariantType(7.9), "7"}, {VariantType(4294967295.0), "-1"}, {VariantType(-3.5), "-3"}}) {
    // Each round starts with an empty record, so the comparison below proves that one icon value
    // sends exactly one command.
    record->clearSent();
    PropertyMap icon;
    icon.emplace("iconId", value);
    auto iconResults = setProperties("12", icon);
    ASSERT_TRUE(iconResults);
    EXPECT_EQ(iconResults->size(), 0u);
    // Truncation goes towards zero, so 7.9 gives 7 and -3.5 gives -3. 4294967295 has all its 32
    // bits set, which is -1 once read as a signed number.
    EXPECT_EQ(sent(), std::vector<std::string>{"channeladdperm cid=12 permid=" + permission + " permvalue=" + sentValue});
  }

  // The flush sends what was set as one command; the server's answer is the page's.
  record->clearSent();
  // The recording transport has no server behind it, so waiting here would block: the answer comes
  // when the test delivers one. The call is therefore sent without waiting, and its command is
  // read from the record.
  send("flushChannelUpdates", 61, texts({"12"}));
  const std::string edit = lastSent("channeledit");
  EXPECT_EQ(parameter(edit, "cid"), "12");
  EXPECT_EQ(parameter(edit, "channel_name"), "Renamed");
  // The page must hear nothing yet, because the edit has been sent but not accepted.
  EXPECT_EQ(answers(61).size(), 0u);
  answer(edit, 0);
  ASSERT_TRUE(answered(61));
  EXPECT_EQ(answers(61)[0]->get_int(2), 0);
  EXPECT_EQ(sent().size(), 1u);

  // Nothing left to send, and a channel id that is no number.
  EXPECT_EQ(codeOf("flushChannelUpdates", {"12"}), 3);
  EXPECT_EQ(codeOf("flushChannelUpdates", {"abc"}), 1540);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Channel_Api, KeysThatCannotBeSetGetTheirOwnCodesAndTheRestIsSet) {
  PropertyMap properties;
  properties.emplace("securitySalt", "s");
  properties.emplace("filepath", "/x");
  // The topic itself may be set; it is the list of texts as its value that is refused.
  properties.emplace("topic", std::vector<std::string>{"a"});
  properties.emplace("noSuchProperty", 1);
  properties.emplace("iconId", "12345");  // text: set as the channel property, no permission
  properties.emplace("password", kChannelPassword);
  properties.emplace("name", std::string("Grüße"));
  auto results = setProperties("12", properties);
  ASSERT_TRUE(results);
  // Each refused key gets its own code and does not stop the others: 1538 for the two protected
  // names and for the value of the wrong type, 1540 for a name the channel does not have.
  EXPECT_EQ(results->get_int("securitySalt"), 1538);
  EXPECT_EQ(results->get_int("filepath"), 1538);
  EXPECT_EQ(results->get_int("topic"), 1538);
  EXPECT_EQ(results->get_int("noSuchProperty"), 1540);
  // A numeric icon leaves no entry in the results, so the presence of the key shows that the text
  // took the way of the ordinary properties. Its code is left open here.
  EXPECT_TRUE(results->has_key("iconId"));
  EXPECT_EQ(results->get_int("password"), 0);
  EXPECT_EQ(results->get_int("name"), 0);
  // Setting properties only collects them, so nothing may leave before the flush.
  EXPECT_TRUE(sent().empty()) << json(sent()).dump();
  send("flushChannelUpdates", 62, texts({"12"}));
  const std::string edit = lastSent("channeledit");
  EXPECT_EQ(parameter(edit, "channel_name"), "Grüße");
  EXPECT_NE(parameter(edit, "channel_password"), "<absent>");
  // Checked after the flush, so that a permission command sent late with the edit would be noticed
  // too.
  EXPECT_EQ(lastSent("channeladdperm"), "<none>");

  // Without the connection's record the icon goes nowhere (logged), the rest is still set.
  PropertyMap elsewhere;
  // The icon is a number here and so needs the connection's record to find the permission's id.
  // Its failure shows in the log alone; the results have no key for it.
  elsewhere.emplace("iconId", 3);
  elsewhere.emplace("name", "x");
  auto noRecord = ask(main, "setChannelProperties", [&](cef::List_Value& l) {
    l.set_double(0, 424242);
    l.set_string(1, "12");
    l.set_dictionary(2, com::velmora::client::ui::propertyMapToDictionary(elsewhere));
  });
  ASSERT_TRUE(noRecord);
  EXPECT_EQ(noRecord->get_dictionary(2)->keys(), std::vector<std::string>{"name"});
  EXPECT_EQ(noRecord->get_dictionary(2)->get_int("name"), 1799);
  EXPECT_TRUE(log->contains("setIconId: Didn't find connection for id 424242"));
  // By now the password has been set and flushed, so the check covers the log lines of both steps.
  EXPECT_FALSE(log->contains(kChannelPassword));
}

TEST_F(Channel_Api, AMoveAmongSiblingsEditsTheOrderAndUnderAnotherParentMovesTheChannel) {
  // The arguments are the channel, its new parent and the sibling it shall follow. Channel 12 is
  // already under 4, so its order is all that changes and a "channeledit" is enough.
  send("requestChannelMove", 71, texts({"12", "4", kBig}));
  const std::string edit = lastSent("channeledit");
  EXPECT_EQ(sent().size(), 1u) << json(sent()).dump();
  EXPECT_EQ(parameter(edit, "cid"), "12");
  EXPECT_EQ(parameter(edit, "channel_order"), kBig);
  answer(edit, 0);
  ASSERT_TRUE(answered(71));
  EXPECT_EQ(answers(71)[0]->get_int(2), 0);

  record->clearSent();
  // Parent and order are read more loosely than channel ids: " 0" gives 0 and "12abc" gives 12,
  // though the same text would be refused as the channel to move. Big leaves parent 4 for the top
  // level, which takes a real "channelmove".
  send("requestChannelMove", 72, texts({kBig, " 0", "12abc"}));
  const std::string move = lastSent("channelmove");
  EXPECT_EQ(sent().size(), 1u) << json(sent()).dump();
  EXPECT_EQ(parameter(move, "cid"), kBig);
  EXPECT_EQ(parameter(move, "cpid"), "0");
  EXPECT_EQ(parameter(move, "order"), "12");
  // A refusal by the server must reach the page unchanged and not be turned into a code of the
  // binding's own.
  answer(move, 771);
  ASSERT_TRUE(answered(72));
  EXPECT_EQ(answers(72)[0]->get_int(2), 771);

  // Parent or order texts without digits or beyond 64 bits, and a channel id that names no channel.
  record->clearSent();
  for (const auto& [arguments, code] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"12", "abc", "0"}, 1540},
           {{"12", "0", ""}, 1540},
           {{"12", "18446744073709551616", "0"}, 1540},
           {{"x", "4", "0"}, 768}}) {
    // The two codes tell the page which argument failed: 1540 for a parent or order that cannot be
    // read, 768 for the channel itself.
    EXPECT_EQ(codeOf("requestChannelMove", arguments), code) << json(arguments).dump();
  }
  EXPECT_TRUE(sent().empty()) << json(sent()).dump();
}

TEST_F(Channel_Api, DescriptionsAndPasswordChecksAnswerTheServersCode) {
  // Both requests wait for the server, so each is sent without blocking and answered by hand under
  // the return code found in its command.
  send("requestChannelDescription", 81, texts({"12"}));
  const std::string description = lastSent("channelgetdescription");
  EXPECT_EQ(parameter(description, "cid"), "12");
  answer(description, 0);
  ASSERT_TRUE(answered(81));
  EXPECT_EQ(answers(81)[0]->get_int(2), 0);

  send("validateChannelPassword", 82, texts({kBig, kChannelPassword}));
  const std::string check = lastSent("verifychannelpassword");
  EXPECT_EQ(parameter(check, "cid"), kBig);
  // The password leaves as the library sends passwords, never as it was typed.
  EXPECT_NE(parameter(check, "password"), "<absent>");
  // The whole command is searched, not just the password parameter, so the typed text may not turn
  // up under another name either.
  EXPECT_EQ(check.find(kChannelPassword), std::string::npos);
  answer(check, 781);
  ASSERT_TRUE(answered(82));
  EXPECT_EQ(answers(82)[0]->get_int(2), 781);

  record->clearSent();
  // An unreadable channel id gives 1540 here, while the parent query answers 768 for the same
  // mistake; callers cannot share one check for both.
  EXPECT_EQ(codeOf("validateChannelPassword", {"", kChannelPassword}), 1540);
  EXPECT_EQ(codeOf("validateChannelPassword", {"5x", kChannelPassword}), 1540);
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(log->contains(kChannelPassword));
}

TEST_F(Channel_Api, AnEmptyPasswordLeavesTheRememberedOneAndRemovingNoneChangesNothing) {
  // The store is read afresh at each call. An empty text means a protected channel with nothing
  // remembered, while an unprotected channel gives no value at all.
  const auto remembered = [&] { return rememberedPassword(big); };
  channels().updateCachedPassword(id, big, "first");
  channels().updateCachedPassword(id, big, "");
  EXPECT_EQ(remembered(), "first");
  // Channel 12 has no password, and removing one there must not touch what is kept for Big.
  channels().removeCachedPassword(id, 12);
  EXPECT_EQ(remembered(), "first");
  channels().removeCachedPassword(id, big);
  EXPECT_EQ(remembered(), "");  // a protected channel without a remembered password
  // Without a connection's record there is nowhere to keep the password; the call logs that and
  // returns.
  channels().updateCachedPassword(424242, big, "x");
  EXPECT_TRUE(log->contains("updateCachedPassword: Didn't find connection for id 424242"));
}

TEST_F(Channel_Api, FileListsRememberTheAcceptedPasswordAndForgetARefusedOne) {
  auto refused = askOn("requestFileList", texts({"12a", "", "/"}));
  ASSERT_TRUE(refused);
  // A request refused before it is sent has just the "error" key in its status, without the texts
  // that an answer from the server brings. The file map is still there, empty.
  EXPECT_EQ(refused->get_dictionary(2)->keys(), std::vector<std::string>{"error"});
  EXPECT_EQ(refused->get_dictionary(2)->get_int("error"), 768);
  EXPECT_EQ(refused->get_dictionary(3)->size(), 0u);
  EXPECT_TRUE(sent().empty());

  // Returns the command as it was sent, so the tests below can compare the passwords of different
  // calls and answer under the right return code.
  const auto list = [&](int32_t callbackId, const std::string& password) {
    send("requestFileList", callbackId, texts({kBig, password, "/"}));
    return lastSent("ftgetfilelist");
  };
  // No password remembered: the empty one goes, and the server's refusal leaves nothing remembered.
  const std::string empty = list(111, "");
  EXPECT_EQ(parameter(empty, "cid"), kBig);
  // The line is written out because the shared helper sends no extra message. In the server's
  // format "\s" stands for a space, so the page must receive "invalid password" with the space
  // restored.
  deliver("error id=781 msg=invalid\\spassword extra_msg=more return_code=" + parameter(empty, "return_code"));
  ASSERT_TRUE(answered(111));
  auto status = answers(111)[0]->get_dictionary(2);
  EXPECT_EQ(status->get_int("error"), 781);
  EXPECT_EQ(status->get_string("message"), "invalid password");
  EXPECT_EQ(status->get_string("extra_message"), "more");
  // The server's extra text belongs to the status map; in the file map it would look like a file
  // of that name.
  EXPECT_FALSE(answers(111)[0]->get_dictionary(3)->has_key("extraMessage"));
  EXPECT_EQ(rememberedPassword(big), "");

  // The page's password lists the folder and is remembered.
  const std::string own = list(112, "hunter2secret");
  // The password is not readable in the command, so it is judged by comparison: it must differ
  // from what an empty one produced.
  EXPECT_NE(parameter(own, "cpw"), parameter(empty, "cpw"));
  // The bar separates two entries of one notice. They are collected until the finished notice
  // below, which completes the request without any "error" line.
  deliver("notifyfilelist cid=" + std::string(kBig) + " path=\\/ name=a.txt size=3 datetime=10 type=1"
          "|name=sub size=0 datetime=11 type=0");
  deliver("notifyfilelistfinished cid=" + std::string(kBig) + " path=\\/");
  ASSERT_TRUE(answered(112));
  status = answers(112)[0]->get_dictionary(2);
  EXPECT_EQ(status->size(), 4u);
  EXPECT_FALSE(status->get_bool("truncated"));
  EXPECT_EQ(status->get_int("error"), 0);
  EXPECT_EQ(status->get_string("message"), "");
  EXPECT_EQ(status->get_string("extra_message"), "");
  auto files = answers(112)[0]->get_dictionary(3);
  // Files are keyed by their names, and the folder "sub" counts as an entry like the file does.
  EXPECT_EQ(files->size(), 2u);
  EXPECT_EQ(files->get_dictionary("a.txt")->get_double("size"), 3.0);
  EXPECT_EQ(rememberedPassword(big), "hunter2secret");

  // An empty password now sends the remembered one; the server refusing it forgets it.
  const std::string again = list(113, "");
  // The page gave no password, yet the command carries the same value as the one sent with
  // "hunter2secret", which shows that the remembered one was filled in.
  EXPECT_EQ(parameter(again, "cpw"), parameter(own, "cpw"));
  answer(again, 781);
  ASSERT_TRUE(answered(113));
  EXPECT_EQ(answers(113)[0]->get_dictionary(2)->get_int("error"), 781);
  EXPECT_EQ(rememberedPassword(big), "");
  // With the password forgotten, an empty one goes out as in the first request. This request stays
  // unanswered; just its command matters.
  EXPECT_EQ(parameter(list(114, ""), "cpw"), parameter(empty, "cpw"));
  EXPECT_FALSE(log->contains("hunter2secret"));
}

TEST_F(Channel_Api, DeletionsFoldersAndMovesSendTheirPathsAndKeepThePasswordsInStep) {
  // Waits for the answer, so it suits calls that are refused locally. The deletions that reach the
  // server are sent without waiting instead.
  const auto deletion = [&](const std::string& channel, std::vector<std::string> paths) {
    return askOn("deleteFiles", [&](cef::List_Value& l) {
      l.set_string(1, channel);
      l.set_string(2, "");
      auto list = cef::List_Value::create();
      for (const auto& path : paths) list->set_string(list->size(), path);
      l.set_list(3, list);
    });
  };
  // In channel 0 a leading "/icons/" is dropped: "/icons/icon_42" goes out as "/icon_42". The
  // folder name further inside a path, or standing alone as "/icons", is kept.
  send("deleteFiles", 121, [](cef::List_Value& l) {
    l.set_string(1, "0");
    l.set_string(2, "");
    auto list = cef::List_Value::create();
    for (const char* path : {"/icons/icon_42", "/foo/icons/x", "/icons"}) list->set_string(list->size(), path);
    l.set_list(3, list);
  });
  const std::string icons = lastSent("ftdeletefile");
  EXPECT_NE(icons.find("name=\\/icon_42"), std::string::npos) << icons;
  EXPECT_NE(icons.find("name=\\/foo\\/icons\\/x"), std::string::npos) << icons;
  EXPECT_NE(icons.find("name=\\/icons"), std::string::npos) << icons;
  // The first check would not notice the long path being sent as well, so its absence is tested
  // separately.
  EXPECT_EQ(icons.find("icons\\/icon_42"), std::string::npos) << icons;
  answer(icons, 0);
  ASSERT_TRUE(answered(121));
  EXPECT_EQ(answers(121)[0]->get_int(2), 0);
  send("deleteFiles", 122, [](cef::List_Value& l) {
    l.set_string(1, "12");
    l.set_string(2, "");
    auto list = cef::List_Value::create();
    list->set_string(0, "/icons/icon_42");
    l.set_list(3, list);
  });
  // The same path in an ordinary channel keeps its folder, since the shortening belongs to channel
  // 0.
  EXPECT_NE(lastSent("ftdeletefile").find("name=\\/icons\\/icon_42"), std::string::npos) << lastSent("ftdeletefile");

  send("createFolder", 123, texts({"12", "", "/new"}));
  const std::string folder = lastSent("ftcreatedir");
  EXPECT_EQ(parameter(folder, "cid"), "12");
  EXPECT_NE(folder.find("\\/new"), std::string::npos) << folder;
  answer(folder, 2050);
  ASSERT_TRUE(answered(123));
  EXPECT_EQ(answers(123)[0]->get_int(2), 2050);

  // A move out of the protected channel sends its remembered password; refused, it is forgotten.
  channels().updateCachedPassword(id, big, "old");
  // The texts are source channel and its password, target channel and its password, then the old
  // and the new path. The password is left empty so that the remembered "old" is used.
  send("moveFile", 124, texts({kBig, "", "12", "", "/a", "/b"}));
  const std::string move = lastSent("ftrenamefile");
  // The command is addressed to the channel the file leaves, and so the refusal below concerns
  // that channel's password.
  EXPECT_EQ(parameter(move, "cid"), kBig);
  EXPECT_NE(move.find("\\/a"), std::string::npos) << move;
  EXPECT_NE(move.find("\\/b"), std::string::npos) << move;
  answer(move, 781);
  ASSERT_TRUE(answered(124));
  EXPECT_EQ(answers(124)[0]->get_int(2), 781);
  EXPECT_EQ(rememberedPassword(big), "");

  // Ids that are no whole numbers are refused before anything is sent.
  record->clearSent();
  auto badDeletion = deletion("x", {"/a"});
  ASSERT_TRUE(badDeletion);
  EXPECT_EQ(badDeletion->get_int(2), 768);
  EXPECT_EQ(codeOf("createFolder", {"1 2", "", "/x"}), 768);
  // The source is valid here and the target is not, so both ids have to be checked before sending.
  EXPECT_EQ(codeOf("moveFile", {"12", "", "t", "", "/a", "/b"}), 768);
  EXPECT_TRUE(sent().empty()) << json(sent()).dump();
}

TEST_F(Channel_Api, ArgumentsConvertByPositionAndEveryCallIsAnsweredOnItsOwnCallback) {
  // Connection ids: a double, the integer -1, text and null (the last three name no connection).
  auto asDouble = ask(main, "getChannelList", [&](cef::List_Value& l) { l.set_double(0, static_cast<double>(id)); });
  ASSERT_TRUE(asDouble);
  EXPECT_EQ(asDouble->get_int(2), 0);
  for (const auto& set : std::vector<std::function<void(cef::List_Value&)>>{
           [](cef::List_Value& l) { l.set_int(0, -1); }, [](cef::List_Value& l) { l.set_string(0, "1"); },
           [](cef::List_Value& l) { l.set_null(0); }}) {
    auto answer = ask(main, "getChannelList", set);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get_int(2), 1799);
  }
  // "getChannels" [id, 12, extra]: callback 12, not delivered at once, the extra entry ignored.
  call(main, "VLClient.getChannels", [&](cef::List_Value& l) {
    l.set_double(0, static_cast<double>(id));
    l.set_int(1, 12);
    l.set_string(2, "extra");
  });
  ASSERT_TRUE(answered(12));
  // The callback id is taken from its place after the method's own arguments, not from the end of
  // the list, so the extra text cannot be mistaken for it.
  ASSERT_EQ(answers(12).size(), 1u);
  EXPECT_FALSE(answers(12)[0]->get_bool(1));
  EXPECT_EQ(entryIds(answers(12)[0]->get_dictionary(2)->get_list("rootChannels")).size(), 3u);

  // A list where the properties belong gives an empty map.
  auto notAMap = askOn("setChannelProperties", [](cef::List_Value& l) {
    l.set_string(1, "12");
    l.set_list(2, cef::List_Value::create());
  });
  // No properties means no results, and the call is still answered.
  ASSERT_TRUE(notAMap);
  EXPECT_EQ(notAMap->get_dictionary(2)->size(), 0u);

  // Two waiting requests of one method, each answered on its own callback.
  send("requestChannelDescription", 91, texts({"1"}));
  const std::string first = lastSent("channelgetdescription");
  send("requestChannelDescription", 92, texts({"4"}));
  const std::string second = lastSent("channelgetdescription");
  // The return code is what ties a server answer to its request, so two waiting requests of one
  // method must not share one.
  EXPECT_NE(parameter(first, "return_code"), parameter(second, "return_code"));
  EXPECT_EQ(parameter(first, "return_code").size(), 5u);
  // The answers come in reverse order. Matching them by arrival would give callback 91 the 768 and
  // callback 92 the 0.
  answer(second, 768);
  answer(first, 0);
  ASSERT_TRUE(answered(91));
  ASSERT_TRUE(answered(92));
  EXPECT_EQ(answers(91)[0]->get_int(2), 0);
  EXPECT_EQ(answers(92)[0]->get_int(2), 768);
}

TEST_F(Channel_Api, EveryHeldCommandIsAnsweredOnceWhenTheConnectionStops) {
  PropertyMap properties;
  properties.emplace("name", "Held");
  // Without a pending change the flush would be answered at once with 3 and would not be held when
  // the connection stops.
  ASSERT_TRUE(setProperties("12", properties));
  send("flushChannelUpdates", 101, texts({"12"}));
  // The two moves take different commands: channel 2 stays at the top level, which is an edit of
  // its order, while 12 changes its parent.
  send("requestChannelMove", 102, texts({"2", "0", "1"}));
  send("requestChannelMove", 103, texts({"12", "0", "0"}));
  send("requestChannelDescription", 104, texts({"12"}));
  send("validateChannelPassword", 105, texts({kBig, "secret"}));
  send("requestFileList", 106, texts({kBig, "", "/"}));
  // A request answered locally would prove nothing about the stop, so each kind of command must
  // first have been sent.
  for (const char* word :
       {"channeledit", "channelmove", "channelgetdescription", "verifychannelpassword", "ftgetfilelist"}) {
    EXPECT_NE(lastSent(word), "<none>") << word;
  }
  send("stopConnection", 100, texts({""}));
  EXPECT_NE(lastSent("clientdisconnect"), "<none>");
  // The server's notice that the own client left ends the connection.
  deliver("notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=" + std::to_string(kOwnClient));
  for (int32_t callbackId : {101, 102, 103, 104, 105, 106}) ASSERT_TRUE(answered(callbackId)) << callbackId;
  // A second answer to the same callback could still be queued; it has to be let in before the
  // answers are counted.
  pump();
  for (int32_t callbackId : {101, 102, 103, 104, 105}) {
    ASSERT_EQ(answers(callbackId).size(), 1u) << callbackId;
    EXPECT_EQ(answers(callbackId)[0]->get_int(2), 1794) << callbackId;
  }
  // A file list reports its code inside the status map and not as a plain number, so it is checked
  // apart from the others.
  ASSERT_EQ(answers(106).size(), 1u);
  EXPECT_EQ(answers(106)[0]->get_dictionary(2)->get_int("error"), 1794);
  ASSERT_TRUE(answered(100));
  EXPECT_EQ(answers(100)[0]->get_int(2), 0);
}

// The same queries and an edit against the test voice server.
using Channel_Api_Loopback = Server_Api_Test;

// The object-store listing goes to the server as the library's "s3ft_list_files"; the list the server sends back
// under its return code reaches the page as the reply map, the decoded list its payload.
TEST_F(Channel_Api_Loopback, TheObjectStoreListIsAnsweredWithTheServersList) {
  velmora_test::Voice_Server_Process server(options(objectStoreListHandshake()));
  const uint64_t id = connectTo(server);
  auto answer = askOn(id, "s3GetFileList", [](cef::List_Value& l) {
    l.set_string(1, "1");
    l.set_string(2, "");
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 0);
  EXPECT_TRUE(holdsTheListedFile(answer->get_dictionary(3)));
  // The server's side is checked as well: the channel the page named must be the one in the
  // command it received.
  EXPECT_EQ(parameter(received(server, "s3ft_list_files"), "chid"), "1");
}

// The object store's channel files as the page moves them: the process's own object-store transfers ask the test
// voice server for presigned URLs through the voice library and move the bytes to and from its HTTPS store.
class Object_Store_Loopback : public Server_Api_Test {
 protected:
  // The store's trust is set up before the base fixture. The server comes last because its options
  // must already hold the store's settings, and its "listening" event then names the store's
  // directory.
  void SetUp() override {
    trustTheTestStore();
    Server_Api_Test::SetUp();
    auto o = options();
    o.config["s3"] = httpsSideSettings();
    server = std::make_unique<velmora_test::Voice_Server_Process>(o);
    // This is the store's folder on disk, through which the tests look at the stored bytes without
    // asking the client.
    root = server->events("listening").at(0)["s3"]["root"].get<std::string>();
    id = connectTo(*server);
  }
  // Sends a transfer method with these texts (and the offset for a download); result callback `callbackId`,
  // progress `callbackId` + 1.
  void begin(const std::string& method, int32_t callbackId, const std::vector<std::string>& values,
             std::optional<double> offset = std::nullopt) {
    // Each transfer uses two callback ids, its own and the next for progress, so ids in these
    // tests must be at least two apart, as in 901 and 903.
    sendTransfer(main, id, method, callbackId, values, offset);
  }
  // As `begin`; answers the result's code once it came.
  int transfer(const std::string& method, int32_t callbackId, const std::vector<std::string>& values,
               std::optional<double> offset = std::nullopt) {
    begin(method, callbackId, values, offset);
    // A result that does not come in time gives -1, which no test here expects, so the caller's
    // comparison fails instead of reading a missing answer.
    return answered(callbackId) ? answers(callbackId)[0]->get_int(2) : -1;
  }
  void faults(const json& rules) {
    // A failed assertion leaves this helper but not the test that called it.
    ASSERT_TRUE(server->request({{"cmd", "s3"}, {"faults", rules}}, std::chrono::seconds(30)));
  }

  std::unique_ptr<velmora_test::Voice_Server_Process> server;
  std::filesystem::path root;
  uint64_t id = 0;
  velmora_test::Temp_Dir local;
};

TEST_F(Object_Store_Loopback, ChannelFilesGoUpComeBackAndAreDeleted) {
  const std::string bytes(16385, 'q');
  const auto source = local.path() / "up.bin";
  velmora_test::write_file(source, bytes);
  ASSERT_EQ(transfer("s3UploadFile", 901, {"2", "", source.string(), "docs/a.bin"}), 0);
  // The store keeps an object under its channel's id, so "docs/a.bin" of channel 2 lies in
  // "2/docs/a.bin".
  EXPECT_EQ(velmora_test::read_file(root / "2" / "docs" / "a.bin"), bytes);
  EXPECT_EQ(parameter(received(*server, "s3ft_upload_done_notification"), "chid"), "2");
  // Neither "x" nor "y" exists, so the download has to create the folders on the way.
  const auto back = local.path() / "x" / "y" / "back.bin";
  // The offset 0 asks for the file from its first byte, so the result must equal the whole source.
  ASSERT_EQ(transfer("s3DownloadFile", 903, {"2", "", back.string(), "docs/a.bin"}, 0), 0);
  EXPECT_EQ(velmora_test::read_file(back), bytes);
  auto removed = askOn(id, "s3DeleteFile", [](cef::List_Value& l) {
    l.set_string(1, "2");
    l.set_string(2, "");
    l.set_string(3, "docs/a.bin");
  });
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->get_int(2), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "2" / "docs" / "a.bin"));
  // No presigned URL's signature reaches the log.
  for (const auto& line : velmora_test::client_log_lines(home.logs())) {
    EXPECT_EQ(line.find("X-Signature"), std::string::npos) << line;
  }
}

TEST_F(Object_Store_Loopback, TheServersRefusalsAndUnusableUrlsEndTheTransfer) {
  const auto source = local.path() / "up.bin";
  velmora_test::write_file(source, "abc");
  // Each fault serves one request and they are used up in order: the first upload gets the error
  // 2568, the second a URL of the wrong scheme, the third no reply.
  faults({{{"command", "s3ft_getpresignedurl"}, {"error", 2568}, {"count", 1}},
          {{"command", "s3ft_getpresignedurl"}, {"scheme", true}, {"count", 1}},
          {{"command", "s3ft_getpresignedurl"}, {"silent", true}, {"count", 1}}});
  EXPECT_EQ(transfer("s3UploadFile", 911, {"2", "", source.string(), "k1"}), 2568);
  EXPECT_EQ(transfer("s3UploadFile", 913, {"2", "", source.string(), "k2"}), 1538) << "an http URL";
  // No answer at all: the transfer waits until it is cancelled.
  begin("s3UploadFile", 915, {"2", "", source.string(), "k3"});
  // The cancellation must find a transfer that is already waiting for its URL, so the third
  // request has to reach the server first.
  ASSERT_TRUE(wait([&] { return commandCount(*server, "s3ft_getpresignedurl") == 3; }));
  auto cancelled = askOn(id, "s3CancelFile", [](cef::List_Value& l) {
    l.set_string(1, "2");
    l.set_string(2, "k3");
    l.set_bool(3, false);
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->get_int(2), 0);
  ASSERT_TRUE(answered(915));
  // The cancelling call succeeds with its own 0, while the transfer it ended still answers its own
  // callback, with 2066.
  EXPECT_EQ(answers(915)[0]->get_int(2), 2066);
  // This covers the three uploads together, including the one that did receive a URL but had to
  // turn it down.
  EXPECT_TRUE(server->events("s3_request").empty()) << "no byte went to the store";
}

TEST_F(Channel_Api_Loopback, TheServersTreeIsReadAndAnEditReachesIt) {
  velmora_test::Voice_Server_Process server(options(
      {{"after_initserver",
        json::array({"channellist cid=2 cpid=0 channel_name=Two channel_flag_permanent=1"
                     "|cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
                     "|cid=9007199254740993 cpid=1 channel_name=Big channel_flag_permanent=1",
                     "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester "
                     "client_unique_identifier=me= client_database_id=7",
                     "channellistfinished"})}}));
  const uint64_t id = connectTo(server);
  auto tree = askOn(id, "getChannels");
  ASSERT_TRUE(tree);
  auto map = tree->get_dictionary(2);
  // The server lists 2 before 1, and the library's placing in front reverses them here as it does
  // over the recording transport.
  EXPECT_EQ(entryIds(map->get_list("rootChannels")), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(entryIds(map->get_dictionary("subChannels")->get_list("1")), std::vector<std::string>{kBig});
  auto parent = askOn(id, "getParentChannelOfChannel", [](cef::List_Value& l) { l.set_string(1, kBig); });
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->get_string(3), "1");

  PropertyMap properties;
  properties.emplace("name", "Renamed");
  auto results = askOn(id, "setChannelProperties", [&](cef::List_Value& l) {
    l.set_string(1, kBig);
    l.set_dictionary(2, com::velmora::client::ui::propertyMapToDictionary(properties));
  });
  ASSERT_TRUE(results);
  EXPECT_EQ(results->get_dictionary(2)->get_int("name"), 0);
  // A real server answers this time, so the flush can be waited for directly instead of being sent
  // and answered by hand.
  auto flush = askOn(id, "flushChannelUpdates", [](cef::List_Value& l) { l.set_string(1, kBig); });
  ASSERT_TRUE(flush);
  EXPECT_EQ(flush->get_int(2), 0);
  // Reading the command on the server's side shows that the big id and the new name crossed the
  // network unchanged.
  const std::string edit = received(server, "channeledit");
  EXPECT_EQ(parameter(edit, "cid"), kBig);
  EXPECT_EQ(parameter(edit, "channel_name"), "Renamed");
}

}  // namespace
}  // namespace binding_test
