// The account domain's synchronised items from a page of the fake engine, over the binding's own account
// services (the real sync controller in the test's home, signed out): the bookmark tree listed, folders and
// bookmarks added, edited and deleted in one batch each with the tree sent to the pages after each change,
// refused actions answered with their code, contacts, the sync switch and the first-run set-up.
#include <algorithm>

#include "api/tests/item_action_support.h"
#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

using com::velmora::client::ui::PropertyMap;

// The second argument of itemAction. A kind outside the known ones, such as the 42 used below, is
// refused with code 2.
constexpr int32_t kBookmark = 0;
constexpr int32_t kFolder = 6;
constexpr int32_t kContact = 8;

// Carries no uuid, so it serves an add as it stands. An edit has to put "uuid" on top, or nothing
// ties it to an existing entry.
PropertyMap bookmark(const std::string& name, const std::string& parent = "") {
  PropertyMap b;
  b["name"] = name;
  b["address"] = "voice.example.test";
  b["port"] = 9987;
  b["nickname"] = "amy";
  // Sent so the first test can check that it never comes back to a page, neither in the list nor
  // in the change event.
  b["server_password"] = "s3cret";
  b["default_channel"] = "Lobby/Quiet";
  b["parent_id"] = parent;
  return b;
}

class Account_Sync_Items : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
  }

  // The answer's code, or -1 when none came.
  int64_t apply(const std::vector<PropertyMap>& actions) {
    // The first argument of each itemAction is the action: 1 adds, 2 updates, 0 deletes. The whole
    // batch gets one answer, with the code in slot 2 and any payload in slot 3.
    auto answer = ask(main, "applySyncableItemActions", actionsArgument(actions));
    return answer ? static_cast<int64_t>(answer->get_int(2)) : -1;
  }
  // The listed tree's part: "bookmarks" or "folders".
  cef::Ref_Ptr<cef::List_Value> listed(const std::string& part) {
    // Asks afresh on each call, so the result shows the tree as it is now. Null means no answer or
    // no tree, which differs from an empty list.
    auto answer = ask(main, "getBookmarks");
    if (!answer) return nullptr;
    EXPECT_EQ(answer->get_int(2), 0);
    auto tree = answer->get_dictionary(3);
    return tree ? tree->get_list(part) : nullptr;
  }
  // The uuid of the listed entry of that name ("" none).
  std::string uuidOf(const std::string& part, const std::string& name) {
    // The first match wins, so a test must keep its names distinct within a part.
    auto list = listed(part);
    for (size_t i = 0; list && i < list->size(); ++i) {
      if (list->get_dictionary(i)->get_string("name") == name) return list->get_dictionary(i)->get_string("uuid");
    }
    return "";
  }
  // Sorted, so tests don't depend on the order of the list. A missing answer also gives an empty
  // vector, so a test that expects emptiness must first check that listed() is not null.
  std::vector<std::string> names(const std::string& part) {
    std::vector<std::string> out;
    auto list = listed(part);
    for (size_t i = 0; list && i < list->size(); ++i) out.push_back(list->get_dictionary(i)->get_string("name"));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Waits for a tree event whose bookmarks are these names, in any order.
  bool treeSent(std::vector<std::string> bookmarkNames) {
    std::sort(bookmarkNames.begin(), bookmarkNames.end());
    return wait([&] {
      // Only the newest event counts. A tree left over from an earlier change doesn't match, and
      // the wait goes on until the new one arrives.
      const auto events = renderer->events("bookmarksChangedEvent");
      if (events.empty()) return false;
      auto tree = events.back().arguments->get_dictionary(1);
      auto list = tree ? tree->get_list("bookmarks") : nullptr;
      // A tree without the list counts as not yet arrived; taking it for an empty list would
      // satisfy a wait for no bookmarks.
      if (!list) return false;
      std::vector<std::string> got;
      for (size_t i = 0; i < list->size(); ++i) got.push_back(list->get_dictionary(i)->get_string("name"));
      std::sort(got.begin(), got.end());
      return got == bookmarkNames;
    });
  }

  cef::Ref_Ptr<RootWindow> main;
};

