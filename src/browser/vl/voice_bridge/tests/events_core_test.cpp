// What every handler shares, through the library's table slots: the gate, the invoker map, connection lookups and
// their log lines, the library's JSON event messages and the completion of pending requests; and the own-client
// property conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/tests/mock/recording_screenshare.h"
#include "voice_bridge/events_core.h"
#include "voice_bridge/json_property_map.h"
#include "voice_bridge/mock/recording_events.h"
#include "voice_bridge/tests/nested_json.h"
#include "voice_bridge/own_client_properties.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::installedCallbackRecord;
using testing::installedRecordingEvents;

// The library is not initialised here: handlers that ask it get its "not initialized" answers.
class Events_Core_Test : public ::testing::Test {
 protected:
  void SetUp() override {
    events.clear();
    events.windowsGone = false;
    events.tapHandlers = false;
    events.sinkThrows = false;
    events.filterTextMessages = false;
  }
  void TearDown() override { events.connections.erase(0); }

  // Registers a callback under `code` that writes down what it receives.
  void await(const std::string& code, const std::string& name) {
    events.returnCodes.add(
        [this, name](uint32_t error, std::string message, PropertyMap result) {
          completions.push_back({{"who", name}, {"error", error}, {"message", message}, {"result", result}});
        },
        code);
  }

  testing::Recording_Events& events = installedRecordingEvents();
  const CallbackRecord& record = installedCallbackRecord();
  std::vector<json> completions;
};

TEST_F(Events_Core_Test, AClosedGateDropsEveryEventWithoutAWord) {
  testing::Log_Capture log;
  await("rc", "page");
  events.windowsGone = true;
  record.functions.onChannelCreatedEvent(1, 9, 0, 2, "Ann", "a=");
  record.functions.onTextMessageEvent(1, 1, 2, 3, "Ann", "a=", "hi");
  record.functions.onJsonMessageEvent(R"({"cmd":"x","returnCode":"rc","error":0})");
  record.functions.onServerErrorEvent(1, "no", 1028, "rc", "");
  record.rare.onClientPokeEvent(1, 3, "Ann", "a=", "poke");
  EXPECT_TRUE(events.records().empty());
  EXPECT_TRUE(completions.empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(events.returnCodes.contains("rc"));
}

TEST_F(Events_Core_Test, TheInvokerMapLeavesOutWhatIsNotThere) {
  EXPECT_FALSE(makeInvoker(0, "Server", "s=").has_value());
  EXPECT_EQ(json(*makeInvoker(5, "", "u=")), json::parse(R"({"id":5,"uid":"u="})"));
  EXPECT_EQ(json(*makeInvoker(5, "Ann", "")), json::parse(R"({"id":5,"nickname":"Ann"})"));
  // Through a handler: an invoker id 0 gives no "invoker" at all.
  record.functions.onChannelDeletedEvent(1, 9, 0, "Server", "");
  record.functions.onTextMessageEvent(1, 2, 0, 65535, "", "u=", "hi");
  EXPECT_EQ(json(events.events()), json::parse(R"([
    {"event":"channelDeleted","payload":{"connectionId":1,"channelId":"9"}},
    {"event":"textMessage","payload":{"connectionId":1,"targetMode":2,"targetId":0,"message":"hi",
                                      "invoker":{"id":65535,"uid":"u="}}}])"));
}

TEST_F(Events_Core_Test, EventMessagesCompleteTheirRequestOnceAndAlwaysReachThePage) {
  testing::Log_Capture log;
  await("rc-1", "first");
  await("rc-1", "second");
  const char* message = R"({"cmd":"done","returnCode":"rc-1","error":5})";
  record.functions.onJsonMessageEvent(message);
  record.functions.onJsonMessageEvent(message);
  const json completed = {{"error", 5}, {"message", ""}, {"result", json::parse(message)}};
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[0], json({{"who", "first"}, {"error", 5}, {"message", ""}, {"result", json::parse(message)}}));
  EXPECT_EQ(completions[1]["who"], "second");
  EXPECT_EQ(completions[1]["result"], completed["result"]);
  EXPECT_FALSE(events.returnCodes.contains("rc-1"));
  std::vector<json> forwarded;
  for (const auto& r : events.records()) forwarded.push_back(r["args"][0]);
  EXPECT_EQ(forwarded, (std::vector<json>{json::parse(message), json::parse(message)}));

  // The error as the request sees it: absent 0, a 32-bit number as its bits, anything else 1540.
  const struct {
    const char* error;
    uint32_t seen;
  } errors[] = {{nullptr, 0}, {"-2", 4294967294u}, {"2147483647", 2147483647u}, {"2147483648", 1540},
                {"-2147483649", 1540}, {"5.5", 1540}, {"\"5\"", 1540}, {"null", 1540}, {"true", 1540}};
  for (const auto& e : errors) {
    completions.clear();
    await("rc-2", "page");
    std::string text = R"({"returnCode":"rc-2")";
    if (e.error) text += std::string(R"(,"error":)") + e.error;
    record.functions.onJsonMessageEvent((text + "}").c_str());
    ASSERT_EQ(completions.size(), 1u) << text;
    EXPECT_EQ(completions[0]["error"], e.seen) << text;
  }

  // Return codes that are empty or no text complete nothing and are still forwarded.
  events.clear();
  completions.clear();
  await("", "empty");
  record.functions.onJsonMessageEvent(R"({"type":"t","returnCode":""})");
  record.functions.onJsonMessageEvent(R"({"type":"t","returnCode":5})");
  record.functions.onJsonMessageEvent(R"([1,2])");
  EXPECT_TRUE(completions.empty());
  EXPECT_EQ(events.records().size(), 3u);

  // Text that is no JSON and the empty text are logged and go nowhere.
  events.clear();
  record.functions.onJsonMessageEvent("{\"cmd\":");
  record.functions.onJsonMessageEvent("");
  record.functions.onJsonMessageEvent("{\"a\":1 /* no comments */}");
  EXPECT_TRUE(events.records().empty());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"error Invalid event message received. Length: 7",
                                                  "error Empty event message received.",
                                                  "error Invalid event message received. Length: 25"}));
}

