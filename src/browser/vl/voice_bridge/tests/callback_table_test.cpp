// The callback tables as the library sees them: which slots are filled, what each forwarder hands the sink for
// the library's arguments, one installation per process, forwarders that never let a failure into the library,
// and forwarders on the text, id and audio paths that allocate nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "log_capture.h"
#include "voice_bridge/callback_table.h"
#include "voice_bridge/tests/nested_json.h"
#include "voice_bridge/mock/recording_events.h"

namespace com::velmora::client::ui::clientlib {
namespace {

using nlohmann::json;
using testing::installedCallbackRecord;
using testing::installedRecordingEvents;
using testing::Recording_Events;

// The two halves differ, so a forwarder that narrows the id shows up: cut to 32 bits it would
// arrive as 0x55667788 and no row that expects C would match.
constexpr uint64_t C = 0x1122334455667788ull;  // a connection id that uses all 64 bits

// The form in which the record is expected to hold a pointer argument: its address as a number
// under the key "pointer". Comparing addresses checks that the forwarder hands on the library's
// own buffer and not a copy; what the buffer holds plays no part.
json pointer(const void* p) { return {{"pointer", reinterpret_cast<uintptr_t>(p)}}; }
// The form expected for a pointer and length that the forwarder joins into one byte value:
// lower-case hex, two digits a byte. The bytes 0x01, 0x02 are bytes("0102"), and an empty value is
// bytes("").
json bytes(const std::string& hex) { return {{"bytes", hex}}; }

// Each test starts with the gate closed (the handlers behind the tap then do nothing) and an empty record.
class Callback_Table_Test : public ::testing::Test {
 protected:
  // The events object belongs to the process and outlives each test, so every switch these tests
  // turn is set again here instead of being taken at its default. A test that needs another
  // setting changes it after this has run.
  void SetUp() override {
    events.clear();
    // This is the closed gate: with the tap on, a call is still recorded although the handler
    // behind the tap does nothing. Tests that turn the tap off rely on it too, unless they open
    // the gate themselves.
    events.windowsGone = true;
    events.tapHandlers = true;
    events.sinkThrows = false;
    // A test may have left the address of one of its own local variables here, as
    // TheGuardedAndAnsweringSlots does; that address is dead once the test returns, so it is
    // dropped before the next one starts.
    events.sharedBufferAnswer = nullptr;
  }
  // Only the tap is turned off here. The other switches stay as the test left them, sinkThrows and
  // windowsGone among them, until a SetUp sets them again.
  void TearDown() override { events.tapHandlers = false; }

