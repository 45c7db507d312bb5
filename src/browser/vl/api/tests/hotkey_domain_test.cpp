// The hotkey domain through the binding object on the fake engine, with an in-memory account side and the
// program's own input manager fed key records over a socket pair as the hotkey helper feeds it: profile
// edits, the documents the page applies and what it reads back, the bound hotkeys firing "onHotkey",
// recordings and the exact-match preference.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "api/mock/in_memory_account_side.h"
#include "api/vl_binding_browser_hotkey.h"
#include "binding/tests/binding_test_support.h"
#include "cef/tasks.h"
#include "input/ipc/io_thread.h"
#include "input/ipc/key_record.h"
#include "input/ipc/message_pipe.h"
#include "input/ipc/pipe_controller.h"

namespace binding_test {
namespace {

using namespace std::string_literals;
using com::velmora::client::ui::InMemoryAccountSide;
using com::velmora::client::ui::InputManager;
using com::velmora::client::ui::InputProvider;
using com::velmora::client::ui::VLBindingBrowserHotkey;
namespace sync = com::velmora::client::ui::sync;
namespace ipc = com::velmora::ipc;

// Counts the input manager's passes (each begins with Poll), which it asks for every 20 ms.
class Pass_Counter : public InputProvider {
 public:
  explicit Pass_Counter(InputManager* manager) : InputProvider(manager, "Probe", false) {}
  void Poll() override { ++passes; }
  bool WantsPolling() override { return true; }
  void AddHotkey(const sync::HotKey&) override {}
  std::atomic<uint64_t> passes{0};
};

sync::HotKey record(std::string uuid, std::string eventMode, std::string mode, uint32_t type,
                    std::vector<std::string> keys, bool paired = false) {
  sync::HotKey h;
  h.os = 2;
  h.event_type = 1;
  h.event_uuid = std::move(uuid);
  h.event_mode = std::move(eventMode);
  h.action_mode = std::move(mode);
  h.action_type = type;
  h.action_uuid = "t";
  h.keys = std::move(keys);
  h.action_auto = paired;
  return h;
}

sync::HotKeyProfile profile(std::string uuid, std::vector<sync::HotKey> hotkeys, bool isDefault = true) {
  sync::HotKeyProfile p;
  p.uuid = uuid;
  p.name = "Profile " + uuid;
  p.hotkeys = std::move(hotkeys);
  p.is_default = isDefault;
  return p;
}

// A half of an entry as the page writes it.
PropertyMap half(std::string uuid, std::string mode, VariantType type) {
  return PropertyMap{{"uuid", std::move(uuid)}, {"mode", std::move(mode)}, {"type", std::move(type)},
                     {"target", "t"s}};
}

PropertyMap entry(std::optional<PropertyMap> up, std::optional<PropertyMap> down, std::vector<std::string> keys = {}) {
  PropertyMap e;
  if (up) e.emplace("up", *up);
  if (down) e.emplace("down", *down);
  if (!keys.empty()) {
    std::vector<PropertyMap> maps;
    for (auto& k : keys) maps.push_back(PropertyMap{{"display_name", "shown"s}, {"identifier", k}});
    e.emplace("keys", maps);
  }
  return e;
}

PropertyMap document(std::vector<PropertyMap> entries, std::string uuid = "p1") {
  return PropertyMap{{"uuid", std::move(uuid)}, {"hotkeys", std::move(entries)}};
}

sync::HotKey recordedOnLinux() {
  sync::HotKey h;
  h.os = 2;
  return h;
}

std::string recordText(const sync::HotKey& h) {
  std::string text = h.event_uuid + " " + h.event_mode + " " + h.action_mode + " " + std::to_string(h.action_type) +
                     " " + h.action_uuid + " " + h.action_description + " os" + std::to_string(h.os) + " ev" +
                     std::to_string(h.event_type) + (h.action_auto ? " auto" : "") + " [" + h.action_profiles + "]";
  for (const auto& k : h.keys) text += " " + k;
  if (!h.action_flag.empty()) text += " flag=" + h.action_flag;
  if (!h.action_plugin.empty()) text += " plugin=" + h.action_plugin;
  return text;
}

template <class T>
T valueOr(const PropertyMap& map, const char* key, T fallback) {
  auto it = map.find(key);
  const T* v = it == map.end() ? nullptr : std::get_if<T>(&it->second);
  return v ? *v : fallback;
}

// "uuid/mode/type/target/description" of a hotkey map the page got, "-" for an empty map.
std::string halfText(const PropertyMap& entry, const char* key) {
  const auto half = valueOr(entry, key, PropertyMap());
  if (half.empty()) return "-";
  return valueOr(half, "uuid", "?"s) + "/" + valueOr(half, "mode", "?"s) + "/" +
         std::to_string(valueOr(half, "type", int32_t(-1))) + "/" + valueOr(half, "target", "?"s) + "/" +
         valueOr(half, "description", "?"s);
}

// Notes the thread of every profile listing (the first step of a reload).
class Thread_Noting_Side : public InMemoryAccountSide {
 public:
  std::vector<sync::HotKeyProfile> list_hotkey_profiles() override {
    {
      std::lock_guard<std::mutex> guard(lock);
      threads.push_back(std::this_thread::get_id());
    }
    return InMemoryAccountSide::list_hotkey_profiles();
  }
  std::vector<std::thread::id> seen() {
    std::lock_guard<std::mutex> guard(lock);
    return threads;
  }