// A library message past 64 levels goes nowhere, and the request it answers hears 1540; up to 64 levels the
// whole message reaches the request and the page. Nothing walks the deep ones recursively.
TEST_F(Events_Core_Test, EventMessagesNestedTooDeeplyAnswerTheirRequest1540AndGoNowhere) {
  const struct {
    size_t levels;
    bool lists;
    uint32_t error;
  } cases[] = {{64, false, 0},       {64, true, 0},          {65, false, 1540},
               {65, true, 1540},     {100000, true, 1540},   {1000000, false, 1540}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.lists ? " with lists" : ""));
    testing::Log_Capture log;
    events.clear();
    completions.clear();
    await("rc-deep", "page");
    const std::string text =
        velmora_json_test::nestedObject(c.levels, c.lists, R"("cmd":"deep","returnCode":"rc-deep","error":0,)");
    record.functions.onJsonMessageEvent(text.c_str());
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0]["error"], c.error);
    EXPECT_EQ(events.records().size(), c.error == 0 ? 1u : 0u);
    if (c.error == 0) {
      EXPECT_EQ(completions[0]["result"], json::parse(text));
      continue;
    }
    EXPECT_TRUE(completions[0]["result"].is_null() || completions[0]["result"].empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error Event message nested deeper than 64 levels dropped. Length: " +
                                                   std::to_string(text.size())}));
  }
}