  // Both members refer to the one installation of the process. A fixture of its own for each test
  // is not possible, because a second installation throws; the tests therefore share this state
  // and must not depend on their order.
  Recording_Events& events = installedRecordingEvents();
  const CallbackRecord& record = installedCallbackRecord();
};

// Reads the record as a flat row of 130 function pointers and compares each with the two lists of
// empty positions. It fails in both directions: for a listed slot that got filled, and for an
// unlisted one that is null.
TEST_F(Callback_Table_Test, NullExactlyInTheSlotsNoHandlerServes) {
  // 1-based positions of the header's members.
  const std::set<size_t> emptyCommon = {4, 26, 27, 35, 44, 45, 46, 47, 48};
  // Positions count from 1 within their own table. Rare position 57 is therefore index 113 of the
  // flat row: 57 common slots come first, then 56 rare ones before it.
  const std::set<size_t> emptyRare = {57};
  using Slot = void (*)();
  // Proves at compile time that the record is nothing but 130 pointers, without padding or further
  // members, so the copy below fills the array exactly. A slot added to either table stops the
  // build here, and then the numbers 130 and 57 and the position lists need another look.
  static_assert(sizeof(CallbackRecord) == 130 * sizeof(Slot));
  // One pointer type stands in for the many signatures of the members. These copies are only
  // compared with null; calling one through this type would be undefined behaviour.
  Slot slots[130];
  std::memcpy(slots, &record, sizeof(slots));
  // Index 56 is the last common slot, position 57; index 57 is the first rare one, position 1. The
  // check in the body does not end the test, so one run names every slot that differs.
  for (size_t i = 0; i < 130; ++i) {
    const bool common = i < 57;
    const size_t position = common ? i + 1 : i - 57 + 1;
    const bool empty = common ? emptyCommon.count(position) != 0 : emptyRare.count(position) != 0;
    EXPECT_EQ(slots[i] == nullptr, empty) << (common ? "common " : "rare ") << position;
  }
  // The record is the library's pair of tables, back to back.
  EXPECT_EQ(reinterpret_cast<const char*>(&record.rare),
            reinterpret_cast<const char*>(&record) + sizeof(ClientUIFunctions));
}

// One call into the tables and the single record it must leave. The slot text is only a label for
// the failure message and need not be the member's name: the row "onPlaybackClosedEvent" calls
// onPlaybackShutdownCompleteEvent.
struct Row {
  const char* slot;
  // Takes both tables, so common and rare slots fit in one list. Some of these functions hold
  // references to the test's local buffers, so the rows must not outlive the test body that made
  // them.
  std::function<void(const ClientUIFunctions&, const ClientUIFunctionsRare&)> call;
  json expected;  // {"handler": ..., "args": [...]}
};

// Calls the filled slots one by one with known arguments and compares what the tap recorded. The
// rows pin down the conversions: null text becomes empty text, a pointer with a length becomes one
// byte value, JSON text becomes a parsed object, an array of structs becomes a list of pairs, and
// audio and gain pointers go through as they are. A new slot or a changed conversion needs a row
// here, and a new handler also changes the count at the end.
TEST_F(Callback_Table_Test, EachSlotReachesItsHandlerWithConvertedArguments) {
  // Four samples fit both shapes used below: 2 frames of 2 channels, and 4 frames of 1 channel.
  int16_t samples[4] = {};
  uint32_t speakers[2] = {};
  uint32_t mask = 0;
  int32_t edited = 0;
  float gain = 1;
  // The last byte has its top bit set. Formatted as a signed char it would be sign-extended to
  // something like "ffffffff", where the rows expect "ff".
  const uint8_t block[] = {0x01, 0x02, 0xFF};
  // The first value of the second entry is the largest a 64-bit unsigned number can hold; passed
  // through 32 bits it would come out as 4294967295 and the row would fail.
  const vl_homebase_entry_t homebases[] = {{5, 1600000000}, {18446744073709551615ull, 0}};
  // The second entry has the same 32 bits in both fields but expects them to be read differently:
  // 4294967295 for the unsigned first field, -1 for the signed second. Mixing up the two types or
  // their order breaks the row.
  const vl_effective_permission_t permissions[] = {{192, 75}, {4294967295u, -1}};
  // Used for its address alone. Only three bytes stand behind it, so nothing on the way to the
  // tap, or up to the closed gate after it, may read the command through this pointer.
  const auto* command = reinterpret_cast<const vl_session_subscriber_command_t*>(&block);
  uint64_t value = 0;

  using F = ClientUIFunctions;
  using R = ClientUIFunctionsRare;
  // Because args is a json value, the braces in a row become a JSON array, even around one
  // element: {C} is [C]. Braces become an object when each element is a pair that starts with a
  // string, so {{"id", 3}, {"on", true}} is {"id":3,"on":true}. Pairs of numbers stay lists, as in
  // the homebase row, and an empty list has to be written as json::array().
  const auto h = [](const char* name, json args) { return json{{"handler", name}, {"args", std::move(args)}}; };
  // Neighbouring arguments of one type mostly get different values, such as 75, 76, 77 in
  // onServerGroupListEvent, so that two swapped by a forwarder are noticed. The slots for a client
  // added to and deleted from a server group lead to one handler, which tells them apart by a bool
  // the forwarder puts in after the name: true for added, false for deleted.
  const std::vector<Row> rows = {
      {"onJsonMessageEvent", [](const F& f, const R&) { f.onJsonMessageEvent("{\"a\":1}"); },
       h("onEventMessage", {"{\"a\":1}"})},
      {"onJsonMessageEvent (null)", [](const F& f, const R&) { f.onJsonMessageEvent(nullptr); },
       h("onEventMessage", {""})},
      {"onConnectStatusChangedEvent", [](const F& f, const R&) { f.onConnectionStatusChangedEvent(C, -1, 1797); },
       h("onConnectStatusEvent", {C, -1, 1797})},
      {"onProtocolVersionEvent", [](const F& f, const R&) { f.onServerProtocolVersionEvent(C, 8); },
       h("onProtocolVersionEvent", {C, 8})},
      {"onChannelCreatedEvent", [](const F& f, const R&) { f.onChannelCreatedEvent(C, 9, 1, 65535, "Ann", nullptr); },
       h("onChannelCreatedEvent", {C, 9, 1, 65535, "Ann", ""})},
      {"onChannelDeletedEvent", [](const F& f, const R&) { f.onChannelDeletedEvent(C, 9, 2, nullptr, "u="); },
       h("onChannelDeletedEvent", {C, 9, 2, "", "u="})},
      {"onChannelMoveEvent", [](const F& f, const R&) { f.onChannelMoveEvent(C, 9, 3, 2, "Ann", "u="); },
       h("onChannelMoveEvent", {C, 9, 3, 2, "Ann", "u="})},
      {"onChannelPropertiesUpdatedEvent", [](const F& f, const R&) { f.onChannelPropertiesUpdatedEvent(C, 9); },
       h("onChannelPropertiesEvent", {C, 9})},
      {"onChannelEditedEvent", [](const F& f, const R&) { f.onChannelEditedEvent(C, 9, 2, "Ann", "u="); },
       h("onChannelEditedEvent", {C, 9, 2, "Ann", "u="})},
      {"onClientPropertiesUpdatedEvent", [](const F& f, const R&) { f.onClientPropertiesUpdatedEvent(C, 4, 0, nullptr, nullptr); },
       h("onClientPropertiesEvent", {C, 4, 0, "", ""})},
      {"onClientMoveEvent", [](const F& f, const R&) { f.onClientMoveEvent(C, 4, 1, 2, 0, "bye"); },
       h("onClientMoveEvent", {C, 4, 1, 2, 0, "bye"})},
      {"onClientMoveSubscriptionEvent", [](const F& f, const R&) { f.onClientMoveSubscriptionEvent(C, 4, 0, 2, 1); },
       h("onClientMoveSubscriptionEvent", {C, 4, 0, 2, 1})},
      {"onClientMoveMessageEvent", [](const F& f, const R&) { f.onClientMoveTimeoutEvent(C, 4, 2, 0, 2, "lost"); },
       h("onClientMoveTimeoutEvent", {C, 4, 2, 0, 2, "lost"})},
      {"onClientMoveMovedEvent", [](const F& f, const R&) { f.onClientMoveMovedEvent(C, 4, 1, 2, 0, 5, "Mo", "m=", nullptr); },
       h("onClientMovedByOtherEvent", {C, 4, 1, 2, 0, 5, "Mo", "m=", ""})},
      {"onClientKickFromChannelEvent",
       [](const F& f, const R&) { f.onClientKickFromChannelEvent(C, 4, 2, 1, 0, 5, "Ki", "k=", "out"); },
       h("onClientKickedFromChannelEvent", {C, 4, 2, 1, 0, 5, "Ki", "k=", "out"})},
      {"onClientKickFromServerEvent",
       [](const F& f, const R&) { f.onClientKickFromServerEvent(C, 4, 2, 0, 2, 5, "Ki", "k=", "gone"); },
       h("onClientKickedFromServerEvent", {C, 4, 2, 0, 2, 5, "Ki", "k=", "gone"})},
      {"onClientIdsEvent", [](const F& f, const R&) { f.onClientIdsEvent(C, "u=", 4, "Ann"); },
       h("onClientIdsEvent", {C, "u=", 4, "Ann"})},
      {"onClientIdsFinishedEvent", [](const F& f, const R&) { f.onClientIdsFinishedEvent(C); },
       h("onClientIdsFinishedEvent", {C})},
      {"onServerEditedEvent", [](const F& f, const R&) { f.onServerEditedEvent(C, 5, "Ed", "e="); },
       h("onServerEditedEvent", {C, 5, "Ed", "e="})},
      {"onServerPropertiesUpdatedEvent", [](const F& f, const R&) { f.onServerPropertiesUpdatedEvent(C); },
       h("onServerPropertiesEvent", {C})},
      {"onServerErrorEvent", [](const F& f, const R&) { f.onServerErrorEvent(C, "ok", 0, nullptr, "x"); },
       h("onServerErrorEvent", {C, "ok", 0, "", "x"})},
      {"onServerShutdownEvent", [](const F& f, const R&) { f.onServerShutdownEvent(C, "bye"); },
       h("onServerShutdownEvent", {C, "bye"})},
      {"onTextMessageEvent", [](const F& f, const R&) { f.onTextMessageEvent(C, 1, 2, 3, "Ann", "u=", "hi"); },
       h("onTextMessageEvent", {C, 1, 2, 3, "Ann", "u=", "hi"})},
      {"onTalkStatusChangedEvent", [](const F& f, const R&) { f.onTalkStatusChangedEvent(C, 1, 5, 4); },
       h("onTalkStatusEvent", {C, 1, 5, 4})},
      {"onIgnoredWhisperEvent", [](const F& f, const R&) { f.onIgnoredWhisperEvent(C, 4); },
       h("onIgnoredWhisperEvent", {C, 4})},
      {"onChannelSubscribeEvent", [](const F& f, const R&) { f.onChannelSubscribeEvent(C, 9); },
       h("onChannelSubscribeEvent", {C, 9})},
      {"onChannelSubscribeFinishedEvent", [](const F& f, const R&) { f.onChannelSubscribeFinishedEvent(C); },
       h("onChannelSubscribeFinishedEvent", {C})},
      {"onChannelUnsubscribeEvent", [](const F& f, const R&) { f.onChannelUnsubscribeEvent(C, 9); },
       h("onChannelUnsubscribeEvent", {C, 9})},
      {"onChannelUnsubscribeFinishedEvent", [](const F& f, const R&) { f.onChannelUnsubscribeFinishedEvent(C); },
       h("onChannelUnsubscribeFinishedEvent", {C})},
      {"onChannelDescriptionUpdatedEvent", [](const F& f, const R&) { f.onChannelDescriptionUpdatedEvent(C, 9); },
       h("onChannelDescriptionUpdatedEvent", {C, 9})},
      {"onChannelPasswordChangedEvent", [](const F& f, const R&) { f.onChannelPasswordChangedEvent(C, 9); },
       h("onChannelPasswordChangedEvent", {C, 9})},
      {"onPlaybackClosedEvent", [](const F& f, const R&) { f.onPlaybackShutdownCompleteEvent(C); },
       h("onPlaybackDeviceClosedEvent", {C})},
      {"onSampleHook35Event", [&](const F& f, const R&) { f.onPlaybackVoiceDataEvent(C, 4, samples, 2, 2); },
       h("onSampleHook35Event", {C, 4, pointer(samples), 2, 2})},
      {"onSampleHook36Event",
       [&](const F& f, const R&) { f.onPostProcessVoiceDataEvent(C, 4, samples, 2, 2, speakers); },
       h("onSampleHook36Event", {C, 4, pointer(samples), 2, 2, pointer(speakers)})},
      {"onCaptureSamplesEvent",
       [&](const F& f, const R&) { f.onMixedPlaybackVoiceDataEvent(C, samples, 2, 2, speakers, &mask); },
       h("onPlaybackMixEvent", {C, pointer(samples), 2, 2, pointer(speakers), pointer(&mask)})},
      {"onPreprocessSamplesEvent", [&](const F& f, const R&) { f.onCapturedVoiceDataEvent(C, samples, 4, 1, &edited); },
       h("onCapturedVoiceEvent", {C, pointer(samples), 4, 1, pointer(&edited)})},
      {"onSampleHook39Event", [&](const F& f, const R&) { f.onCapturePreprocessEvent(C, samples, 4, 1, &edited); },
       h("onSampleHook39Event", {C, pointer(samples), 4, 1, pointer(&edited)})},
      {"onValueHook40Event", [&](const F& f, const R&) { f.onClientPlaybackStageEvent(C, 4, &gain); },
       h("onValueHook40Event", {C, 4, pointer(&gain)})},
      {"onValueHook41Event", [&](const F& f, const R&) { f.onWavePlaybackStageEvent(C, 77, &gain); },
       h("onValueHook41Event", {C, 77, pointer(&gain)})},
      {"onUserLoggingMessageEvent",
       [](const F& f, const R&) { f.onUserLoggingMessageEvent("msg", 2, "Chan", 42, nullptr, "line"); },
       h("onUserLoggingMessageEvent", {"msg", 2, "Chan", 42, "", "line"})},
      {"onFileTransferStatusEvent", [](const F& f, const R&) { f.onFileTransferStatusEvent(3, 2065, "done", 100, C); },
       h("onFileTransferStatusEvent", {3, 2065, "done", 100, C})},
      {"onFileListEvent", [](const F& f, const R&) { f.onFileListEvent(C, 9, "/", "a.txt", 10, 20, 1, 0, nullptr); },
       h("onFileListEvent", {C, 9, "/", "a.txt", 10, 20, 1, 0, ""})},
      {"onFileListFinishedEvent", [](const F& f, const R&) { f.onFileListFinishedEvent(C, 9, "/docs"); },
       h("onFileListFinishedEvent", {C, 9, "/docs"})},
      {"onFileInfoEvent", [](const F& f, const R&) { f.onFileInfoEvent(C, 9, "a.txt", 10, 20); },
       h("onFileInfoEvent", {C, 9, "a.txt", 10, 20})},
      {"onChatLoginTokenEvent", [](const F& f, const R&) { f.onChatLoginTokenEvent(C, "tok"); },
       h("onChatLoginTokenEvent", {C, "tok"})},
      {"onAuthenticationTokenEvent", [](const F& f, const R&) { f.onAuthenticationTokenEvent(C, nullptr); },
       h("onAuthTokenEvent", {C, ""})},
      {"onScreenshareSessionEvent",
       [](const F& f, const R&) { f.onScreenshareSessionEvent(C, "start", R"({"id":3,"on":true})"); },
       h("onScreenshareSessionEvent", {C, "start", {{"id", 3}, {"on", true}}})},
      {"onObjectStoreReplyEvent", [](const F& f, const R&) { f.onMessageResponseEvent(R"({"b":[1,2]})", "rc"); },
       h("onMessageResultEvent", {{{"b", {1, 2}}}, "rc"})},
      {"onSendCallToMatrix", [](const F& f, const R&) { f.onSendCallToMatrix(3, "req", nullptr); },
       h("onSendCallToMatrix", {3, "req", ""})},

      {"onClientBanFromServerEvent",
       [](const F&, const R& r) { r.onClientBanFromServerEvent(C, 4, 2, 0, 0, 5, "Ban", "b=", 600, "why"); },
       h("onClientBannedEvent", {C, 4, 2, 0, 0, 5, "Ban", "b=", 600, "why"})},
      {"onClientPokeEvent", [](const F&, const R& r) { r.onClientPokeEvent(C, 5, "Po", nullptr, "hey"); },
       h("onClientPokedEvent", {C, 5, "Po", "", "hey"})},
      {"onClientSelfPropertyUpdatedEvent", [](const F&, const R& r) { r.onClientSelfPropertyUpdatedEvent(C, 7, "0", "1"); },
       h("onOwnClientPropertyEvent", {C, 7, "0", "1"})},
      {"onServerGroupListEvent",
       [](const F&, const R& r) { r.onServerGroupListEvent(C, 6, "Admin", 1, -5, 1, 2, 3, 75, 76, 77); },
       h("onServerGroupListEvent", {C, 6, "Admin", 1, -5, 1, 2, 3, 75, 76, 77})},
      {"onServerGroupListFinishedEvent", [](const F&, const R& r) { r.onServerGroupListFinishedEvent(C); },
       h("onServerGroupListFinishedEvent", {C})},
      {"onServerGroupByClientIdEvent", [](const F&, const R& r) { r.onServerGroupByClientIDEvent(C, "Admin", 6, 12); },
       h("onServerGroupsOfClientEvent", {C, "Admin", 6, 12})},
      {"onServerGroupPermListEvent", [](const F&, const R& r) { r.onServerGroupPermListEvent(C, 6, 100, -1, 1, 0); },
       h("onServerGroupPermListEvent", {C, 6, 100, -1, 1, 0})},
      {"onServerGroupPermListFinishedEvent", [](const F&, const R& r) { r.onServerGroupPermListFinishedEvent(C, 6); },
       h("onServerGroupPermListFinishedEvent", {C, 6})},
      {"onServerGroupClientListEvent",
       [](const F&, const R& r) { r.onServerGroupClientListEvent(C, 6, 12, "Ann", "u="); },
       h("onServerGroupClientListEvent", {C, 6, 12, "Ann", "u="})},
      {"onChannelGroupListEvent",
       [](const F&, const R& r) { r.onChannelGroupListEvent(C, 8, "Op", 1, 0, 1, 2, 0, 50, 51, 52); },
       h("onChannelGroupListEvent", {C, 8, "Op", 1, 0, 1, 2, 0, 50, 51, 52})},
      {"onChannelGroupListFinishedEvent", [](const F&, const R& r) { r.onChannelGroupListFinishedEvent(C); },
       h("onChannelGroupListFinishedEvent", {C})},
      {"onChannelGroupClientListEvent", [](const F&, const R& r) { r.onChannelGroupClientListEvent(C, 9, 12, 8); },
       h("onChannelGroupClientListEvent", {C, 9, 12, 8})},
      {"onChannelGroupClientListFinishedEvent", [](const F&, const R& r) { r.onChannelGroupClientListFinishedEvent(C); },
       h("onChannelGroupClientListFinishedEvent", {C})},
      {"onChannelGroupPermListEvent", [](const F&, const R& r) { r.onChannelGroupPermListEvent(C, 8, 100, 5, 0, 1); },
       h("onChannelGroupPermListEvent", {C, 8, 100, 5, 0, 1})},
      {"onChannelGroupPermListFinishedEvent", [](const F&, const R& r) { r.onChannelGroupPermListFinishedEvent(C, 8); },
       h("onChannelGroupPermListFinishedEvent", {C, 8})},
      {"onChannelPermListEvent", [](const F&, const R& r) { r.onChannelPermListEvent(C, 9, 100, 5, 0, 0); },
       h("onChannelPermListEvent", {C, 9, 100, 5, 0, 0})},
      {"onChannelPermListFinishedEvent", [](const F&, const R& r) { r.onChannelPermListFinishedEvent(C, 9); },
       h("onChannelPermListFinishedEvent", {C, 9})},
      {"onClientPermListEvent", [](const F&, const R& r) { r.onClientPermListEvent(C, 12, 100, 5, 0, 0); },
       h("onClientPermListEvent", {C, 12, 100, 5, 0, 0})},
      {"onClientPermListFinishedEvent", [](const F&, const R& r) { r.onClientPermListFinishedEvent(C, 12); },
       h("onClientPermListFinishedEvent", {C, 12})},
      {"onChannelClientPermListEvent", [](const F&, const R& r) { r.onChannelClientPermListEvent(C, 9, 12, 100, 5, 0, 0); },
       h("onChannelClientPermListEvent", {C, 9, 12, 100, 5, 0, 0})},
      {"onChannelClientPermListFinishedEvent",
       [](const F&, const R& r) { r.onChannelClientPermListFinishedEvent(C, 9, 12); },
       h("onChannelClientPermListFinishedEvent", {C, 9, 12})},
      {"onClientChannelGroupChangedEvent",
       [](const F&, const R& r) { r.onClientChannelGroupChangedEvent(C, 8, 9, 4, 5, "Ed", "e="); },
       h("onClientChannelGroupChangedEvent", {C, 8, 9, 4, 5, "Ed", "e="})},
      {"onPermissionErrorEvent", [](const F&, const R& r) { r.onServerPermissionErrorEvent(C, "no", 2568, "rc", 192); },
       h("onPermissionErrorEvent", {C, "no", 2568, "rc", 192})},
      {"onPermissionListGroupEndIDEvent", [](const F&, const R& r) { r.onPermissionListGroupEndIDEvent(C, 4294967295u); },
       h("onPermissionListGroupEndIDEvent", {C, 4294967295u})},
      {"onPermissionListEvent", [](const F&, const R& r) { r.onPermissionListEvent(C, 1, "b_x", "can x"); },
       h("onPermissionListEvent", {C, 1, "b_x", "can x"})},
      {"onPermissionListFinishedEvent", [](const F&, const R& r) { r.onPermissionListFinishedEvent(C); },
       h("onPermissionListFinishedEvent", {C})},
      {"onPermissionOverviewEvent",
       [](const F&, const R& r) { r.onPermissionOverviewEvent(C, 12, 9, 1, 2, 3, 100, 5, 0, 1, "rc"); },
       h("onPermissionOverviewEvent", {C, 12, 9, 1, 2, 3, 100, 5, 0, 1, "rc"})},
      {"onPermissionOverviewFinishedEvent", [](const F&, const R& r) { r.onPermissionOverviewFinishedEvent(C); },
       h("onPermissionOverviewFinishedEvent", {C})},
      {"onServerGroupClientAddedEvent",
       [](const F&, const R& r) { r.onServerGroupClientAddedEvent(C, 4, "Ann", "u=", 6, 5, "Ed", nullptr); },
       h("onServerGroupClientMembershipEvent", {C, 4, "Ann", true, "u=", 6, 5, "Ed", ""})},
      {"onServerGroupClientDeletedEvent",
       [](const F&, const R& r) { r.onServerGroupClientDeletedEvent(C, 4, nullptr, "u=", 8, 0, nullptr, nullptr); },
       h("onServerGroupClientMembershipEvent", {C, 4, "", false, "u=", 8, 0, "", ""})},
      {"onClientNeededPermissionsEvent", [](const F&, const R& r) { r.onClientNeededPermissionsEvent(C, 192, 75); },
       h("onNeededPermissionEvent", {C, 192, 75})},
      {"onClientNeededPermissionsFinishedEvent",
       [](const F&, const R& r) { r.onClientNeededPermissionsFinishedEvent(C); },
       h("onNeededPermissionsFinishedEvent", {C})},
      {"onClientChatClosedEvent", [](const F&, const R& r) { r.onClientChatClosedEvent(C, 4, "u="); },
       h("onClientChatClosedEvent", {C, 4, "u="})},
      {"onClientChatComposingEvent", [](const F&, const R& r) { r.onClientChatComposingEvent(C, 4, nullptr); },
       h("onClientChatComposingEvent", {C, 4, ""})},
      {"onServerLogEvent", [](const F&, const R& r) { r.onServerLogEvent(C, "line"); },
       h("onServerLogEvent", {C, "line"})},
      {"onServerLogFinishedEvent", [](const F&, const R& r) { r.onServerLogFinishedEvent(C, 10, 20); },
       h("onServerLogFinishedEvent", {C, 10, 20})},
      {"onMessageListEvent", [](const F&, const R& r) { r.onMessageListEvent(C, 1, "u=", "subj", 99, 1); },
       h("onMessageListEvent", {C, 1, "u=", "subj", 99, 1})},
      {"onMessageGetEvent", [](const F&, const R& r) { r.onMessageGetEvent(C, 1, "u=", "subj", "text", 99); },
       h("onMessageGetEvent", {C, 1, "u=", "subj", "text", 99})},
      {"onClientDbIdFromUidEvent", [](const F&, const R& r) { r.onClientDBIDfromUIDEvent(C, "u=", 12); },
       h("onClientDbIdFromUidEvent", {C, "u=", 12})},
      {"onClientNameFromUidEvent", [](const F&, const R& r) { r.onClientNamefromUIDEvent(C, "u=", 12, "Ann"); },
       h("onClientNameFromUidEvent", {C, "u=", 12, "Ann"})},
      {"onClientNameFromDbIdEvent", [](const F&, const R& r) { r.onClientNamefromDBIDEvent(C, "u=", 12, "Ann"); },
       h("onClientNameFromDbIdEvent", {C, "u=", 12, "Ann"})},
      {"onClientUidFromClientIdEvent", [](const F&, const R& r) { r.onClientUidFromClientIdEvent(C, 4, "u=", "Ann"); },
       h("onClientUidFromClientIdEvent", {C, 4, "u=", "Ann"})},
      {"onComplainListEvent", [](const F&, const R& r) { r.onComplainListEvent(C, 12, "T", 13, "S", "rude", 99); },
       h("onComplainListEvent", {C, 12, "T", 13, "S", "rude", 99})},
      {"onBanListEvent",
       [](const F&, const R& r) {
         // Four texts stand side by side here and the second is null. It has to arrive as empty
         // text in its own place; left out, it would move "u=" and everything after it one
         // position forward.
         r.onBanListEvent(C, 1, "1.2.3.4", nullptr, "u=", "acc", 100, 600, "Ed", 13, "e=", "spam", 3, "Old");
       },
       h("onBanListEvent", {C, 1, "1.2.3.4", "", "u=", "acc", 100, 600, "Ed", 13, "e=", "spam", 3, "Old"})},
      {"onClientServerQueryLoginPasswordEvent",
       [](const F&, const R& r) { r.onClientServerQueryLoginPasswordEvent(C, "pw"); },
       h("onClientServerQueryLoginPasswordEvent", {C, "pw"})},
      {"onPluginCommandEvent", [](const F&, const R& r) { r.onPluginCommandEvent(C, "plug", "cmd", 4, "Ann", "u="); },
       h("onPluginCommandEvent", {C, "plug", "cmd", 4, "Ann", "u="})},
      {"onTokenAddedEvent", [](const F&, const R& r) { r.onPrivilegeKeyAddedEvent(C, "key"); },
       h("onPrivilegeKeyAddedEvent", {C, "key"})},
      {"onPrivilegeKeyListEvent", [](const F&, const R& r) { r.onPrivilegeKeyListEvent(C, "key", 0, 6, 0, 99, "d"); },
       h("onPrivilegeKeyListEvent", {C, "key", 0, 6, 0, 99, "d"})},
      {"onPrivilegeKeyListFinishedEvent", [](const F&, const R& r) { r.onPrivilegeKeyListFinishedEvent(C); },
       h("onPrivilegeKeyListFinishedEvent", {C})},
      {"onClientDatabaseListEvent",
       [](const F&, const R& r) { r.onClientDatabaseListEvent(C, 12, "u=", "Ann", 50, 3, 40, "desc", "1.2.3.4"); },
       h("onClientDatabaseListEvent", {C, 12, "u=", "Ann", 50, 3, 40, "desc", "1.2.3.4"})},
      {"onClientDatabaseListFinishedEvent", [](const F&, const R& r) { r.onClientDatabaseListFinishedEvent(C, 77); },
       h("onClientDatabaseListFinishedEvent", {C, 77})},
      {"onClientFindDBEvent", [](const F&, const R& r) { r.onClientFindDBEvent(C, 12, "u=", "Ann", 50, 3, "ip"); },
       h("onClientFindDBEvent", {C, 12, "u=", "Ann", 50, 3, "ip"})},
      {"onClientFindDBFinishedEvent", [](const F&, const R& r) { r.onClientFindDBFinishedEvent(C); },
       h("onClientFindDBFinishedEvent", {C})},
      {"onRawCommandEvent", [](const F&, const R& r) { r.onRawCommandEvent(C, "notifyx a=1"); },
       h("onWatchedCommandEvent", {C, "notifyx a=1"})},
      {"onRdCommandEvent", [](const F&, const R& r) { r.onRdMessageEvent(C, 2, "msg"); },
       h("onRdCommandEvent", {C, 2, "msg"})},
      {"onServerTemporaryPasswordListEvent",
       [](const F&, const R& r) { r.onServerTemporaryPasswordListEvent(C, "Ann", "u=", "d", "pw", 1, 2, 9, nullptr); },
       h("onServerTemporaryPasswordListEvent", {C, "Ann", "u=", "d", "pw", 1, 2, 9, ""})},
      {"onIntegrationAddedEvent",
       [&](const F&, const R& r) {
         // Three pairs of pointer and length become three byte values, so eleven arguments arrive
         // as eight. The null pointer comes with length 5 and must give an empty value without
         // being read. The rows after this one try the opposite, a good pointer with length -1 or
         // 0, which must be empty as well; taken as unsigned, -1 would be a huge length.
         r.onIntegrationAddedEvent(C, 2, block, 2, nullptr, 5, block + 2, 1, 99, "vs", nullptr);
       },
       h("onIntegrationAddEvent", {C, 2, bytes("0102"), bytes(""), bytes("ff"), 99, "vs", ""})},
      {"onIntegrationDeletedEvent",
       [&](const F&, const R& r) { r.onIntegrationDeletedEvent(C, block, 3, block, -1, 99, "vs", "rc"); },
       h("onIntegrationDeleteEvent", {C, bytes("0102ff"), bytes(""), 99, "vs", "rc"})},
      {"onIntegrationListEvent", [&](const F&, const R& r) { r.onIntegrationListEvent(C, 1, block, 1, block, 0, "rc"); },
       h("onIntegrationListEvent", {C, 1, bytes("01"), bytes(""), "rc"})},
      {"onIntegrationListFinishedEvent", [](const F&, const R& r) { r.onIntegrationListFinishedEvent(C, "rc"); },
       h("onIntegrationListFinishedEvent", {C, "rc"})},
      {"onIntegrationActionAddedEvent",
       [&](const F&, const R& r) { r.onIntegrationActionAddedEvent(C, block, 2, 3, "t", 4, 5, "rc"); },
       h("onIntegrationActionAddEvent", {C, bytes("0102"), 3, "t", 4, 5, "rc"})},
      {"onIntegrationActionListEvent",
       [&](const F&, const R& r) { r.onIntegrationActionListEvent(C, nullptr, 7, 3, nullptr, 4, 5, "rc"); },
       h("onIntegrationActionListEvent", {C, bytes(""), 3, "", 4, 5, "rc"})},
      {"onIntegrationActionListFinishedEvent",
       [](const F&, const R& r) { r.onIntegrationActionListFinishedEvent(C, nullptr); },
       h("onIntegrationActionListFinishedEvent", {C, ""})},
      {"onClientPermissionHintsEvent",
       [](const F&, const R& r) { r.onClientPermissionHintsEvent(C, 4, 0x80000000u, 1); },
       h("onClientPermissionHintsEvent", {C, 4, 0x80000000u, 1})},
      {"onChannelPermissionHintsEvent", [](const F&, const R& r) { r.onChannelPermissionHintsEvent(C, 9, 64, 64); },
       h("onChannelPermissionHintsEvent", {C, 9, 64, 64})},
      {"onChannelFileHttpTokenEvent",
       [](const F&, const R& r) { r.onChannelFileHttpTokenEvent(C, "tok", 3600, "channel_http_token::9::1"); },
       h("onChannelFileHttpTokenEvent", {C, "tok", 3600, "channel_http_token::9::1"})},
      {"onBanListFinishedEvent", [](const F&, const R& r) { r.onBanListCountEvent(C, 2, nullptr); },
       h("onBanListFinishedEvent", {C, 2, ""})},
      {"onHomebaseListEvent", [&](const F&, const R& r) { r.onHomebaseListEvent(C, homebases, 2, "rc"); },
       h("onHomebaseListEvent", {C, {{5, 1600000000}, {18446744073709551615ull, 0}}, "rc"})},
      {"onHomebaseListEvent (empty)", [](const F&, const R& r) { r.onHomebaseListEvent(C, nullptr, 3, "rc"); },
       h("onHomebaseListEvent", {C, json::array(), "rc"})},
      {"onEffectivePermissionsEvent",
       [&](const F&, const R& r) { r.onEffectivePermissionsEvent(C, 42, 7, permissions, 2, "rc"); },
       h("onEffectivePermissionsEvent", {C, 42, 7, {{192, 75}, {4294967295u, -1}}, "rc"})},
      {"onMediaDataEvent", [&](const F&, const R& r) { r.onSessionSubscriberCommandsEvent(command, &value, 3); },
       h("onVideoSessionMessage", {pointer(command), pointer(&value), 3})},
      {"onMediaBufferAllocateEvent", [](const F&, const R& r) { r.onAllocateMemoryEvent(4096); },
       h("onAllocateSharedBuffer", {4096})},
      {"onMediaBufferReleaseEvent", [&](const F&, const R& r) { r.onReleaseMemoryEvent(&value); },
       h("onReleaseSharedBuffer", {pointer(&value)})},
  };
  // A set, because several rows may lead to the same handler: the null and empty variants, and the
  // two membership slots. The size expected at the end is 119, which agrees with the slot test:
  // 130 slots less 10 empty ones are 120, and two of those share a handler.
  std::set<std::string> handlersSeen;
  for (const auto& row : rows) {
    // Without this the record would still hold the calls of earlier rows, and the comparison with
    // a single entry would fail from the second row on.
    events.clear();
    row.call(record.functions, record.rare);
    // Compares the whole record with a list of one, so a slot that reaches no handler, the wrong
    // one, or two of them fails just as a wrong argument does. The loop goes on after a mismatch
    // and the label tells which row it was.
    EXPECT_EQ(json(events.records()), json::array({row.expected})) << row.slot;
    // The name comes from the expectation, not from the record. That is enough, since the line
    // above has already reported any row where the two differ.
    handlersSeen.insert(row.expected["handler"].get<std::string>());
  }
  // Every handler but the two no slot leads to is reached; membership's two slots share one.
  EXPECT_EQ(handlersSeen.size(), 50u - 2u + 71u);
}

// Two kinds of slot that the table of rows does not cover: one that has to hold a call back, and
// one whose return value the library uses.
TEST_F(Callback_Table_Test, TheGuardedAndAnsweringSlots) {
  uint64_t value = 0;
  const auto* command = reinterpret_cast<const vl_session_subscriber_command_t*>(&value);
  // Without both pointers the media message is not passed on.
  record.rare.onSessionSubscriberCommandsEvent(nullptr, &value, 1);
  // Each pointer is null once while the other is good, so a guard that tests only one of them lets
  // one of the two calls through. Here the count says 1 although there is no data.
  record.rare.onSessionSubscriberCommandsEvent(command, nullptr, 1);
  // One check serves both calls. The tap is on, so a call that got past the forwarder would have
  // been recorded even with the gate closed.
  EXPECT_TRUE(events.records().empty());
  // The shared buffer comes back to the library as the sink answered it.
  int buffer = 0;
  // Only the address matters. An int is far smaller than the 64 bytes asked for below, so nothing
  // may write through the pointer.
  events.sharedBufferAnswer = &buffer;
  EXPECT_EQ(record.rare.onAllocateMemoryEvent(64), &buffer);
}

// The two slots that take JSON text hand on only objects of limited depth. Six documents are
// refused here, each for a reason of its own, and each must leave one error line and no call to
// the sink. The line gives the length in bytes and not the text.
TEST_F(Callback_Table_Test, DocumentsThatAreNoObjectsOrNestTooDeeplyAreDroppedWithTheirLength) {
  // Has to exist before the first call, since the test compares the complete list of lines logged
  // from here on.
  testing::Log_Capture log;
  // Valid JSON, but its top level is a list. It gets the same message as text that does not parse
  // at all, such as the cut-off document further down; the log does not tell the two apart.
  record.functions.onScreenshareSessionEvent(C, "start", "[1,2]");
  // Some parsers can be set to skip comments; this one must not. The text counts 26 bytes with its
  // spaces and the comment, and that is the number in the log line.
  record.functions.onScreenshareSessionEvent(C, "start", "{\"a\": /* no comments */ 1}");
  // A null document counts as empty text, as null texts do in the other slots: it is reported with
  // 0 bytes and is not turned into an empty object.
  record.functions.onMessageResponseEvent(nullptr, "rc");
  record.functions.onMessageResponseEvent("{\"a\":", "rc");
  // Deep enough that code which calls itself once per level could run out of stack. The refusal
  // therefore has to come from a limit on the depth, not from an attempt to build the whole
  // document first.
  const std::string deep = velmora_json_test::nestedObject(100000, false);
  // Nesting made with lists, asked for just beyond the limit of 64, so that a depth check which
  // counts objects alone or is far too generous does not pass. Its length is not written out below
  // but taken from the string.
  const std::string deepLists = velmora_json_test::nestedObject(65, true);
  record.functions.onScreenshareSessionEvent(C, "start", deep.c_str());
  record.functions.onMessageResponseEvent(deepLists.c_str(), "rc");
  EXPECT_TRUE(events.records().empty());
  // Compares the full list in the order of the calls, so an extra line fails too. The name in a
  // line can differ from the member that was called: onMessageResponseEvent reports as
  // onObjectStoreReplyEvent.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "error onScreenshareSessionEvent: JSON document of 5 bytes is no object and is dropped",
                             "error onScreenshareSessionEvent: JSON document of 26 bytes is no object and is dropped",
                             "error onObjectStoreReplyEvent: JSON document of 0 bytes is no object and is dropped",
                             "error onObjectStoreReplyEvent: JSON document of 5 bytes is no object and is dropped",
                             "error onScreenshareSessionEvent: JSON document of 600001 bytes nests deeper than 64 "
                             "levels and is dropped",
                             "error onObjectStoreReplyEvent: JSON document of " + std::to_string(deepLists.size()) +
                                 " bytes nests deeper than 64 levels and is dropped",
                         }));
}