 private:
  std::mutex lock;
  std::vector<std::thread::id> threads;
};

class Hotkey_Domain : public Binding_Test {
 protected:
  void SetUp() override {
    ipc::SocketPair pair = ipc::CreateSocketPair();
    hotkey_pipe = pair.first.release();
    helper = ipc::PipeController::Create(std::move(pair.second));
    Binding_Test::SetUp();
    main = open_main_window();
    side = std::make_shared<InMemoryAccountSide>();
    binding()->setAccountSide(side);
    input = context->GetInputManager();
    ASSERT_TRUE(input);
    counter = new Pass_Counter(input);   // the manager deletes it
    input->AddProvider(counter);
    pipe = ipc::MessagePipe::Create(helper, ipc::kHotkeyPipeName, nullptr);
  }

  // The helper's record of one key change (key codes of the X keyboard).
  void key(int code, bool released) {
    ipc::Key_Record r{};
    std::strcpy(r.kind, "KEYBOARD");
    r.key = code;
    r.released = released ? 1 : 0;
    std::strcpy(r.name, "Keyboard");
    pipe->Send(&r, sizeof r);
  }
  // Presses the key and waits until "onHotkey" of `uuid` has come `times` times in all.
  void pressUntil(int code, const std::string& uuid, size_t times = 1) {
    key(code, false);
    EXPECT_TRUE(wait([&] {
      const auto all = fired();
      return static_cast<size_t>(std::count(all.begin(), all.end(), uuid)) >= times;
    })) << code << " " << uuid;
  }
  // Returns once the manager has begun five more passes (at least 80 ms): records sent before have been
  // dealt with, unless their delivery lagged.
  void passes() {
    const uint64_t seen = counter->passes;
    EXPECT_TRUE(wait([&] { return counter->passes >= seen + 5; }));
  }