TEST_F(Events_Core_Test, TheLibrarysScreenShareSupportAnswerCompletesAndIsForwarded) {
  // A library core with a recording screen-share manager answers through the common table's first slot.
  auto screenshare = std::make_shared<client_test::Recording_Screenshare>();
  com::velmora::clientlib::Client_Lib_Neighbours neighbours;
  neighbours.screenshareFactory = [screenshare](video::Signalling_Sender) { return screenshare; };
  ASSERT_EQ(com::velmora::clientlib::init_client_lib(&record.functions, &record.rare, 0, nullptr, nullptr,
                                                     std::move(neighbours)),
            0u);
  await("support-1", "page");
  ASSERT_EQ(vl3client_getScreenshareSupport("support-1"), 0u);
  vl3client_destroyClientLib();
  const json message = json::parse(R"({"cmd":"getScreenshareSupport","error":0,"returnCode":"support-1",
      "payload":{"cameras":true,"screens":false,"wayland":false,"windows":true}})");
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["error"], 0);
  EXPECT_EQ(completions[0]["result"], message);
  ASSERT_EQ(events.records().size(), 1u);
  EXPECT_EQ(events.records()[0], json({{"sink", "dispatchMessage"}, {"args", {message}}}));
}

TEST_F(Events_Core_Test, LookupFailuresAreLoggedWithTheHandlersNameAndTheEventStillGoes) {
  testing::Log_Capture log;
  // The store knows connection 7 without a record; connection 8 not at all.
  events.connections.insert(7, nullptr);
  record.functions.onClientMoveSubscriptionEvent(7, 4, 1, 2, 1);
  record.functions.onClientMoveSubscriptionEvent(8, 4, 1, 2, 1);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "error onClientMoveSubscriptionEvent: Target object for connection id 7 is invalid",
                             "error onClientMoveSubscriptionEvent: Didn't find connection for id 8"}));
  EXPECT_EQ(events.records().size(), 2u);
}

TEST_F(Events_Core_Test, TalkStatusAndTextMessagesAsThePageSeesThem) {
  record.functions.onTalkStatusChangedEvent(3, 1, 5, 8);
  events.filterTextMessages = true;
  record.functions.onTextMessageEvent(3, 1, 2, 8, "Bob", "b=", "filtered");
  EXPECT_EQ(json(events.records()), json::parse(R"([
    {"sink":"dispatchEvent","event":"talkStatusChanged",
     "payload":{"connectionId":3,"status":1,"isWhisper":true,"clientId":8}},
    {"sink":"notifyOwnTalkStatus","args":[3,1,true,8]},
    {"sink":"isTextMessageFiltered","args":[3,1,2,8,"Bob","b=","filtered"]}])"));
  // The remote apps get the same event as compact JSON text, keys in order.
  EXPECT_EQ(events.remoteAppTexts(),
            std::vector<std::string>{
                R"({"payload":{"clientId":8,"connectionId":3,"isWhisper":true,"status":1},"type":"talkStatusChanged"})"});
}

TEST_F(Events_Core_Test, PendingRequestsCompleteInOrderWithTheirOwnCopies) {
  std::vector<std::string> order;
  events.returnCodes.add(
      [&](uint32_t, std::string message, PropertyMap result) {
        order.push_back("first " + message);
        message += " changed";
        result.emplace("changed", true);
      },
      "code");
  events.returnCodes.add(
      [&](uint32_t error, std::string message, PropertyMap result) {
        order.push_back("second " + message + " " + std::to_string(error) + " " + std::to_string(result.size()));
      },
      "code");
  PropertyMap result;
  result.emplace("a", 1);
  completePendingRequest(events.returnCodes, "code", 3, "msg", result);
  completePendingRequest(events.returnCodes, "code", 4, "again", result);
  completePendingRequest(events.returnCodes, "nobody", 4, "x", result);
  EXPECT_EQ(order, (std::vector<std::string>{"first msg", "second msg 3 1"}));
}

