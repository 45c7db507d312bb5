// The library callback object and the collision handler, fed the library's own item events and collisions:
// one event per changed kind in a fixed order, items over their size limit reported first by name, folders of
// another tree ignored, deleted items dropping their waiting collision, unknown kinds ending a batch, the sync
// state stored before listeners run; collisions settled at once, ignored, stored, replaced and removed; what a
// waiting collision asks the person and the copy their answer makes.
#include "controller_fixture.h"
#include "sync/collision_handler.h"
#include "sync/collision_questions.h"
#include "sync/library_callbacks.h"
#include "velmcloud_sync_client_lib/src/lib/item_event.h"

namespace com::velmora::client::ui::sync::test {
namespace {

namespace lib = ::com::velmora::sync;
namespace pb = ::com::velmora::sync::proto;
using Result = Collision_Handler::Collision_Parse_Result;

// The serialized form that events and collisions carry for a bookmark. The address is the same in
// each form, so two forms with one uuid differ just in the name or the server uid the test passes;
// that lets a test build a pair that settles by itself (same name, other uid) or one that has to
// wait (other name).
std::string bookmark_form(const std::string& uuid, const std::string& name, const std::string& server_uid = "") {
  Item_Data data;
  data.set_item_uuid(uuid);
  data.set_item_type(static_cast<uint32_t>(Item_Type::bookmark));
  data.mutable_bookmark()->set_name(name);
  data.mutable_bookmark()->set_address("voice.example.test");
  data.mutable_bookmark()->set_server_uid(server_uid);
  return data.SerializeAsString();
}

// The number is cast straight to the folder's class. The tests below use 0 for a folder whose
// change counts as a bookmark change and 1 for one whose change does not.
std::string folder_form(const std::string& uuid, int kind) {
  Item_Data data;
  data.set_item_uuid(uuid);
  data.set_item_type(static_cast<uint32_t>(Item_Type::item_folder));
  data.mutable_item_folder()->set_folder_name("f");
  data.mutable_item_folder()->set_folder_type(static_cast<::com::velmora::myvelmora::proto::synchronization::Item_Class>(kind));
  return data.SerializeAsString();
}

// An identity and a whisper list get a name; for another type the form holds just the uuid and the
// type number.
std::string typed_form(const std::string& uuid, Item_Type type) {
  Item_Data data;
  data.set_item_uuid(uuid);
  data.set_item_type(static_cast<uint32_t>(type));
  if (type == Item_Type::identity) data.mutable_identity()->set_id_name("id");
  if (type == Item_Type::whisper_list) data.mutable_whisperlist()->set_name("w");
  return data.SerializeAsString();
}

// The id is random and the type unknown on purpose: the form is then the sole carrier of the
// item's class and uuid. When a test sees "identities" raised, or the collision of b1 dropped, the
// callback object must have read that from the form.
lib::Item_Event event(lib::Item_Event_Kind kind, const std::string& form) {
  return lib::Item_Event(kind, form, lib::UUID::random().bytes(), Item_Type::unknown);
}

// The library's report that the item `uuid` of class `type` reached its size limit: no stored form.
lib::Item_Event over_limit(const std::string& uuid, Item_Type type) {
  // The reverse of event(): the form is empty, so the id and the type given beside it are all
  // there is to find the item by. The uuid has to be in text form that parses; a failed parse
  // marks the test as failed but still builds the event.
  lib::UUID id;
  EXPECT_TRUE(id.parse(uuid)) << uuid;
  return lib::Item_Event(lib::Item_Event_Kind::max_size_reached, "", id.bytes(), type);
}

// Drives the callback object and the collision handler directly, without a library run behind
// them. Both work on the same Sync_Impl, and the event log listens to it, so the effect of a batch
// can be read from the log's trace as soon as the call returns.
class Callbacks : public Controller_Fixture {
 protected:
  // The order counts: the handler, the callback object and the log are all given the sync object,
  // and the callback object also takes the handler and the address of the status. The log is made
  // last, after init, and its trace starts empty.
  void SetUp() override {
    sync = make_sync();
    sync->init("");
    handler = std::make_shared<Collision_Handler>(sync.get());
    callbacks = std::make_unique<SyncClientLibFuncPtr>(*sync, handler, sync.get(), &status);
    events = std::make_unique<Event_Log>(*sync);
  }
  // One call is one batch to the callback object. The copy turns the braced vector of a test into
  // the library's own list type and keeps the order of the events.
  void batch(const std::vector<lib::Item_Event>& list) {
    const lib::Item_Event_List events_list(list.begin(), list.end());
    callbacks->on_item_events_Ptr(events_list);
  }
  // Runs one collision through the handler and returns its verdict. The verdict is read right
  // after the call, so the handler has to report before handle returns.
  Result handle(const lib::Collision& collision) {
    Result seen = Result::ignored;
    int calls = 0;
    handler->handle(collision, [&](Result r) {
      seen = r;
      ++calls;
    });
    // Needed because the result starts as ignored: a handler that never called back would
    // otherwise look like one that ignored the collision. A second call would fail here too.
    EXPECT_EQ(calls, 1);
    return seen;
  }
  // The entries are reachable through read and its callback, so the size is copied out there and
  // no reference to the entries is kept.
  size_t entries() {
    size_t n = 0;
    handler->read([&](const Collision_Handler::Entries& e) { n = e.size(); });
    return n;
  }