TEST_F(Account_Sync_Items, AFolderAndABookmarkInItAreAddedEditedAndDeleted) {
  // Guards the two checks below: without an answer names() would be empty as well, and they would
  // pass for the wrong reason.
  ASSERT_TRUE(listed("bookmarks"));
  EXPECT_TRUE(names("bookmarks").empty());
  EXPECT_TRUE(names("folders").empty());

  PropertyMap folder;
  folder["name"] = "Friends";
  ASSERT_EQ(apply({itemAction(1, kFolder, folder)}), 0);
  // The folder was sent without a uuid, so the id it was given has to be read back before a
  // bookmark can name it as parent.
  const std::string folderId = uuidOf("folders", "Friends");
  ASSERT_FALSE(folderId.empty());

  // One code covers both adds: 0 means that neither was refused.
  ASSERT_EQ(apply({itemAction(1, kBookmark, bookmark("Home", folderId)), itemAction(1, kBookmark, bookmark("Work"))}),
            0);
  EXPECT_TRUE(treeSent({"Home", "Work"}));
  auto list = listed("bookmarks");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The order of the two entries is not promised. The size check above makes sure that if Home
  // isn't at 0, it is at 1.
  auto home = list->get_dictionary(0)->get_string("name") == "Home" ? list->get_dictionary(0) : list->get_dictionary(1);
  EXPECT_EQ(home->get_string("address"), "voice.example.test");
  EXPECT_EQ(home->get_int("port"), 9987);
  EXPECT_EQ(home->get_string("nickname"), "amy");
  EXPECT_EQ(home->get_string("default_channel"), "Lobby/Quiet");
  // The page (as every page the change event reaches) learns only that there is a password.
  EXPECT_TRUE(home->get_bool("has_server_password"));
  EXPECT_FALSE(home->has_key("server_password"));
  // treeSent() has already waited for the tree with both names, so the last event is the one to
  // search for passwords.
  const auto events = renderer->events("bookmarksChangedEvent");
  ASSERT_FALSE(events.empty());
  const auto sent = events.back().arguments->get_dictionary(1)->get_list("bookmarks");
  for (size_t i = 0; i < sent->size(); ++i) EXPECT_FALSE(sent->get_dictionary(i)->has_key("server_password")) << i;
  EXPECT_EQ(home->get_string("parent_id"), folderId);

  // The edit sends the full set of fields again, with a new name and nickname. The uuid picks the
  // entry, so renaming must not create a second one or change its id.
  PropertyMap edited = bookmark("Home again", folderId);
  edited["uuid"] = home->get_string("uuid");
  edited["nickname"] = "amy_2";
  ASSERT_EQ(apply({itemAction(2, kBookmark, edited)}), 0);
  EXPECT_TRUE(treeSent({"Home again", "Work"}));
  EXPECT_EQ(uuidOf("bookmarks", "Home again"), home->get_string("uuid"));

  // A delete needs nothing but the uuid.
  PropertyMap gone;
  gone["uuid"] = uuidOf("bookmarks", "Work");
  ASSERT_EQ(apply({itemAction(0, kBookmark, gone)}), 0);
  EXPECT_TRUE(treeSent({"Home again"}));
  // Reads the tree again, so the list has to agree with the event. The folder is untouched by the
  // delete.
  EXPECT_EQ(names("bookmarks"), std::vector<std::string>{"Home again"});
  EXPECT_EQ(names("folders"), std::vector<std::string>{"Friends"});
}