TEST(Json_Property_Map_Test, MembersBecomeTheMatchingValues) {
  const auto map = jsonObjectToPropertyMap(json::parse(R"({
    "int": -5, "big": 18446744073709551615, "small": 9223372036854775807, "float": 0.5, "yes": true, "text": "t",
    "none": null, "map": {"inner": [1, 2]}, "ints": [1, -2], "bigs": [18446744073709551615, 1],
    "mixedSigns": [18446744073709551615, -1], "numbers": [1, 2.5], "texts": ["a", "b"], "flags": [true],
    "maps": [{"a": 1}], "empty": [], "mixed": [1, "a"], "nested": [[1]], "nulls": [null]})"));
  PropertyMap inner;
  inner.emplace("inner", std::vector<int64_t>{1, 2});
  PropertyMap a;
  a.emplace("a", int64_t{1});
  PropertyMap expected;
  expected.emplace("int", int64_t{-5});
  expected.emplace("big", uint64_t{18446744073709551615ull});
  expected.emplace("small", int64_t{9223372036854775807ll});
  expected.emplace("float", 0.5);
  expected.emplace("yes", true);
  expected.emplace("text", "t");
  expected.emplace("none", VariantType());
  expected.emplace("map", inner);
  expected.emplace("ints", std::vector<int64_t>{1, -2});
  expected.emplace("bigs", std::vector<uint64_t>{18446744073709551615ull, 1});
  expected.emplace("mixedSigns", std::vector<double>{18446744073709551615.0, -1.0});
  expected.emplace("numbers", std::vector<double>{1.0, 2.5});
  expected.emplace("texts", std::vector<std::string>{"a", "b"});
  expected.emplace("flags", std::vector<bool>{true});
  expected.emplace("maps", std::vector<PropertyMap>{a});
  expected.emplace("empty", std::vector<PropertyMap>{});
  EXPECT_EQ(map, expected);
  EXPECT_THROW(jsonObjectToPropertyMap(json::parse("[1]")), std::invalid_argument);
}

// How deep the chain of "a" members (or first elements) of a nestedObject goes.
size_t nesting(const json& document) {
  size_t levels = 0;
  for (const json* at = &document; at->is_structured(); at = at->is_array() ? &at->at(0) : &at->at("a")) {
    ++levels;
    if (at->empty()) break;
  }
  return levels;
}

// Whatever document it is handed, the conversion goes no deeper than 64 levels: members below are left out.
TEST(Json_Property_Map_Test, MembersDeeperThan64LevelsAreLeftOut) {
  for (const bool lists : {false, true}) {
    SCOPED_TRACE(lists ? "lists" : "objects");
    const json whole = json::parse(velmora_json_test::nestedObject(64, lists));
    EXPECT_EQ(json(jsonObjectToPropertyMap(whole)), whole);
    // Parsed without the bound: the text nests 20,000 levels, the map 64.
    const json deep = json::parse(velmora_json_test::nestedObject(20000, lists, R"("kept":true,)"));
    const json converted = jsonObjectToPropertyMap(deep);
    EXPECT_EQ(converted["kept"], true);
    // A list of maps on level 64 would hold maps on level 65: it is left out as a whole.
    EXPECT_LE(nesting(converted), 64u);
    EXPECT_GE(nesting(converted), 63u);
  }
}

// The bounded parse keeps what lies at most 64 levels deep and says that it left the rest out.
TEST(Json_Property_Map_Test, TheBoundedParseBuildsNothingDeeperThan64Levels) {
  json document;
  EXPECT_EQ(parseBoundedJson(velmora_json_test::nestedObject(64, true), document), Json_Parse::Ok);
  EXPECT_EQ(document, json::parse(velmora_json_test::nestedObject(64, true)));
  EXPECT_EQ(parseBoundedJson(R"({"a":1 /* no comments */})", document), Json_Parse::Invalid);
  EXPECT_TRUE(document.is_discarded());
  EXPECT_EQ(parseBoundedJson(velmora_json_test::nestedObject(1000000, false, R"("kept":2,)"), document),
            Json_Parse::TooDeep);
  EXPECT_EQ(document["kept"], 2);
  EXPECT_EQ(nesting(document), 64u);
}