// The library calls these slots through plain function pointers, and an exception must not unwind
// through its frames. The forwarder has to catch it and log it; if one escaped, it would end this
// test as a failure right at the call.
TEST_F(Callback_Table_Test, AFailingHandlerIsLoggedUnderItsSlotAndNeverReachesTheLibrary) {
  testing::Log_Capture log;
  // The next three settings go together. The gate is opened and the tap removed so that the calls
  // run through the real handlers as far as the sink, and only there does the throw happen. With
  // the gate closed the handlers would do nothing and no line would be logged.
  events.windowsGone = false;
  events.tapHandlers = false;
  events.sinkThrows = true;
  // Two slots, one after the other: the second line in the log shows that the forwarders still
  // work after a failure and that each failure carries the name of its own slot.
  record.functions.onServerShutdownEvent(C, "bye");
  record.functions.onConnectionStatusChangedEvent(C, 1, 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"error onServerShutdownEvent: sink failed",
                                                  "error onConnectStatusChangedEvent: sink failed"}));
}

// Tries to install again in two ways, through a second events object and through installCallbacks
// directly. Both must throw, and a call through the first record must still reach the first sink
// alone.
TEST_F(Callback_Table_Test, ASecondInstallationFailsAndTheFirstStaysInForce) {
  Recording_Events second;
  // Written as a try block and not as EXPECT_THROW because the message is checked as well. If
  // nothing is thrown, FAIL ends the test at once; an exception of another type is not caught here
  // and fails the test too.
  try {
    second.install([] { return true; }, {}, {}, {});
    FAIL() << "a second installation went through";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "already initialized");
  }
  CallbackRecord other;
  // The same object is given for both sinks. Which sinks are offered makes no difference; what
  // counts is that the process already has its installation.
  EXPECT_THROW(installCallbacks(other, second, second), std::logic_error);
  // The tap is still on from SetUp, so this one call has to appear in the first record. Together
  // with the empty second record it shows that the failed attempts redirected nothing, not even in
  // part.
  record.functions.onChannelPropertiesUpdatedEvent(C, 9);
  EXPECT_EQ(events.records().size(), 1u);
  EXPECT_TRUE(second.records().empty());
}