  uint32_t apply(int32_t format, const PropertyMap& doc) {
    auto answer = ask(main, "applyHotkeyProfile", [&](cef::List_Value& l) {
      l.set_int(0, format);
      l.set_dictionary(1, propertyMapToDictionary(doc));
    });
    return answer ? static_cast<uint32_t>(answer->get_int(2)) : 0xDEAD;
  }
  // The code and the page's entries of getHotkeys.
  std::pair<uint32_t, std::vector<PropertyMap>> hotkeys(const std::string& uuid) {
    auto answer = ask(main, "getHotkeys", [&](cef::List_Value& l) { l.set_string(0, uuid); });
    if (!answer) return {0xDEAD, {}};
    std::vector<PropertyMap> entries;
    auto list = answer->get_list(3);
    for (size_t i = 0; list && i < list->size(); ++i) entries.push_back(dictionaryToPropertyMap(*list->get_dictionary(i)));
    return {static_cast<uint32_t>(answer->get_int(2)), entries};
  }
  std::vector<std::string> listed(const std::string& uuid) {
    std::vector<std::string> texts;
    for (const auto& e : hotkeys(uuid).second) {
      std::string text = "down=" + halfText(e, "down") + " up=" + halfText(e, "up") + " keys=";
      for (const auto& k : valueOr(e, "keys", std::vector<PropertyMap>())) {
        const std::string id = valueOr(k, "identifier", "?"s);
        EXPECT_EQ(valueOr(k, "display_name", "?"s), input->GetKeyName(id, recordedOnLinux())) << id;
        text += id + ",";
      }
      texts.push_back(text);
    }
    return texts;
  }
  std::vector<std::string> stored(const std::string& uuid) {
    std::vector<std::string> texts;
    for (const auto& h : side->find_hotkey_profile(uuid).hotkeys) texts.push_back(recordText(h));
    return texts;
  }
  // The "onHotkey" payloads so far, as their uuids.
  std::vector<std::string> fired() {
    std::vector<std::string> uuids;
    for (const auto& e : renderer->events(VLBindingBrowserHotkey::kHotkeyEvent)) {
      uuids.push_back(valueOr(dictionaryToPropertyMap(*e.arguments->get_dictionary(1)), "uuid", "?"s));
    }
    return uuids;
  }
  bool firedExactly(const std::vector<std::string>& uuids) {
    wait([&] { return fired().size() >= uuids.size(); });
    passes();
    pump();
    return fired() == uuids;
  }
  // The lists a persistent receiver got, each as its identifiers joined by ",".
  std::vector<std::string> received(int32_t id) {
    std::vector<std::string> out;
    for (auto& m : renderer->messages("vlclient_persistent_callback")) {
      if (m.arguments->get_int(0) != id) continue;
      std::string text;
      auto list = m.arguments->get_list(2);
      for (size_t i = 0; list && i < list->size(); ++i) {
        const auto k = dictionaryToPropertyMap(*list->get_dictionary(i));
        EXPECT_EQ(valueOr(k, "display_name", "?"s), input->GetKeyName(valueOr(k, "identifier", "?"s), recordedOnLinux()));
        text += (i ? "," : "") + valueOr(k, "identifier", "?"s);
      }
      out.push_back(text);
    }
    return out;
  }
  bool removed(int32_t id) {
    for (auto& m : renderer->messages("vlclient_persistent_callback_remove")) {
      if (m.arguments->get_int(0) == id) return true;
    }
    return false;
  }
  // startInputRecording with a callback and a receiver id; the callback's code.
  uint32_t startRecording(int32_t callbackId, int32_t receiverId) {
    call(main, "VLClient.startInputRecording", [&](cef::List_Value& l) {
      l.set_int(0, callbackId);
      l.set_int(1, receiverId);
    });
    if (!answered(callbackId)) return 0xDEAD;
    return static_cast<uint32_t>(answers(callbackId)[0]->get_int(2));
  }

  // Ctrl+A bound, and two auto records as probes, which exact matching leaves alone.
  void bindChordAndProbes() {
    side->setHotkeyProfiles({profile("p1", {record("ctrl-a", "Down", "Activate", 7, {"Keyboard:37", "Keyboard:38"}),
                                            record("p13", "Down", "Activate", 7, {"Keyboard:13"}, true),
                                            record("p14", "Down", "Activate", 7, {"Keyboard:14"}, true)})});
    apply(1, {});
  }
  // Ctrl+Shift+A down; once probe 13 fired they were seen. Then all up; once probe 14 fired, so were they.
  void chord() {
    for (int k : {37, 50, 38}) key(k, false);
    pressUntil(13, "p13", ++m_probes);
    for (int k : {38, 50, 37, 13}) key(k, true);
    pressUntil(14, "p14", m_probes);
    key(14, true);
  }

  std::shared_ptr<ipc::PipeController> helper;
  std::shared_ptr<ipc::MessagePipe> pipe;
  cef::Ref_Ptr<RootWindow> main;
  std::shared_ptr<InMemoryAccountSide> side;
  InputManager* input = nullptr;
  Pass_Counter* counter = nullptr;