TEST_F(Account_Sync_Items, ARefusedActionAnswersItsCodeAndStopsThereKeepingWhatCameBefore) {
  PropertyMap unknown = bookmark("Nobody's");
  unknown["uuid"] = "no-such-bookmark";
  // Built as a valid add first, then only its object is replaced, so the action and the kind
  // cannot be what is refused.
  PropertyMap mistyped = itemAction(1, kBookmark, bookmark("x"));
  mistyped["object"] = "not a map";
  PropertyMap noUuid;
  struct Case {
    const char* what;
    PropertyMap refused;
    int64_t code;
  };
  // Each row breaks one part and leaves the rest valid, which ties the code to that part.
  const std::vector<Case> cases = {
      {"an update of a uuid nothing has", itemAction(2, kBookmark, unknown), 1538},
      {"an object that is no map", mistyped, 1538},
      {"an item kind that does not exist", itemAction(1, 42, bookmark("x")), 2},
      {"an action that is none", itemAction(3, kBookmark, bookmark("x")), 1},
      {"a delete without a uuid", itemAction(0, kBookmark, noUuid), 1},
  };
  // The cases share one account, so the bookmarks pile up: after the third case three "before"
  // names must be listed.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = std::string("before ") + c.what;
    const auto never = itemAction(1, kBookmark, bookmark("never"));
    // In the first case the leading add is kept, the update then fails with 1538, and "never" is
    // not reached. The answer carries the refused action's code, although an add before it
    // succeeded.
    EXPECT_EQ(apply({itemAction(1, kBookmark, bookmark(before)), c.refused, never}), c.code);
    expected.push_back(before);
    // names() returns sorted text, while expected grows in the order of the cases, so a sorted
    // copy is compared.
    auto want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names("bookmarks"), want);
  }
}

TEST_F(Account_Sync_Items, ContactsAddedThroughTheActionsAreListed) {
  // A fresh account answers with code 0 and an empty list, not with an error or a missing list.
  auto empty = ask(main, "getContacts");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->get_int(2), 0);
  EXPECT_EQ(empty->get_list(3)->size(), 0u);
  auto lists = ask(main, "getWhisperlists");
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->get_int(2), 0);
  EXPECT_EQ(lists->get_list(3)->size(), 0u);

  PropertyMap contact;
  // Markup in a name must come back character for character, neither escaped nor stripped.
  contact["custom_name"] = "<b>bob</b>";
  ASSERT_EQ(apply({itemAction(1, kContact, contact)}), 0);
  auto listed = ask(main, "getContacts");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->get_list(3)->size(), 1u);
  EXPECT_EQ(listed->get_list(3)->get_dictionary(0)->get_string("custom_name"), "<b>bob</b>");
}

TEST_F(Account_Sync_Items, TheSyncSwitchIsReadAndSetWithoutAnAnswer) {
  auto state = ask(main, "getSyncEnabledState");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->kind(2), cef::Value_Kind::Bool);
  // No continuation: the call is not answered at all (the next call's answer is the next message).
  const size_t before = renderer->messages("vlclient_callback").size();
  // Sent with call(), since ask() expects an answer. If the switch were answered too, the count
  // below would be before + 2.
  call(main, "VLClient.setSyncEnabledState", [](cef::List_Value& l) { l.set_bool(0, false); });
  ASSERT_TRUE(ask(main, "getSyncEnabledState"));
  EXPECT_EQ(renderer->messages("vlclient_callback").size(), before + 1);
}

TEST_F(Account_Sync_Items, TheOfflineSetUpMakesTheDefaultIdentityAndTheAccountStateFollows) {
  auto setup = ask(main, "setupOfflineAccount", [](cef::List_Value& l) { l.set_string(0, "amy"); });
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->get_int(2), 0);
  auto state = ask(main, "getAccountState");
  ASSERT_TRUE(state);
  // Slot 2 is 1 here, whereas the other calls in this test answer 0 there.
  EXPECT_EQ(state->get_int(2), 1);
  auto identities = ask(main, "getIdentities");
  ASSERT_TRUE(identities);
  // Name, nickname and default flag must all meet in one identity; spread over several they don't
  // count. Further identities are allowed.
  bool found = false;
  for (size_t i = 0; i < identities->get_list(3)->size(); ++i) {
    auto identity = identities->get_list(3)->get_dictionary(i);
    found = found || (identity->get_string("name") == "Default" && identity->get_string("nickname") == "amy" &&
                      identity->get_bool("is_default"));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace binding_test