  // Members are destroyed in reverse order, so the log, the callback object and the handler go
  // before the sync object they were given. Keep sync first when adding members.
  std::unique_ptr<Sync_Impl> sync;
  std::shared_ptr<Collision_Handler> handler;
  // The callback object writes the sync state here through the pointer it got in SetUp. The
  // starting value differs from the 1 that the status test expects, so reading 1 there proves that
  // a store took place.
  std::atomic<int32_t> status{6};
  std::unique_ptr<SyncClientLibFuncPtr> callbacks;
  std::unique_ptr<Event_Log> events;
};

// Two bookmark events give a single "bookmarks", and "identities" comes first although its event
// is last in the batch: the order raised does not follow the order reported. "cleared" closes the
// batch because no collision is waiting.
TEST_F(Callbacks, ABatchRaisesEachChangedKindOnceInTheFixedOrder) {
  batch({event(lib::Item_Event_Kind::added, bookmark_form("b1", "one")),
         event(lib::Item_Event_Kind::updated, bookmark_form("b2", "two")),
         event(lib::Item_Event_Kind::deleted, typed_form("i1", Item_Type::identity))});
  EXPECT_EQ(events->trace(), "identities bookmarks cleared");
}

// A batch of reports over the size limit: one table, before the change events, each class's items in report
// order with the names the controller's look-ups find (an unknown item and the classes without names give an
// empty one); classes past folders are left out.
TEST_F(Callbacks, ItemsOverTheLimitAreReportedOnceByNameBeforeTheChanges) {
  // The bookmark and the identity are really added to the sync object, since the names in the
  // table come from its look-ups and not from the reports, which carry no form.
  Bookmark bookmark;
  bookmark.uuid = lib::UUID::random().to_string();
  bookmark.name = "team server";
  ASSERT_TRUE(sync->add_bookmark(bookmark));
  Identity identity;
  identity.name = "work";
  const std::optional<std::string> identity_uuid = sync->add_identity_item(identity);
  ASSERT_TRUE(identity_uuid.has_value());
  std::vector<Items_Over_Limit> heard;
  Listener<EventType::items_over_limit> listener([&](const Items_Over_Limit& table) {
    heard.push_back(table);
    // Writes into the same trace as the change events, which makes the order between the table and
    // "bookmarks" visible.
    events->add("over_limit");
  });
  sync->add_event(listener);

  // Well-formed ids that belong to no item: the report must still appear in the table, with its
  // uuid and an empty name, instead of being dropped.
  const std::string unknown = lib::UUID::random().to_string();
  const std::string addon = lib::UUID::random().to_string();
  // The reports are mixed with a change and with each other to show the grouping: the two bookmark
  // reports, first and fourth in the list, end up in one row in that order, and the group chat and
  // contact reports leave no row.
  batch({over_limit(bookmark.uuid, Item_Type::bookmark), event(lib::Item_Event_Kind::added, bookmark_form("b2", "two")),
         over_limit(*identity_uuid, Item_Type::identity), over_limit(unknown, Item_Type::bookmark),
         over_limit(addon, Item_Type::add_on), over_limit(lib::UUID::random().to_string(), Item_Type::group_chats),
         over_limit(lib::UUID::random().to_string(), Item_Type::contacts)});
  EXPECT_EQ(events->trace(), "over_limit bookmarks cleared");
  ASSERT_EQ(heard.size(), 1u);
  using Named = std::vector<std::pair<std::string, std::string>>;
  const Items_Over_Limit expected = {{Item_Type::bookmark, Named{{"team server", bookmark.uuid}, {"", unknown}}},
                                     {Item_Type::identity, Named{{"work", *identity_uuid}}},
                                     {Item_Type::add_on, Named{{"", addon}}}};
  EXPECT_EQ(heard[0], expected);

  // A batch with nothing over the limit raises no table.
  batch({event(lib::Item_Event_Kind::updated, bookmark_form("b2", "three"))});
  // Still the one table from the first batch; an empty table would have raised the count to 2.
  EXPECT_EQ(heard.size(), 1u);
}

// The trace grows over the whole test, so the second expectation repeats the first "cleared".
// Folder class 1 adds just "cleared", while class 0 adds "bookmarks cleared".
TEST_F(Callbacks, OnlyFoldersOfTheBookmarkTreeCountAsBookmarkChanges) {
  batch({event(lib::Item_Event_Kind::updated, folder_form("f1", 1))});
  EXPECT_EQ(events->trace(), "cleared");
  batch({event(lib::Item_Event_Kind::updated, folder_form("f2", 0))});
  EXPECT_EQ(events->trace(), "cleared bookmarks cleared");
}

TEST_F(Callbacks, AnEmptyBatchReportsClearedOnlyWithoutWaitingCollisions) {
  batch({});
  EXPECT_EQ(events->trace(), "cleared");
  // Leaves one unsettled collision under the uuid b1, the state the next two batches depend on.
  ASSERT_EQ(handle(lib::Collision(bookmark_form("b1", "theirs"), bookmark_form("b1", "ours"),
                                  Collision_Options::use_local_item, Collision_Options::use_remote_item)),
            Result::entry_added);
  batch({});
  // The trace is unchanged from the first batch: while an entry waits, even a batch without
  // changes must not report "cleared".
  EXPECT_EQ(events->trace(), "cleared") << "a collision waits";
  // Deleting the item drops its collision, and the batch then ends with cleared.
  batch({event(lib::Item_Event_Kind::deleted, bookmark_form("b1", "ours"))});
  // The deletion is matched to the entry by the uuid in its form. The entry has to be gone before
  // the end of the same batch, otherwise the "cleared" expected next would be held back.
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(events->trace(), "cleared bookmarks cleared");
}

// The valid addition comes first and yet nothing is raised, not even "cleared". Changes are
// therefore gathered while the batch is read and raised after it; raising them event by event
// would leave "bookmarks" in the trace.
TEST_F(Callbacks, AnUnknownKindEndsTheBatchRaisingNothing) {
  batch({event(lib::Item_Event_Kind::added, bookmark_form("b1", "one")),
         event(static_cast<lib::Item_Event_Kind>(7), bookmark_form("b2", "two"))});
  EXPECT_EQ(events->trace(), "");
}

TEST_F(Callbacks, TheSyncStateIsStoredBeforeListenersRun) {
  // Three values tell the outcomes apart: -1 means the listener never ran, 6 that it ran before
  // the state was stored, and 1 that the store came first. A listener may thus rely on the stored
  // state being current.
  int32_t seen = -1;
  Listener<EventType::sync_status> reader([&](Sync_Status) { seen = status.load(); });
  sync->add_event(reader);
  callbacks->on_sync_status_Ptr(Sync_Status::idle);
  EXPECT_EQ(seen, 1);
}

// The account manager's word on the identity reaches the listeners as it came, so the page can show it.
TEST_F(Callbacks, TheIdentitysStateReachesItsListeners) {
  // Each call is recorded, so the repeated false has to arrive twice: the state is passed on even
  // when it has not changed.
  std::vector<bool> seen;
  Listener<EventType::identity_verified> listener([&](bool verified) { seen.push_back(verified); });
  sync->add_event(listener);
  AccountManagerFuncPtr owner(*sync);
  owner.on_identity_verified_Ptr(false);
  owner.on_identity_verified_Ptr(false);
  owner.on_identity_verified_Ptr(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
}

// The exception must not leave the callback: the log still hears "bookmarks", and the batch goes
// on to "cleared". The exception's text ends up in exactly one error line.
TEST_F(Callbacks, AThrowingListenerIsLoggedAndTheOthersStillRun) {
  Listener<EventType::bookmarks_changed> thrower([] { throw std::runtime_error("listener broke"); });
  sync->add_event(thrower);
  batch({event(lib::Item_Event_Kind::added, bookmark_form("b1", "one"))});
  EXPECT_EQ(events->trace(), "bookmarks cleared");
  const auto errors = lines(1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("listener broke"), std::string::npos);
}

// ---- collisions ----

TEST_F(Callbacks, CollisionsAreSettledIgnoredOrStored) {
  // A collision takes the remote form, the local form, then the two options. The number stored is
  // the total in the handler after the row, not what the row adds.
  struct Case {
    const char* name;
    lib::Collision collision;
    Result result;
    size_t stored;
  };
  // Has a uuid but no type, so the form parses and the row tests the missing type, apart from the
  // row whose bytes do not parse.
  Item_Data untyped;
  untyped.set_item_uuid("u");
  const std::vector<Case> cases = {
      {"bookmarks differing only in what a connection learnt",
       lib::Collision(bookmark_form("b1", "same", "uid-1"), bookmark_form("b1", "same", "uid-2"),
                      Collision_Options::use_local_item, Collision_Options::use_remote_item),
       Result::solved_automatically, 0},
      {"local form without a type", lib::Collision("", untyped.SerializeAsString(), Collision_Options::delete_item_locally,
                                                   Collision_Options::use_local_item),
       Result::ignored, 0},
      {"local form that does not parse",
       lib::Collision("", "\xff\xff", Collision_Options::delete_item_locally, Collision_Options::use_local_item),
       Result::ignored, 0},
      {"differing bookmarks",
       lib::Collision(bookmark_form("b2", "theirs"), bookmark_form("b2", "ours"), Collision_Options::use_local_item,
                      Collision_Options::use_remote_item),
       Result::entry_added, 1},
      {"the same item again replaces its entry",
       lib::Collision(bookmark_form("b2", "theirs again"), bookmark_form("b2", "ours"),
                      Collision_Options::use_local_item, Collision_Options::use_remote_item),
       Result::entry_added, 1},
  };
  // The rows share one handler and must run in this order: the total goes 0, 0, 0, 1, and stays 1
  // in the last row because that collision has the uuid b2 of the row before.
  for (const Case& c : cases) {
    EXPECT_EQ(handle(c.collision), c.result) << c.name;
    EXPECT_EQ(entries(), c.stored) << c.name;
  }
  // The count alone can't tell a replaced entry from a second collision that was dropped; the
  // remote name shows that the newer one won.
  handler->read([](const Collision_Handler::Entries& e) {
    ASSERT_EQ(e.count("b2"), 1u);
    const auto* remote = dynamic_cast<const Bookmark*>(e.at("b2").remote_item.get());
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(remote->name, "theirs again");
  });
}

TEST_F(Callbacks, EntriesHoldTheItemsOfTheirClass) {
  // A bookmark deleted remotely: the remote item is built from the empty form.
  handle(lib::Collision("", bookmark_form("b1", "ours"), Collision_Options::delete_item_locally,
                        Collision_Options::use_local_item));
  // Both forms are identical, yet the folder still gets an entry, unlike the bookmarks that are
  // settled at once when they differ just in the server uid.
  handle(lib::Collision(folder_form("f1", 0), folder_form("f1", 0), Collision_Options::use_local_item,
                        Collision_Options::use_remote_item));
  // No item is built for a whisper list, but the entry is stored all the same with both item
  // pointers null. Code that reads entries has to check the pointers before using them.
  handle(lib::Collision(typed_form("w1", Item_Type::whisper_list), typed_form("w1", Item_Type::whisper_list),
                        Collision_Options::use_local_item, Collision_Options::use_remote_item));
  handler->read([](const Collision_Handler::Entries& e) {
    ASSERT_EQ(e.size(), 3u);
    EXPECT_NE(dynamic_cast<const Bookmark*>(e.at("b1").local_item.get()), nullptr);
    // An empty remote form gives a bookmark with empty fields, not a null pointer, so a remote
    // deletion can't be recognised by a missing item; the entry's options tell it.
    const auto* empty_remote = dynamic_cast<const Bookmark*>(e.at("b1").remote_item.get());
    ASSERT_NE(empty_remote, nullptr);
    EXPECT_TRUE(empty_remote->name.empty());
    EXPECT_EQ(e.at("b1").first_option, Collision_Options::delete_item_locally);
    EXPECT_NE(dynamic_cast<const Folder*>(e.at("f1").local_item.get()), nullptr);
    EXPECT_NE(dynamic_cast<const Folder*>(e.at("f1").remote_item.get()), nullptr);
    EXPECT_EQ(e.at("w1").local_item, nullptr);
    EXPECT_EQ(e.at("w1").remote_item, nullptr);
  });
  EXPECT_EQ(sink.messages(5, ""), (std::vector<std::string>{"invalid collision item type",
                                                             "unable to create item in collision handling"}));
}

// The callback depends on what is left, not on whether something was removed. The count goes to 1
// on the empty handler, stays there while b1 or b2 is left, and reaches 2 when the last entry
// goes.
TEST_F(Callbacks, RemovingAnEntryCallsOnEmptyOnlyWhenNoneIsLeft) {
  const lib::Collision first(bookmark_form("b1", "theirs"), bookmark_form("b1", "ours"),
                             Collision_Options::use_local_item, Collision_Options::use_remote_item);
  const lib::Collision second(bookmark_form("b2", "theirs"), bookmark_form("b2", "ours"),
                              Collision_Options::use_local_item, Collision_Options::use_remote_item);
  const lib::Collision unknown(bookmark_form("b3", "theirs"), bookmark_form("b3", "ours"),
                               Collision_Options::use_local_item, Collision_Options::use_remote_item);
  int empties = 0;
  auto on_empty = [&] { ++empties; };
  handler->remove(unknown, on_empty);
  EXPECT_EQ(empties, 1) << "an empty handler reports empty";
  handle(first);
  handle(second);
  handler->remove(unknown, on_empty);
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(empties, 1);
  handler->remove(first, on_empty);
  EXPECT_EQ(empties, 1);
  handler->remove(second, on_empty);
  EXPECT_EQ(entries(), 0u);
  EXPECT_EQ(empties, 2);
}


// A collision the library could not settle asks the fields both sides changed to other values, with both values (a
// secret only as set), or, for a deletion against a change, what changed; the answer makes the copy: what merges
// stays merged, each asked field from the side chosen, the fields kept here named with the version they were kept
// over (so the other installation says so), and a copy with nothing of this side's is the other's as it is.
TEST(CollisionQuestions, AQuestionNamesWhatBothChangedWithBothValuesAndTheAnswerMakesTheCopy) {
  using Kind = Sync_Question::Kind;
  // All copies share the uuid and one version id, so a test that needs a different version has to
  // set it itself, as is done for the remote copy.
  const auto bookmark = [](const std::string& name, const std::string& password, uint32_t port = 9987) {
    Item_Data d;
    d.set_item_uuid("b1");
    d.set_item_type(static_cast<uint32_t>(Item_Type::bookmark));
    d.set_sync_version_uuid("6b9f0c3a-0000-4000-8000-000000000001");
    d.mutable_bookmark()->set_name(name);
    d.mutable_bookmark()->set_address("voice.example.test");
    d.mutable_bookmark()->set_port(port);
    d.mutable_bookmark()->set_server_password(password);
    return d;
  };
  // Puts the serialized base inside the local copy, where the question finds what each side
  // started from. The local copy is taken by value, so the argument stays as it was.
  const auto with_base = [](Item_Data local, const Item_Data& base) {
    local.set_agreed_copy(base.SerializeAsString());
    return local;
  };
  const Item_Data base = bookmark("Guild", "");
  // Changes just the name and gets a version id of its own, which the answer below must name when
  // it keeps a field over this copy.
  Item_Data there = bookmark("Raid night", "");
  there.set_sync_version_uuid("6b9f0c3a-0000-4000-8000-000000000002");
  struct Case {
    const char* what;
    Item_Data local;
    std::optional<Item_Data> remote;
    Collision_Options first, second;
    Kind kind;
    std::vector<Field_Question> fields;
  };
  // A deleted item keeps its fields beside the mark, which is how the question can still show
  // "Guild" as the value here.
  Item_Data deleted = base;
  deleted.set_manipulated(Item_Data::ITEM_DELETED);
  Item_Data secret_there = bookmark("Guild", "pw-there");
  // In the first row the base is "Guild" without a password. The name differs from it on both
  // sides and is asked; the password differs just here, so it merges unasked. Without a base, as
  // in the third row, there is no telling who changed the port, and 9988 against 9987 is asked as
  // well.
  const Case cases[] = {
      {"the name both sides changed; the password only here", with_base(bookmark("Guild 2", "pw-4c7e91"), base), there,
       Collision_Options::use_local_item, Collision_Options::use_remote_item, Kind::both_changed,
       {{"name", "Guild 2", "Raid night", false}}},
      {"a password both sides typed is shown only as set", with_base(bookmark("Guild", "pw-here"), base), secret_there,
       Collision_Options::use_local_item, Collision_Options::use_remote_item, Kind::both_changed,
       {{"server_password", kSecretSet, kSecretSet, true}}},
      {"no agreed copy: every field that differs", bookmark("Guild 2", "", 9988), there, Collision_Options::use_local_item,
       Collision_Options::use_remote_item, Kind::both_changed,
       {{"name", "Guild 2", "Raid night", false}, {"port", "9988", "9987", false}}},
      {"deleted here, renamed there", deleted, there, Collision_Options::use_local_item, Collision_Options::use_remote_item,
       Kind::deleted_here, {{"name", "Guild", "Raid night", false}}},
      {"renamed here, deleted there", with_base(bookmark("Guild 2", ""), base), std::nullopt,
       Collision_Options::delete_item_locally, Collision_Options::use_local_item, Kind::deleted_there,
       {{"name", "Guild 2", "Guild", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing remote copy becomes an empty form, the way a collision states that the item was
    // deleted on the other side.
    const lib::Collision collision(c.remote ? c.remote->SerializeAsString() : std::string(), c.local.SerializeAsString(),
                                   c.first, c.second);
    const auto question = question_of(collision);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->kind, c.kind);
    EXPECT_EQ(question->uuid, "b1");
    EXPECT_EQ(question->fields, c.fields);
  }

  // The answers of the first row: each asked field from the side chosen, the password typed here kept.
  const lib::Collision both(there.SerializeAsString(), with_base(bookmark("Guild 2", "pw-4c7e91"), base).SerializeAsString(),
                            Collision_Options::use_local_item, Collision_Options::use_remote_item);
  for (const bool keep_name : {true, false}) {
    SCOPED_TRACE(keep_name ? "the name kept here" : "the other's name taken");
    // The list names the asked fields to keep from this side; an asked field left out takes the
    // other side's value. The last argument matters for deletions, tested further down.
    const auto answer = answer_of(both, keep_name ? std::vector<std::string>{"name"} : std::vector<std::string>{}, false);
    ASSERT_TRUE(answer);
    // The local option holds even when the other's name is taken, because the merged copy still
    // carries the password typed here and so matches neither side's original.
    EXPECT_EQ(answer->option, Collision_Options::use_local_item);
    Item_Data copy;
    ASSERT_TRUE(copy.ParseFromString(answer->local_text));
    EXPECT_EQ(copy.bookmark().name(), keep_name ? "Guild 2" : "Raid night");
    EXPECT_EQ(copy.bookmark().server_password(), "pw-4c7e91");
    // The password is kept here too but is not counted, as it was never asked. With no field
    // answered for this side, the version stays empty as well.
    EXPECT_EQ(copy.answered_fields_size(), keep_name ? 1 : 0);
    EXPECT_EQ(copy.answered_version(), keep_name ? there.sync_version_uuid() : "");
  }
  // Nothing of this side's left: the other's copy as it is.
  const lib::Collision only_name(there.SerializeAsString(), with_base(bookmark("Guild 2", ""), base).SerializeAsString(),
                                 Collision_Options::use_local_item, Collision_Options::use_remote_item);
  // Same answer as the second round above, but without a local password: once the name is given
  // up, nothing differs from the remote copy, so no merged copy is needed.
  EXPECT_EQ(answer_of(only_name, {}, false)->option, Collision_Options::use_remote_item);
  // The deletions: delete, or keep the changed side.
  const lib::Collision deleted_here(there.SerializeAsString(), deleted.SerializeAsString(),
                                    Collision_Options::use_local_item, Collision_Options::use_remote_item);
  // True keeps the changed item and false lets the deletion stand. Here the changed item is the
  // remote one, so true takes the remote copy and false the local one, which carries the deletion
  // mark.
  EXPECT_EQ(answer_of(deleted_here, {}, true)->option, Collision_Options::use_remote_item);
  EXPECT_EQ(answer_of(deleted_here, {}, false)->option, Collision_Options::use_local_item);
  const lib::Collision deleted_there(std::string(), with_base(bookmark("Guild 2", ""), base).SerializeAsString(),
                                     Collision_Options::delete_item_locally, Collision_Options::use_local_item);
  // The same flag with the sides swapped: the changed item is the local one, so true keeps it and
  // false deletes it here.
  EXPECT_EQ(answer_of(deleted_there, {}, true)->option, Collision_Options::use_local_item);
  EXPECT_EQ(answer_of(deleted_there, {}, false)->option, Collision_Options::delete_item_locally);
  // An addition met by the same id asks nothing.
  EXPECT_FALSE(question_of(lib::Collision(there.SerializeAsString(), base.SerializeAsString(), Collision_Options::add_item,
                                          Collision_Options::move_to_local_item)));
}

}  // namespace
}  // namespace com::velmora::client::ui::sync::test