 private:
  size_t m_probes = 0;
};

// What a document does to the profile's records and what the page reads back, case by case.
TEST_F(Hotkey_Domain, AppliedDocumentsAndTheHotkeysThePageReadsBack) {
  sync::HotKey kept = record("e5", "Up", "M", 3, {"Keyboard:10"});
  kept.os = 1;
  kept.event_type = 0;
  kept.action_description = "old";
  kept.action_flag = "f";
  kept.action_plugin = "p";
  sync::HotKey all384 = record("e7", "Down", "A", 384, {});
  sync::HotKey mine384 = record("e8", "Down", "A", 384, {});
  mine384.action_profiles = "Mine";
  const std::vector<PropertyMap> pairEntries{entry(half("u1", "DeactivatePushToWhisper", int32_t(5)),
                                                   half("d1", "ActivatePushToWhisper", int32_t(5)), {"Keyboard:38"})};
  const PropertyMap pairDoc = document(pairEntries);
  const sync::HotKey lone = record("d2", "Down", "Activate", 7, {"Keyboard:39"});
  struct Case {
    const char* name;
    std::vector<sync::HotKey> before;
    int32_t format;
    PropertyMap doc;
    uint32_t code;
    std::vector<std::string> records;   // after the call
    std::vector<std::string> listed;
    bool refuse = false;
  };
  const Case cases[] = {
      {"a pair: two auto records, one entry",
       {},
       2,
       pairDoc,
       0,
       {"u1 Up DeactivatePushToWhisper 5 t  os2 ev1 auto [] Keyboard:38",
        "d1 Down ActivatePushToWhisper 5 t  os2 ev1 auto [] Keyboard:38"},
       {"down=d1/ActivatePushToWhisper/5/t/ up=u1/DeactivatePushToWhisper/5/t/ keys=Keyboard:38,"}},
      {"only a down half: one record, an empty up",
       {},
       2,
       document({entry(std::nullopt, half("d2", "Activate", int32_t(7)), {"Keyboard:39"})}),
       0,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"320 without its counterpart is kept but not listed",
       {},
       2,
       document({entry(std::nullopt, half("x1", "Activate", int32_t(320)), {"Keyboard:40"})}),
       0,
       {"x1 Down Activate 320 t  os2 ev1 [] Keyboard:40"},
       {}},
      {"608 without its counterpart likewise",
       {},
       2,
       document({entry(std::nullopt, half("x2", "ActivateReply", int32_t(608)))}),
       0,
       {"x2 Down ActivateReply 608 t  os2 ev1 []"},
       {}},
      {"a 320 pair is one entry",
       {},
       2,
       document({entry(half("y1", "Deactivate", int32_t(320)), half("y2", "Activate", int32_t(320)), {"Keyboard:40"})}),
       0,
       {"y1 Up Deactivate 320 t  os2 ev1 auto [] Keyboard:40", "y2 Down Activate 320 t  os2 ev1 auto [] Keyboard:40"},
       {"down=y2/Activate/320/t/ up=y1/Deactivate/320/t/ keys=Keyboard:40,"}},
      {"an auto record of another type alone shows the empty hotkey",
       {record("a1", "Down", "Activate", 7, {"Keyboard:41"}, true)},
       1,
       {},
       0,
       {"a1 Down Activate 7 t  os2 ev1 auto [] Keyboard:41"},
       {"down=a1/Activate/7/t/ up=//0// keys=Keyboard:41,"}},
      {"a half of a stored record keeps its untouched fields",
       {kept},
       2,
       document({entry(std::nullopt,
                       PropertyMap{{"uuid", "e5"s}, {"mode", "M2"s}, {"type", int32_t(9)}, {"target", "T2"s},
                                   {"description", "D2"s}},
                       {"Keyboard:11"})}),
       0,
       {"e5 Down M2 9 T2 D2 os2 ev1 [] Keyboard:11 flag=f plugin=p"},
       {"down=e5/M2/9/T2/D2 up=- keys=Keyboard:11,"}},
      {"an entry without keys keeps the record's keys",
       {kept},
       2,
       document({entry(std::nullopt, PropertyMap{{"uuid", "e5"s}})}),
       0,
       {"e5 Down M 3 t old os2 ev1 [] Keyboard:10 flag=f plugin=p"},
       {"down=e5/M/3/t/old up=- keys=Keyboard:10,"}},
      {"384 gets \"All\" unless a stored record has its own; other new records none",
       {all384, mine384},
       2,
       document({entry(std::nullopt, half("e7", "A", int32_t(384))), entry(std::nullopt, half("e8", "A", int32_t(384))),
                 entry(std::nullopt, half("n1", "A", int32_t(384))), entry(std::nullopt, half("n2", "A", int32_t(5)))}),
       0,
       {"e7 Down A 384 t  os2 ev1 [All]", "e8 Down A 384 t  os2 ev1 [Mine]", "n1 Down A 384 t  os2 ev1 [All]",
        "n2 Down A 5 t  os2 ev1 []"},
       {"down=e7/A/384/t/ up=- keys=", "down=e8/A/384/t/ up=- keys=", "down=n1/A/384/t/ up=- keys=",
        "down=n2/A/5/t/ up=- keys="}},
      {"a fractional type is truncated, one beyond every integer is no type",
       {kept},
       2,
       document({entry(std::nullopt, half("n3", "A", 9.7)), entry(std::nullopt, half("e5", "M", 1e300))}),
       0,
       {"n3 Down A 9 t  os2 ev1 []", "e5 Down M 3 t old os2 ev1 [] Keyboard:10 flag=f plugin=p"},
       {"down=n3/A/9/t/ up=- keys=", "down=e5/M/3/t/old up=- keys=Keyboard:10,"}},
      {"an empty list of hotkeys empties the profile", {lone}, 2, document({}), 0, {}, {}},
      {"format 1 changes nothing",
       {lone},
       1,
       document({}),
       0,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"no uuid: 1538", {lone}, 2, PropertyMap{{"hotkeys", std::vector<PropertyMap>{}}}, 1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"}, {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"a uuid that is no text: 1538", {lone}, 2, PropertyMap{{"uuid", int32_t(5)}}, 1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"}, {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"a half without a uuid: 1538, nothing changed",
       {lone},
       2,
       document({entry(std::nullopt, half("n4", "A", int32_t(1))), entry(std::nullopt, PropertyMap{{"mode", "A"s}})}),
       1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"a half that is no map: 1538",
       {lone},
       2,
       document({PropertyMap{{"down", "d9"s}}}),
       1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"a key map without an identifier: 1538",
       {lone},
       2,
       document({PropertyMap{{"down", half("n5", "A", int32_t(1))},
                             {"keys", std::vector<PropertyMap>{PropertyMap{{"display_name", "A"s}}}}}}),
       1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"hotkeys that are no list of maps: 1538",
       {lone},
       2,
       PropertyMap{{"uuid", "p1"s}, {"hotkeys", std::vector<std::string>{"x"}}},
       1538,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"an unknown profile: 1, nothing stored", {lone}, 2, document(pairEntries, "nope"), 1,
       {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"}, {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}},
      {"a refusing store: 1", {lone}, 2, pairDoc, 1, {"d2 Down Activate 7 t  os2 ev1 [] Keyboard:39"},
       {"down=d2/Activate/7/t/ up=- keys=Keyboard:39,"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    side->failHotkeyProfileWrites(false);
    side->setHotkeyProfiles({profile("p1", c.before)});
    side->failHotkeyProfileWrites(c.refuse);
    EXPECT_EQ(apply(c.format, c.doc), c.code);
    EXPECT_EQ(stored("p1"), c.records);
    EXPECT_EQ(listed("p1"), c.listed);
  }
  // A map argument of another kind reads as an empty map: no uuid.
  auto answer = ask(main, "applyHotkeyProfile", [](cef::List_Value& l) {
    l.set_int(0, 2);
    l.set_string(1, "p1");
  });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_int(2), 1538);
  // The profile is stored in one batch, then the account's data is refreshed and the hotkeys bound again.
  side->failHotkeyProfileWrites(false);
  const size_t before = side->calls().size();
  EXPECT_EQ(apply(2, pairDoc), 0u);
  const auto calls = side->calls();
  std::vector<std::string> steps;
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i] != "find_hotkey_profile p1") steps.push_back(calls[i]);
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"begin_batch", "replace_hotkey_profile p1", "end_batch",
                                             "refresh_account_data", "list_hotkey_profiles"}));
  const auto unknown = hotkeys("nope");
  EXPECT_EQ(unknown.first, 1u);
  EXPECT_TRUE(unknown.second.empty());
}