// Runs the frequent text, id and audio forwarders with allocations counted. The gate is still
// closed from SetUp, so the count covers the conversion of the arguments and the way to the gate,
// not the work of a handler behind it.
TEST_F(Callback_Table_Test, TextIdAndAudioForwardersAllocateNothing) {
  // Without a working counter the result would be 0 whatever the forwarders do, and the test would
  // pass without having checked anything; it is reported as skipped instead.
  if (!velmora_test::allocation_counting_available()) GTEST_SKIP() << "allocations cannot be counted in this build";
  // Recording a call builds JSON, which allocates. With the tap left on, the count would be that
  // of the test's own recording.
  events.tapHandlers = false;
  // 960 samples serve both shapes below: 480 frames of 2 channels and 960 frames of 1 channel.
  int16_t samples[960] = {};
  uint32_t speakers[2] = {};
  uint32_t mask = 0;
  int32_t edited = 0;
  const auto& f = record.functions;
  const auto& r = record.rare;
  // The buffers and the two table references are set up before the counted part, so only the calls
  // themselves are inside it.
  const int allocations = velmora_test::count_allocations([&] {
    // The long text is what makes this row tell something. Common std::string implementations keep
    // up to 15 or 22 characters without allocating, so a copy of "Ann" would go unnoticed, while a
    // copy of this message would be counted.
    f.onTextMessageEvent(C, 1, 2, 3, "Ann", "u=", "a text message that no small-string buffer holds");
    // The null message takes the path that turns it into empty text, which must not allocate
    // either.
    f.onClientMoveEvent(C, 4, 1, 2, 0, nullptr);
    f.onChannelPropertiesUpdatedEvent(C, 9);
    f.onTalkStatusChangedEvent(C, 1, 0, 4);
    f.onMixedPlaybackVoiceDataEvent(C, samples, 480, 2, speakers, &mask);
    f.onCapturedVoiceDataEvent(C, samples, 960, 1, &edited);
    f.onPlaybackVoiceDataEvent(C, 4, samples, 480, 2);
    r.onClientPokeEvent(C, 5, "Po", "p=", "a poke message longer than any small-string buffer");
    r.onClientSelfPropertyUpdatedEvent(C, 7, "0", "1");
  });
  // Exactly zero is asked for, over all nine calls together. A failure does not say which
  // forwarder allocated; to find it, take calls out of the counted part.
  EXPECT_EQ(allocations, 0);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