// A text longer than the cap is refused before the parser reads a byte of it; one at the cap is read whole.
TEST(Json_Property_Map_Test, TheBoundedParseRefusesATextLongerThanItsCapUnread) {
  const auto text_of = [](size_t bytes) { return "{\"a\":\"" + std::string(bytes - 8, 'x') + "\"}"; };
  json document;
  EXPECT_EQ(parseBoundedJson(text_of(kMaxJsonBytes), document), Json_Parse::Ok);
  EXPECT_EQ(document["a"].get_ref<const std::string&>().size(), kMaxJsonBytes - 8);
  EXPECT_EQ(parseBoundedJson(text_of(kMaxJsonBytes + 1), document), Json_Parse::TooLarge);
  EXPECT_TRUE(document.is_discarded());
  // Deep as well as long: the length decides first.
  std::string deep_and_long = velmora_json_test::nestedObject(1000000, false);
  ASSERT_LT(deep_and_long.size(), kMaxJsonBytes);
  deep_and_long.append(kMaxJsonBytes + 1 - deep_and_long.size(), ' ');
  EXPECT_EQ(parseBoundedJson(deep_and_long, document), Json_Parse::TooLarge);
}

TEST(Own_Client_Property_Test, ValuesConvertByThePropertysKind) {
  const struct {
    uint64_t id;
    const char* text;
    json expected;  // null: the text does not convert
  } cases[] = {
      {7, "0", false},           {7, "1", true},           {7, " -3xyz", true},     {7, "", nullptr},
      {7, "99999999999", nullptr},
      {56, "0", 0},              {56, "4294967296", 4294967296ull}, {56, "-1", nullptr}, {56, "12x", nullptr},
      {42, "50", 50},            {42, "", nullptr},        {42, "2147483648", nullptr}, {42, "-7 dB", -7},
      {37, "3", 3},              {37, "-1", 4294967295u},  {37, "x", nullptr},
      {1, "Grüße 🎧", "Grüße 🎧"}, {1, "", ""},
      // Decimals: whole finite numbers only, alike in every locale.
      {18, "-3.5", -3.5},        {18, "2e1", 20.0},        {18, "-3.5 dB", nullptr}, {18, "loud", nullptr},
      {18, "inf", nullptr},      {18, "nan", nullptr},     {18, "0x1p3", nullptr},  {18, " 1.5", nullptr},
      {18, "1e999", nullptr},
      {16, "2", true},           {46, "0", false},         {70, "1", nullptr},
  };
  for (const auto& c : cases) {
    PropertyMap map;
    const bool converted = putClientPropertyValue(map, c.text, c.id, "value");
    EXPECT_EQ(converted, !c.expected.is_null()) << c.id << " " << c.text;
    if (converted) {
      EXPECT_EQ(json(map)["value"], c.expected) << c.id << " " << c.text;
    }
  }
  // The kinds as the page receives them.
  PropertyMap map;
  ASSERT_TRUE(putClientPropertyValue(map, "-1", 37, "v"));
  EXPECT_EQ(map.at("v"), VariantType(uint32_t{4294967295u}));
  ASSERT_TRUE(putClientPropertyValue(map, "4294967296", 56, "v"));
  EXPECT_EQ(map.at("v"), VariantType(uint64_t{4294967296ull}));
  ASSERT_TRUE(putClientPropertyValue(map, "1", 16, "v"));
  EXPECT_EQ(map.at("v"), VariantType(true));
}

TEST_F(Events_Core_Test, OwnPropertyChangesNeedAnOwnClientAndATrackedProperty) {
  // Without a connection the own client id cannot be read: nothing reaches the page.
  record.rare.onClientSelfPropertyUpdatedEvent(1, 7, "0", "1");
  EXPECT_TRUE(events.records().empty());
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