// The default profiles' hotkeys fire "onHotkey" with the record's map: a pair's press and release, an auto
// record without counterpart; not a 320 record without one, nor a profile that is not the default.
TEST_F(Hotkey_Domain, TheDefaultProfilesHotkeysFireOnHotkey) {
  sync::HotKey press = record("pd", "Down", "ActivatePushToWhisper", 5, {"Keyboard:10"}, true);
  press.action_description = "whisper";
  press.action_uuid = "target-1";
  press.action_flag = "not sent";
  side->setHotkeyProfiles(
      {profile("p1", {record("pu", "Up", "DeactivatePushToWhisper", 5, {"Keyboard:10"}, true), press,
                      record("l320", "Down", "Activate", 320, {"Keyboard:11"}),
                      record("auto", "Down", "Activate", 7, {"Keyboard:12"}, true)}),
       profile("p2", {record("second", "Down", "Activate", 7, {"Keyboard:13"})}),
       profile("p3", {record("other", "Down", "Activate", 7, {"Keyboard:14"})}, false)});
  EXPECT_EQ(apply(1, {}), 0u);
  pressUntil(10, "pd");
  key(10, true);
  EXPECT_TRUE(wait([&] { return fired().size() == 2; }));
  pressUntil(12, "auto");
  key(12, true);
  // 11 and 14 go down before 13: once 13 has fired, they were seen too.
  key(11, false);
  key(14, false);
  pressUntil(13, "second");
  for (int code : {11, 14, 13}) key(code, true);
  EXPECT_TRUE(firedExactly({"pd", "pu", "auto", "second"}));
  const auto events = renderer->events(VLBindingBrowserHotkey::kHotkeyEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(dictionaryToPropertyMap(*events[0].arguments->get_dictionary(1)),
            (PropertyMap{{"uuid", "pd"s}, {"mode", "ActivatePushToWhisper"s}, {"type", int32_t(5)},
                         {"description", "whisper"s}, {"target", "target-1"s}}));

  // After a new document only its hotkeys are bound in p1; p2, a default profile too, keeps key 13.
  EXPECT_EQ(apply(2, document({entry(std::nullopt, half("new", "Activate", int32_t(7)), {"Keyboard:15"})})), 0u);
  key(12, false);
  pressUntil(15, "new");
  pressUntil(13, "second", 2);
  for (int code : {12, 15, 13}) key(code, true);
  EXPECT_TRUE(firedExactly({"pd", "pu", "auto", "second", "new", "second"}));
}

// The binding's first reload makes "Default" in an empty store (remote with the cloud connected); a store
// without a default makes its first profile the default; profile edits answer 1 or 0.
TEST_F(Hotkey_Domain, ProfilesAreMadeEditedAndListed) {
  auto profiles = [&] {
    std::vector<std::string> texts;
    auto answer = ask(main, "getHotkeyProfiles");
    auto list = answer ? answer->get_list(2) : nullptr;
    for (size_t i = 0; list && i < list->size(); ++i) {
      const auto p = dictionaryToPropertyMap(*list->get_dictionary(i));
      texts.push_back(valueOr(p, "name", "?"s) + (valueOr(p, "is_default", false) ? " default" : "") +
                      (valueOr(p, "is_remote", false) ? " remote" : "") +
                      (valueOr(p, "uuid", ""s).empty() ? " no-uuid" : ""));
    }
    return texts;
  };
  auto code = [&](const std::string& method, std::function<void(cef::List_Value&)> args) {
    auto answer = ask(main, method, args);
    return answer ? answer->get_int(2) : -1;
  };
  apply(1, {});
  EXPECT_EQ(profiles(), std::vector<std::string>{"Default default"});
  EXPECT_TRUE(side->find_hotkey_profile(side->list_hotkey_profiles()[0].uuid).sync_version_uuid.empty());

  side->setHotkeyProfiles({});
  side->setCloudConnection(true);
  apply(1, {});
  EXPECT_EQ(profiles(), std::vector<std::string>{"Default default remote"});
  EXPECT_FALSE(side->list_hotkey_profiles()[0].sync_version_uuid.empty());

  side->setHotkeyProfiles({profile("a", {record("ka", "Down", "Activate", 7, {"Keyboard:20"})}, false),
                           profile("b", {}, false)});
  apply(1, {});
  EXPECT_EQ(profiles(), (std::vector<std::string>{"Profile a default", "Profile b"}));
  pressUntil(20, "ka");
  key(20, true);
  EXPECT_TRUE(firedExactly({"ka"}));

  EXPECT_EQ(code("addHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, ""); }), 1);
  EXPECT_EQ(code("renameHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "b"); l.set_string(1, "Bee"); }), 1);
  EXPECT_EQ(code("renameHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "zz"); l.set_string(1, "x"); }), 0);
  EXPECT_EQ(code("deleteHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "a"); }), 1);
  EXPECT_EQ(code("deleteHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "a"); }), 0);
  EXPECT_EQ(profiles(), (std::vector<std::string>{"Bee", ""}));
  side->failHotkeyProfileWrites(true);
  EXPECT_EQ(code("addHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "x"); }), 0);
  EXPECT_EQ(code("renameHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "b"); l.set_string(1, "y"); }), 0);

  // A store that refuses the default profile: logged, nothing bound.
  side->setHotkeyProfiles({});
  apply(1, {});
  EXPECT_TRUE(log->contains("failed to create default hotkey profile"));
  EXPECT_TRUE(profiles().empty());
}

// A recording delivers each combination to its receiver until it stops; a second start is refused and its
// receiver released; a stop without a recording is only logged; hotkeys do not fire while recording.
TEST_F(Hotkey_Domain, RecordingFeedsTheReceiverUntilItStops) {
  side->setHotkeyProfiles({profile("p1", {record("k38", "Down", "Activate", 7, {"Keyboard:38"}),
                                          record("k40", "Down", "Activate", 7, {"Keyboard:40"})})});
  apply(1, {});
  EXPECT_EQ(startRecording(101, 201), 0u);
  passes();   // armed until a pass sees no key held
  EXPECT_EQ(startRecording(102, 202), 1u);
  EXPECT_TRUE(wait([&] { return removed(202); }));
  key(38, false);
  EXPECT_TRUE(wait([&] { return received(201).size() == 1; }));
  key(50, false);
  EXPECT_TRUE(wait([&] { return received(201).size() == 2; }));
  key(50, true);
  key(38, true);
  EXPECT_EQ(received(201), (std::vector<std::string>{"Keyboard:38", "Keyboard:38,Keyboard:50"}));
  EXPECT_TRUE(received(202).empty());
  EXPECT_FALSE(removed(201));
  call(main, "VLClient.stopInputRecording", nullptr);
  EXPECT_TRUE(wait([&] { return removed(201); }));

  // Idle again: the hotkeys fire (once 40 has, the releases above were seen), the old receiver gets nothing,
  // and a new recording starts.
  pressUntil(40, "k40");
  key(40, true);
  pressUntil(38, "k38");
  key(38, true);
  EXPECT_EQ(received(201).size(), 2u);
  EXPECT_EQ(startRecording(103, 203), 0u);
  passes();
  key(41, false);
  EXPECT_TRUE(wait([&] { return received(203).size() == 1; }));
  key(41, true);
  EXPECT_EQ(received(203), std::vector<std::string>{"Keyboard:41"});
  EXPECT_EQ(received(201).size(), 2u);
  call(main, "VLClient.stopInputRecording", nullptr);
  call(main, "VLClient.stopInputRecording", nullptr);
  EXPECT_TRUE(log->contains("Attempting to stop recording when no recording is active"));
  EXPECT_TRUE(firedExactly({"k40", "k38"}));
}

// Once the helper's end of the pipe has closed (the helper ended), a recording, which no key could reach, is
// refused with 1796 and its receiver released.
TEST_F(Hotkey_Domain, ARecordingIsRefusedOnceTheHelperHasEnded) {
  EXPECT_EQ(startRecording(101, 201), 0u);
  call(main, "VLClient.stopInputRecording", nullptr);
  EXPECT_TRUE(wait([&] { return removed(201); }));
  pipe.reset();
  helper.reset();
  EXPECT_TRUE(wait([&] { return !input->HelperConnected(); }));
  EXPECT_EQ(startRecording(102, 202), 1796u);
  EXPECT_TRUE(wait([&] { return removed(202); }));
}

// "keybind.require_exact_match" reaches the input manager when it changes; other preferences do not.
TEST_F(Hotkey_Domain, TheExactMatchPreferenceFollowsItsValue) {
  bindChordAndProbes();
  chord();
  EXPECT_TRUE(firedExactly({"ctrl-a", "p13", "p14"}));
  binding()->GetPrefRegistry().Set(VLBindingBrowserHotkey::kExactMatchPref, true);
  chord();
  EXPECT_TRUE(firedExactly({"ctrl-a", "p13", "p14", "p13", "p14"}));
  input->SetRequireExactMatch(false);
  binding()->GetPrefRegistry().Set("application.minimize_to_tray", true);
  chord();
  EXPECT_TRUE(firedExactly({"ctrl-a", "p13", "p14", "p13", "p14", "ctrl-a", "p13", "p14"}));
}

// A stored value is applied when the preferences are loaded, while the binding is built.
class Hotkey_Domain_Exact_At_Start : public Hotkey_Domain {
 protected:
  void SetUp() override {
    before_start = [](const Private_Home& h) {
      std::ofstream(h.config() / "preferences.json") << R"({"keybind.require_exact_match": true})";
    };
    Hotkey_Domain::SetUp();
  }
};

TEST_F(Hotkey_Domain_Exact_At_Start, TheStoredPreferenceHoldsFromTheStart) {
  bindChordAndProbes();
  chord();
  EXPECT_TRUE(firedExactly({"p13", "p14"}));
}

// The sync and account sides reload from their own threads: the reload runs later, on the UI thread.
TEST_F(Hotkey_Domain, AReloadFromAnotherThreadRunsOnTheUiThread) {
  ASSERT_TRUE(cef::currently_on(cef::Thread_Id::UI));
  auto noting = std::make_shared<Thread_Noting_Side>();
  noting->setHotkeyProfiles({profile("p1", {record("k21", "Down", "Activate", 7, {"Keyboard:21"})})});
  binding()->setAccountSide(noting);
  side = noting;
  std::thread([this] { binding()->ReloadHotkeys(); }).join();
  EXPECT_TRUE(noting->seen().empty());
  ASSERT_TRUE(wait([&] { return noting->seen().size() == 1; }));
  EXPECT_EQ(noting->seen()[0], std::this_thread::get_id());
  pressUntil(21, "k21");
}

// A hotkey that fires once the last browser has gone sends nothing.
TEST_F(Hotkey_Domain, NoEventWithoutABrowser) {
  side->setHotkeyProfiles({profile("p1", {record("k13", "Down", "Activate", 7, {"Keyboard:13"})})});
  apply(1, {});
  std::atomic<int> seen{0};
  input->AddKeyListener([&](const sync::HotKey&, bool) { ++seen; });
  manager().CloseAllWindows(true);
  EXPECT_TRUE(wait([&] { return binding()->noBrowsers(); }));
  key(13, false);
  EXPECT_TRUE(wait([&] { return seen.load() == 1; }));
  pump();
  EXPECT_TRUE(fired().empty());
}

}  // namespace
}  // namespace binding_test
