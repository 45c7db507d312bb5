// The frame every function of the plain interface shares, one row per function of the public header: what it
// answers before the library exists (1801 with the WARNING and its id column, or the check that comes
// earlier), for a connection id that was never issued (1799), and for each bad argument; result locations stay
// untouched whenever a function refuses. A function of the header without a row fails the coverage check.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clientlib_fixture.h"

namespace com::velmora::client_test {
namespace {

// Result locations with values no function writes.
struct Results {
    char* text = reinterpret_cast<char*>(0x1234);
    uint64_t u64 = 0xDEADBEEF;
    int32_t i32 = -77;
    uint16_t u16 = 0xBEEF;
    uint64_t* u64s = reinterpret_cast<uint64_t*>(0x5678);
    uint16_t* u16s = reinterpret_cast<uint16_t*>(0x9abc);

    bool untouched() const {
        const Results fresh;
        return text == fresh.text && u64 == fresh.u64 && i32 == fresh.i32 && u16 == fresh.u16 && u64s == fresh.u64s &&
               u16s == fresh.u16s;
    }
};

using Call = std::function<uint32_t(uint64_t id, Results& r)>;

struct Bad_Argument {
    const char* what;
    Call call;
    uint32_t result;
    bool beforeInit = false;  // the check comes before the library check, so it holds without a library too
};

struct Frame_Row {
    const char* function;
    Call call;                     // valid arguments
    uint32_t beforeInit = 1801;    // 1801 comes with the WARNING; other values are earlier checks
    bool takesId = true;           // the WARNING's id column shows the id; an unknown id gives 1799
    std::vector<Bad_Argument> bad;
    bool warns = true;    // 1801 comes with the WARNING (some functions answer it silently)
    bool looksUp = true;  // the id names a connection that is looked up (1799 when unknown)
};

// Made once with the library up, used while it is down.
std::string g_identity;
std::string g_level7;

const uint16_t kClients[] = {7, 0};
const uint64_t kChannels[] = {3, 0};
const char* kMessages[] = {"m"};
const char* kPath[] = {"Lobby", ""};
const char* kFiles[] = {"/a.txt", nullptr};
const vl_vector_t kVector{1.0f, 2.0f, 3.0f};
const int16_t kSamples[4] = {};
const float kFloatSamples[4] = {};
int16_t g_fetched[4];
float g_float;
char** g_texts;
char** g_pair;
char*** g_devices;
std::vector<uint64_t> g_65Channels;
const int32_t kPerms[] = {1};
const uint32_t kPermIds[] = {1};

const std::vector<Frame_Row>& frameRows() {
    static const std::vector<Frame_Row> rows = {
        // Library, memory, versions.
        {"vl3client_initClientLib",
         [](uint64_t, Results&) { return vl3client_initClientLib(nullptr, nullptr, 0, nullptr, nullptr); }, 1538,
         false},
        {"vl3client_destroyClientLib", [](uint64_t, Results&) { return vl3client_destroyClientLib(); }, 0, false},
        {"freeMemory", [](uint64_t, Results&) { return freeMemory(nullptr); }, 0, false},
        {"vl3client_getClientLibVersion",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_getClientLibVersion(&r.text);
             EXPECT_STRNE(r.text, "");
             freeMemory(r.text);
             return e;
         },
         0, false},
        {"vl3client_getClientLibVersionNumber",
         [](uint64_t, Results& r) { return vl3client_getClientLibVersionNumber(&r.u64); }, 0, false},
        {"vl3client_postMessage", [](uint64_t, Results&) { return vl3client_postMessage("{}", "tag"); }, 1801, false,
         {{"null message", [](uint64_t, Results&) { return vl3client_postMessage(nullptr, "tag"); }, 1538, true}}},
        {"vl3client_chatLoginToken", [](uint64_t id, Results&) { return vl3client_chatLoginToken(id); }},
        {"vl3client_authenticationToken", [](uint64_t id, Results&) { return vl3client_authenticationToken(id); }},
        {"vl3client_homebaseSet", [](uint64_t id, Results&) { return vl3client_homebaseSet(id, 5, "rc"); }},
        {"vl3client_homebaseIsSet", [](uint64_t id, Results&) { return vl3client_homebaseIsSet(id, 5, "rc"); }},
        {"vl3client_homebaseDel", [](uint64_t id, Results&) { return vl3client_homebaseDel(id, 5, "rc"); }},
        {"vl3client_homebaseList", [](uint64_t id, Results&) { return vl3client_homebaseList(id, "rc"); }},
        {"vl3client_looseConnectionRequestVlchatLoginToken",
         [](uint64_t, Results&) {
             // The library's initialisation installed its HTTPS client: the request starts (and fails on its own
             // later, nothing listening at that loopback port).
             return vl3client_looseConnectionRequestVlchatLoginToken(nullptr, 0, g_identity.c_str(),
                                                                     "https://127.0.0.1:1/", 20, "u", 1, nullptr,
                                                                     [](const char*, int32_t, const char*, int32_t,
                                                                        void*) {});
         },
         0, false,
         {{"null identity",
           [](uint64_t, Results&) {
               return vl3client_looseConnectionRequestVlchatLoginToken(nullptr, 0, nullptr, "https://x", 9, "u", 1,
                                                                       nullptr, nullptr);
           },
           519, true}}},
        {"vl3client_sendCallToMatrixResult",
         [](uint64_t, Results&) { return vl3client_sendCallToMatrixResult(0, "{}", "abcde"); }, 1801, false,
         {{"null result", [](uint64_t, Results&) { return vl3client_sendCallToMatrixResult(0, nullptr, "a"); }, 1538},
          {"null request id", [](uint64_t, Results&) { return vl3client_sendCallToMatrixResult(0, "{}", nullptr); },
           1538}}},
        // Screen sharing (their argument checks come after the screen-share manager's presence, in their own
        // tests).
        {"vl3client_getScreenshareSupport", [](uint64_t, Results&) { return vl3client_getScreenshareSupport("rc"); },
         1801, false},
        {"vl3client_setOpenH264Support", [](uint64_t, Results&) { return vl3client_setOpenH264Support(1); }, 1801,
         false},
        {"vl3client_setOpenH264LibraryPath", [](uint64_t, Results&) { return vl3client_setOpenH264LibraryPath("/l"); },
         1801, false},
        {"vl3client_setStunHosts", [](uint64_t, Results&) { return vl3client_setStunHosts(""); }, 1801, false},
        {"vl3client_setFFmpegUserData", [](uint64_t, Results&) { return vl3client_setFFmpegUserData(""); }, 1801,
         false},
        {"vl3client_setAvailableSourcesWithScreenshotsOptions",
         [](uint64_t, Results&) { return vl3client_setAvailableSourcesWithScreenshotsOptions(1, 2, 3, 0, 4.0f); },
         1801, false},
        {"vl3client_setSubscribedScreenshotWhitelist",
         [](uint64_t, Results&) {
             return vl3client_setSubscribedScreenshotWhitelist(false, nullptr, 0, false, nullptr, 0);
         },
         1801, false},
        {"vl3client_subscribeAvailableSourcesWithScreenshots",
         [](uint64_t, Results&) { return vl3client_subscribeAvailableSourcesWithScreenshots(); }, 1801, false},
        {"vl3client_unsubscribeAvailableSourcesWithScreenshots",
         [](uint64_t, Results&) { return vl3client_unsubscribeAvailableSourcesWithScreenshots(); }, 1801, false},
        {"vl3client_handleMatrixEvent", [](uint64_t, Results&) { return vl3client_handleMatrixEvent(1, nullptr, 0); },
         1801, false},
        {"vl3client_sessionSubscriberCommand",
         [](uint64_t, Results&) {
             return vl3client_sessionSubscriberCommand(reinterpret_cast<const vl_session_subscriber_command_t*>(kClients));
         },
         1801, false},
        {"vl3client_addSessionSubscriber",
         [](uint64_t, Results& r) {
             auto* record = reinterpret_cast<vl_session_subscriber_command_t*>(&r);
             return vl3client_addSessionSubscriber(record, record);
         },
         1801, false},
        {"vl3client_removeSessionSubscriber",
         [](uint64_t, Results&) {
             return vl3client_removeSessionSubscriber(reinterpret_cast<const vl_session_subscriber_command_t*>(kClients));
         },
         1801, false},
        // Connections.
        {"vl3client_createServerConnectionHandler",
         [](uint64_t, Results& r) { return vl3client_createServerConnectionHandler(0, &r.u64); }, 1801, false},
        {"vl3client_destroyServerConnectionHandler",
         [](uint64_t id, Results&) { return vl3client_destroyServerConnectionHandler(id); }},
        {"vl3client_startConnection",
         [](uint64_t id, Results&) {
             return vl3client_startConnection(id, g_identity.c_str(), "127.0.0.1", 9987, "n", kPath, 0, "", "", "");
         },
         1801, true,
         {{"empty identity",
           [](uint64_t id, Results&) {
               return vl3client_startConnection(id, "", "127.0.0.1", 9987, "n", kPath, 0, "", "", "");
           },
           519},
          {"identity of level 7", [](uint64_t id, Results&) {
               return vl3client_startConnection(id, g_level7.c_str(), "127.0.0.1", 9987, "n", kPath, 0, "", "", "");
           }, 519}}},
        {"vl3client_startConnectionProvingAccount",
         [](uint64_t id, Results&) {
             return vl3client_startConnectionProvingAccount(id, g_identity.c_str(), "127.0.0.1", 9987, "n", kPath, 0,
                                                            "", "", "", nullptr);
         },
         1801, true,
         // The account identity is read only by a start the connection's state lets through (none here).
         {{"empty identity", [](uint64_t id, Results&) {
               return vl3client_startConnectionProvingAccount(id, "", "127.0.0.1", 9987, "n", kPath, 0, "", "", "",
                                                              "not an identity");
           }, 519}}},
        {"vl3client_startConnectionByChannelNames",
         [](uint64_t id, Results&) {
             return vl3client_startConnectionByChannelNames(id, g_identity.c_str(), "127.0.0.1", 9987, "n", kPath, "",
                                                            "");
         },
         1801, true,
         {{"unreadable identity", [](uint64_t id, Results&) {
               return vl3client_startConnectionByChannelNames(id, "5Vx", "127.0.0.1", 9987, "n", kPath, "", "");
           }, 519}}},
        {"vl3client_startConnectionByChannelId",
         [](uint64_t id, Results&) {
             return vl3client_startConnectionByChannelId(id, g_identity.c_str(), "127.0.0.1", 9987, "n", 1, "", "");
         },
         1801, true,
         {{"no identity", [](uint64_t id, Results&) {
               return vl3client_startConnectionByChannelId(id, nullptr, "127.0.0.1", 9987, "n", 1, "", "");
           }, 519}}},
        // Identities.
        {"vl3client_createIdentity", [](uint64_t, Results& r) { return vl3client_createIdentity(&r.text); }, 1801,
         false},
        {"vl3client_improveIdentity",
         [](uint64_t, Results& r) { return vl3client_improveIdentity(g_identity.c_str(), 8, &r.text); }, 1801, false,
         {{"unreadable identity", [](uint64_t, Results& r) { return vl3client_improveIdentity("x", 8, &r.text); },
           519}}},
        {"vl3client_abortImproveIdentity", [](uint64_t, Results&) { return vl3client_abortImproveIdentity(); }, 1801,
         false},
        {"vl3client_getIdentityQuality",
         [](uint64_t, Results& r) { return vl3client_getIdentityQuality(g_identity.c_str(), &r.i32); }, 1801, false,
         {{"empty identity", [](uint64_t, Results& r) { return vl3client_getIdentityQuality("", &r.i32); }, 519}}},
        {"vl3client_identityToUniqueIdentifier",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_identityToUniqueIdentifier(g_identity.c_str(), &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false,
         {{"unreadable identity",
           [](uint64_t, Results& r) { return vl3client_identityToUniqueIdentifier("1V!!", &r.text); }, 519, true}}},
        {"vl3client_uniqueIdentifierToLetters",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_uniqueIdentifierToLetters("2jmj7l5rSw0yVb/vlWAYkK/YBwk=", &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false,
         {{"16 bytes", [](uint64_t, Results& r) {
               return vl3client_uniqueIdentifierToLetters("AAAAAAAAAAAAAAAAAAAAAA==", &r.text);
           }, 1540, true}}},
        // Connection and client requests.
        {"vl3client_clientMove", [](uint64_t id, Results&) { return vl3client_clientMove(id, kClients, 1, "", "rc"); },
         1801, true,
         {{"reserved return code",
           [](uint64_t id, Results&) { return vl3client_clientMove(id, kClients, 1, "", "__x"); }, 1538}}},
        {"vl3client_stopConnection", [](uint64_t id, Results&) { return vl3client_stopConnection(id, "bye"); }},
        {"vl3client_clientGetVariables",
         [](uint64_t id, Results&) { return vl3client_clientGetVariables(id, 5, nullptr); }, 1801, true,
         {{"reserved return code", [](uint64_t id, Results&) { return vl3client_clientGetVariables(id, 5, "__x"); },
           1538}}},
        {"vl3client_clientKickFromChannel",
         [](uint64_t id, Results&) { return vl3client_clientKickFromChannel(id, kClients, "r", nullptr); }},
        {"vl3client_clientKickFromServer",
         [](uint64_t id, Results&) { return vl3client_clientKickFromServer(id, kClients, "r", nullptr); }},
        {"vl3client_clientMute", [](uint64_t id, Results&) { return vl3client_clientMute(id, kClients, nullptr); },
         1801, true,
         {{"reserved return code", [](uint64_t id, Results&) { return vl3client_clientMute(id, kClients, "__x"); },
           1538}}},
        {"vl3client_clientUnmute", [](uint64_t id, Results&) { return vl3client_clientUnmute(id, kClients, nullptr); },
         1801, true,
         {{"reserved return code", [](uint64_t id, Results&) { return vl3client_clientUnmute(id, kClients, "__x"); },
           1538}}},
        {"vl3client_setWhisperList",
         [](uint64_t id, Results&) { return vl3client_setWhisperList(id, 7, kChannels, kClients, nullptr); }, 1801,
         true,
         {{"65 channels for the own list", [](uint64_t id, Results&) {
               return vl3client_setWhisperList(id, 0, g_65Channels.data(), nullptr, nullptr);
           }, 1541}}},
        {"vl3client_setWhisperListCounted",
         [](uint64_t id, Results&) {
             return vl3client_setWhisperListCounted(id, 7, kChannels, 1, kClients, 1, nullptr);
         },
         1801, true,
         {{"negative count", [](uint64_t id, Results&) {
               return vl3client_setWhisperListCounted(id, 7, kChannels, 1, kClients, -1, nullptr);
           }, 1541}}},
        {"vl3client_requestConnectionInfo",
         [](uint64_t id, Results&) { return vl3client_requestConnectionInfo(id, 7, nullptr); }},
        {"vl3client_clientPoke", [](uint64_t id, Results&) { return vl3client_clientPoke(id, 7, "hi", nullptr); },
         1801, true,
         {{"reserved return code", [](uint64_t id, Results&) { return vl3client_clientPoke(id, 7, "hi", "__x"); },
           1538}}},
        {"vl3client_clientEditDescription",
         [](uint64_t id, Results&) { return vl3client_clientEditDescription(id, 7, "d", nullptr); }},
        {"vl3client_clientEditIsTalker",
         [](uint64_t id, Results&) { return vl3client_clientEditIsTalker(id, 7, 1, nullptr); }},
        {"vl3client_clientUpdateTalkRequest",
         [](uint64_t id, Results&) { return vl3client_clientUpdateTalkRequest(id, 1, "m", nullptr); }},
        // Text and chat requests.
        {"vl3client_sendTextMessageToClient",
         [](uint64_t id, Results&) { return vl3client_sendTextMessageToClient(id, "m", 7, nullptr); }, 1801, true,
         {{"empty message",
           [](uint64_t id, Results&) { return vl3client_sendTextMessageToClient(id, "", 7, nullptr); }, 1541, true}}},
        {"vl3client_sendTextMessageToChannel",
         [](uint64_t id, Results&) { return vl3client_sendTextMessageToChannel(id, "m", 0, nullptr); }, 1801, true,
         {{"empty message",
           [](uint64_t id, Results&) { return vl3client_sendTextMessageToChannel(id, "", 0, nullptr); }, 1541,
           true}}},
        {"vl3client_sendTextMessageToServer",
         [](uint64_t id, Results&) { return vl3client_sendTextMessageToServer(id, "m", nullptr); }, 1801, true,
         {{"empty message", [](uint64_t id, Results&) { return vl3client_sendTextMessageToServer(id, "", nullptr); },
           1541, true}}},
        {"vl3client_deleteTextMessage",
         [](uint64_t id, Results&) { return vl3client_deleteTextMessage(id, "r", kMessages, 1, nullptr); }, 1801, true,
         {{"null room", [](uint64_t id, Results&) { return vl3client_deleteTextMessage(id, nullptr, kMessages, 1, nullptr); },
           1538, true},
          {"null list", [](uint64_t id, Results&) { return vl3client_deleteTextMessage(id, "r", nullptr, 1, nullptr); },
           1538, true},
          {"empty room", [](uint64_t id, Results&) { return vl3client_deleteTextMessage(id, "", kMessages, 1, nullptr); },
           1541, true}}},
        {"vl3client_requestChat", [](uint64_t id, Results&) { return vl3client_requestChat(id, "private", 7, nullptr); },
         1801, true,
         {{"another letter case",
           [](uint64_t id, Results&) { return vl3client_requestChat(id, "Private", 7, nullptr); }, 1538, true},
          {"no type", [](uint64_t id, Results&) { return vl3client_requestChat(id, nullptr, 7, nullptr); }, 1538,
           true}}},
        {"vl3client_clientChatClosed",
         [](uint64_t id, Results&) { return vl3client_clientChatClosed(id, "uid", 7, nullptr); }},
        {"vl3client_clientChatComposing",
         [](uint64_t id, Results&) { return vl3client_clientChatComposing(id, 7, nullptr); }},
        {"vl3client_pluginCmd",
         [](uint64_t id, Results&) { return vl3client_pluginCmd(id, "p", "d", kClients, 1, nullptr); }},
        // Channel requests and subscriptions.
        {"vl3client_channelDelete", [](uint64_t id, Results&) { return vl3client_channelDelete(id, 3, 0, nullptr); }},
        {"vl3client_channelMove", [](uint64_t id, Results&) { return vl3client_channelMove(id, 3, 0, 0, nullptr); }},
        {"vl3client_channelGetDescription",
         [](uint64_t id, Results&) { return vl3client_channelGetDescription(id, 3, nullptr); }},
        {"vl3client_channelSubscribe",
         [](uint64_t id, Results&) { return vl3client_channelSubscribe(id, kChannels, nullptr); }, 1801, true,
         {{"null list", [](uint64_t id, Results&) { return vl3client_channelSubscribe(id, nullptr, nullptr); }, 1538,
           true}}},
        {"vl3client_channelSubscribeAll",
         [](uint64_t id, Results&) { return vl3client_channelSubscribeAll(id, nullptr); }},
        {"vl3client_channelUnsubscribe",
         [](uint64_t id, Results&) { return vl3client_channelUnsubscribe(id, kChannels, nullptr); }, 1801, true,
         {{"null list", [](uint64_t id, Results&) { return vl3client_channelUnsubscribe(id, nullptr, nullptr); },
           1538, true}}},
        {"vl3client_channelUnsubscribeAll",
         [](uint64_t id, Results&) { return vl3client_channelUnsubscribeAll(id, nullptr); }},
        // Connection status and lists.
        {"vl3client_getOwnClientID", [](uint64_t id, Results& r) { return vl3client_getOwnClientID(id, &r.u16); }},
        {"vl3client_getConnectionStatus",
         [](uint64_t id, Results& r) { return vl3client_getConnectionStatus(id, &r.i32); }},
        {"vl3client_getServerConnectionHandlerList",
         [](uint64_t, Results& r) { return vl3client_getServerConnectionHandlerList(&r.u64s); }, 1801, false},
        {"vl3client_getClientList", [](uint64_t id, Results& r) { return vl3client_getClientList(id, &r.u16s); }},
        {"vl3client_getChannelList", [](uint64_t id, Results& r) { return vl3client_getChannelList(id, &r.u64s); }},
        {"vl3client_getChannelClientList",
         [](uint64_t id, Results& r) { return vl3client_getChannelClientList(id, 1, &r.u16s); }},
        {"vl3client_getChannelOfClient",
         [](uint64_t id, Results& r) { return vl3client_getChannelOfClient(id, 5, &r.u64); }},
        {"vl3client_getParentChannelOfChannel",
         [](uint64_t id, Results& r) { return vl3client_getParentChannelOfChannel(id, 1, &r.u64); }},
        {"vl3client_getChannelIDFromChannelNames",
         [](uint64_t id, Results& r) { return vl3client_getChannelIDFromChannelNames(id, kPath, &r.u64); }},
        {"vl3client_getChannelEmptySecs",
         [](uint64_t id, Results& r) { return vl3client_getChannelEmptySecs(id, 1, &r.i32); }},
        // Properties, edits, links, requests.
        {"vl3client_getServerVariableAsInt",
         [](uint64_t id, Results& r) { return vl3client_getServerVariableAsInt(id, 1, &r.i32); }},
        {"vl3client_getServerVariableAsUInt64",
         [](uint64_t id, Results& r) { return vl3client_getServerVariableAsUInt64(id, 1, &r.u64); }},
        {"vl3client_getServerVariableAsString",
         [](uint64_t id, Results& r) { return vl3client_getServerVariableAsString(id, 1, &r.text); }},
        {"vl3client_getChannelVariableAsInt",
         [](uint64_t id, Results& r) { return vl3client_getChannelVariableAsInt(id, 1, 0, &r.i32); }},
        {"vl3client_getChannelVariableAsUInt64",
         [](uint64_t id, Results& r) { return vl3client_getChannelVariableAsUInt64(id, 1, 0, &r.u64); }},
        {"vl3client_getChannelVariableAsString",
         [](uint64_t id, Results& r) { return vl3client_getChannelVariableAsString(id, 1, 0, &r.text); }},
        {"vl3client_getClientVariableAsInt",
         [](uint64_t id, Results& r) { return vl3client_getClientVariableAsInt(id, 5, 1, &r.i32); }},
        {"vl3client_getClientVariableAsUInt64",
         [](uint64_t id, Results& r) { return vl3client_getClientVariableAsUInt64(id, 5, 1, &r.u64); }},
        {"vl3client_getClientVariableAsString",
         [](uint64_t id, Results& r) { return vl3client_getClientVariableAsString(id, 5, 1, &r.text); }, 1801, true,
         {{"client 0", [](uint64_t id, Results& r) { return vl3client_getClientVariableAsString(id, 0, 1, &r.text); },
           512}}},
        {"vl3client_getClientSelfVariableAsInt",
         [](uint64_t id, Results& r) { return vl3client_getClientSelfVariableAsInt(id, 5, &r.i32); }},
        {"vl3client_getClientSelfVariableAsString",
         [](uint64_t id, Results& r) { return vl3client_getClientSelfVariableAsString(id, 1, &r.text); }},
        {"vl3client_getConnectionVariableAsUInt64",
         [](uint64_t id, Results& r) { return vl3client_getConnectionVariableAsUInt64(id, 7, 9, &r.u64); }},
        {"vl3client_getConnectionVariableAsDouble",
         [](uint64_t id, Results& r) {
             double value = 0.5;
             const uint32_t e = vl3client_getConnectionVariableAsDouble(id, 7, 1, &value);
             if (value != 0.5) r.u64 = 0;  // any write shows as a touched result
             return e;
         }},
        {"vl3client_getConnectionVariableAsString",
         [](uint64_t id, Results& r) { return vl3client_getConnectionVariableAsString(id, 7, 4, &r.text); }},
        {"vl3client_getServerConnectionVariableAsUInt64",
         [](uint64_t id, Results& r) { return vl3client_getServerConnectionVariableAsUInt64(id, 9, &r.u64); }},
        {"vl3client_getServerConnectionVariableAsDouble",
         [](uint64_t id, Results& r) {
             float value = 0.5f;
             const uint32_t e = vl3client_getServerConnectionVariableAsDouble(id, 9, &value);
             if (value != 0.5f) r.u64 = 0;
             return e;
         }},
        {"vl3client_cleanUpConnectionInfo", [](uint64_t id, Results&) { return vl3client_cleanUpConnectionInfo(id, 7); }},
        {"vl3client_getServerProtocolVersion",
         [](uint64_t id, Results& r) { return vl3client_getServerProtocolVersion(id, &r.i32); }, 1801, true, {},
         false},
        {"vl3client_getDecoderStatistic",
         [](uint64_t id, Results& r) { return vl3client_getDecoderStatistic(id, 7, "requested_drops", &r.i32); }, 1801,
         true, {{"no name", [](uint64_t id, Results& r) { return vl3client_getDecoderStatistic(id, 7, nullptr, &r.i32); },
                 1538}},
         true, false},
        {"vl3client_getClientPropertyFlag",
         [](uint64_t, Results& r) { return vl3client_getClientPropertyFlag("client_nickname", &r.u64); }, 1801, false},
        {"vl3client_getChannelPropertyFlag",
         [](uint64_t, Results& r) { return vl3client_getChannelPropertyFlag("channel_name", &r.u64); }, 1801, false},
        {"vl3client_getServerPropertyFlag",
         [](uint64_t, Results& r) { return vl3client_getServerPropertyFlag("virtualserver_name", &r.u64); }, 1801,
         false},
        {"vl3client_getConnectionPropertyFlag",
         [](uint64_t, Results& r) { return vl3client_getConnectionPropertyFlag("connection_ping", &r.u64); }, 1801,
         false},
        {"vl3client_getClientPropertyName",
         [](uint64_t, Results& r) { return vl3client_getClientPropertyName(1, &r.text); }, 1801, false},
        {"vl3client_getChannelPropertyName",
         [](uint64_t, Results& r) { return vl3client_getChannelPropertyName(1, &r.text); }, 1801, false},
        {"vl3client_getServerPropertyName",
         [](uint64_t, Results& r) { return vl3client_getServerPropertyName(1, &r.text); }, 1801, false},
        {"vl3client_getConnectionPropertyName",
         [](uint64_t, Results& r) { return vl3client_getConnectionPropertyName(1, &r.text); }, 1801, false},
        {"vl3client_unescapeCommandValue",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_unescapeCommandValue("a\\sb", &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false,
         {{"null text", [](uint64_t, Results& r) { return vl3client_unescapeCommandValue(nullptr, &r.text); }, 1538,
           true}}},
        {"vl3client_setHiddenFunctions",
         [](uint64_t, Results&) {
             const ClientUIFunctionsHidden hidden{};
             return vl3client_setHiddenFunctions(&hidden);
         },
         1801, false,
         {{"null table", [](uint64_t, Results&) { return vl3client_setHiddenFunctions(nullptr); }, 1538}}},
        {"vl3client_setServerVariableAsInt",
         [](uint64_t id, Results&) { return vl3client_setServerVariableAsInt(id, 1, 5, 10); }, 1801, true,
         {{"not editable", [](uint64_t id, Results&) { return vl3client_setServerVariableAsInt(id, 1, 12, 1); }, 1538}}},
        {"vl3client_setServerVariableAsUInt64",
         [](uint64_t id, Results&) { return vl3client_setServerVariableAsUInt64(id, 1, 5, 10); }},
        {"vl3client_setServerVariableAsDouble",
         [](uint64_t id, Results&) { return vl3client_setServerVariableAsDouble(id, 1, 38, -10.0); }, 1801, true,
         {{"not editable as a double",
           [](uint64_t id, Results&) { return vl3client_setServerVariableAsDouble(id, 1, 95, 1.0); }, 1538}}},
        {"vl3client_setServerVariableAsString",
         [](uint64_t id, Results&) { return vl3client_setServerVariableAsString(id, 1, 1, "n"); }, 1801, true,
         {{"null text", [](uint64_t id, Results&) { return vl3client_setServerVariableAsString(id, 1, 1, nullptr); },
           1538}}},
        {"vl3client_flushServerUpdates",
         [](uint64_t id, Results&) { return vl3client_flushServerUpdates(id, 1, nullptr); }},
        {"vl3client_setChannelVariableAsInt",
         [](uint64_t id, Results&) { return vl3client_setChannelVariableAsInt(id, 1, 6, 10); }},
        {"vl3client_setChannelVariableAsUInt64",
         [](uint64_t id, Results&) { return vl3client_setChannelVariableAsUInt64(id, 1, 8, 2); }},
        {"vl3client_setChannelVariableAsString",
         [](uint64_t id, Results&) { return vl3client_setChannelVariableAsString(id, 1, 0, "n"); }},
        {"vl3client_flushChannelUpdates",
         [](uint64_t id, Results&) { return vl3client_flushChannelUpdates(id, 1, nullptr); }},
        {"vl3client_flushChannelCreation",
         [](uint64_t id, Results&) { return vl3client_flushChannelCreation(id, 0, nullptr); }},
        {"vl3client_setClientSelfVariableAsInt",
         [](uint64_t id, Results&) { return vl3client_setClientSelfVariableAsInt(id, 38, 1); }, 1801, true,
         {{"not editable", [](uint64_t id, Results&) { return vl3client_setClientSelfVariableAsInt(id, 0, 1); }, 1538}}},
        {"vl3client_setClientSelfVariableAsString",
         [](uint64_t id, Results&) { return vl3client_setClientSelfVariableAsString(id, 1, "me"); }},
        {"vl3client_flushClientSelfUpdates",
         [](uint64_t id, Results&) { return vl3client_flushClientSelfUpdates(id, nullptr); }},
        {"vl3client_bbcodeToHtml",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_bbcodeToHtml("[b]x[/b]", &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false, {{"null text", [](uint64_t, Results& r) { return vl3client_bbcodeToHtml(nullptr, &r.text); }, 1538, true}}},
        {"vl3client_bbcodeToHtmlExtended",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_bbcodeToHtmlExtended("[b]x[/b]", &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false},
        {"vl3client_bbcodeToHtmlFiltered",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_bbcodeToHtmlFiltered("[b]x[/b]", 0x7F, vl3client_linkTagFilter, nullptr,
                                                               nullptr, nullptr, &r.text);
             freeMemory(r.text);
             return e;
         },
         0, false},
        {"vl3client_messageAdd", [](uint64_t id, Results&) { return vl3client_messageAdd(id, "u=", "s", "m", nullptr); },
         1801, true,
         {{"no subject", [](uint64_t id, Results&) { return vl3client_messageAdd(id, "u=", nullptr, "m", nullptr); },
           1538}}},
        {"vl3client_messageDel", [](uint64_t id, Results&) { return vl3client_messageDel(id, 1, nullptr); }},
        {"vl3client_messageGet", [](uint64_t id, Results&) { return vl3client_messageGet(id, 1, nullptr); }},
        {"vl3client_messageList", [](uint64_t id, Results&) { return vl3client_messageList(id, nullptr); }},
        {"vl3client_messageUpdateFlag",
         [](uint64_t id, Results&) { return vl3client_messageUpdateFlag(id, 1, 1, nullptr); }},
        {"vl3client_integrationAdd",
         [](uint64_t id, Results&) { return vl3client_integrationAdd(id, 1, "i", 1, "u", 1, nullptr); }, 1801, true,
         {{"negative type", [](uint64_t id, Results&) { return vl3client_integrationAdd(id, -1, "i", 1, "u", 1, nullptr); },
           1538, true},
          {"negative id length",
           [](uint64_t id, Results&) { return vl3client_integrationAdd(id, 1, "i", -1, "u", 1, nullptr); }, 1538, true}}},
        {"vl3client_integrationDel", [](uint64_t id, Results&) { return vl3client_integrationDel(id, "i", 1, nullptr); },
         1801, true,
         {{"negative length", [](uint64_t id, Results&) { return vl3client_integrationDel(id, "i", -2, nullptr); },
           1538}}},
        {"vl3client_integrationList", [](uint64_t id, Results&) { return vl3client_integrationList(id, nullptr); }},
        {"vl3client_integrationActionAdd",
         [](uint64_t id, Results&) { return vl3client_integrationActionAdd(id, "i", 1, 2, "v", 3, nullptr); }},
        {"vl3client_integrationActionDel",
         [](uint64_t id, Results&) { return vl3client_integrationActionDel(id, 1, nullptr); }},
        {"vl3client_integrationActionList",
         [](uint64_t id, Results&) { return vl3client_integrationActionList(id, nullptr); }},
        {"vl3client_getChannelFileHttpToken",
         [](uint64_t id, Results&) { return vl3client_getChannelFileHttpToken(id, 0, 1, nullptr, nullptr); }, 1801, true,
         {{"kind 5", [](uint64_t id, Results&) { return vl3client_getChannelFileHttpToken(id, 5, 1, nullptr, nullptr); },
           768}}},
        {"vl3client_serverGetVariables", [](uint64_t id, Results&) { return vl3client_serverGetVariables(id, nullptr); }},
        {"vl3client_serverRequestConnectionInfo",
         [](uint64_t id, Results&) { return vl3client_serverRequestConnectionInfo(id, nullptr); }},
        {"vl3client_updateMyIdentityId", [](uint64_t id, Results&) { return vl3client_updateMyIdentityId(id, ""); }},
        {"vl3client_updateMyIdentityData",
         [](uint64_t id, Results&) { return vl3client_updateMyIdentityData(id, "c", 1, nullptr, 0, nullptr, 0, 0); },
         1801, true,
         {{"negative avatar length", [](uint64_t id, Results&) {
               return vl3client_updateMyIdentityData(id, "c", 1, nullptr, 0, "a", -1, 0);
           }, 1538}}},
        {"vl3client_clientGetIds", [](uint64_t id, Results&) { return vl3client_clientGetIds(id, "u=", nullptr); }},
        {"vl3client_clientGetDbIdFromUid",
         [](uint64_t id, Results&) { return vl3client_clientGetDbIdFromUid(id, "u=", nullptr); }},
        {"vl3client_clientGetNameFromUid",
         [](uint64_t id, Results&) { return vl3client_clientGetNameFromUid(id, "u=", nullptr); }},
        {"vl3client_clientGetNameFromDbId",
         [](uint64_t id, Results&) { return vl3client_clientGetNameFromDbId(id, 1, nullptr); }},
        {"vl3client_clientGetUidFromClid",
         [](uint64_t id, Results&) { return vl3client_clientGetUidFromClid(id, 7, nullptr); }},
        {"vl3client_clientDbList", [](uint64_t id, Results&) { return vl3client_clientDbList(id, 0, 0, nullptr); }},
        {"vl3client_clientDbDelete", [](uint64_t id, Results&) { return vl3client_clientDbDelete(id, 1, nullptr); }},
        {"vl3client_clientDbFind", [](uint64_t id, Results&) { return vl3client_clientDbFind(id, "p", 0, nullptr); }},
        {"vl3client_clientAvatarDeleted",
         [](uint64_t id, Results&) { return vl3client_clientAvatarDeleted(id, kMessages, 1, nullptr); }, 1801, true,
         {{"null list", [](uint64_t id, Results&) { return vl3client_clientAvatarDeleted(id, nullptr, 1, nullptr); },
           1538}}},
        {"vl3client_serverTempPasswordAdd",
         [](uint64_t id, Results&) { return vl3client_serverTempPasswordAdd(id, "p", "d", 60, 1, "", nullptr); }},
        {"vl3client_serverTempPasswordDel",
         [](uint64_t id, Results&) { return vl3client_serverTempPasswordDel(id, "p", nullptr); }},
        {"vl3client_serverTempPasswordList",
         [](uint64_t id, Results&) { return vl3client_serverTempPasswordList(id, nullptr); }},
        {"vl3client_logView", [](uint64_t id, Results&) { return vl3client_logView(id, 10, 0, 0, 0, nullptr); }},
        {"vl3client_sendRawCommand",
         [](uint64_t id, Results&) { return vl3client_sendRawCommand(id, "clientpoke clid=7 msg=hi", nullptr); }, 1801,
         true,
         {{"word not allowed", [](uint64_t id, Results&) { return vl3client_sendRawCommand(id, "clientupdate", nullptr); },
           256},
          {"own return code",
           [](uint64_t id, Results&) { return vl3client_sendRawCommand(id, "clientpoke clid=7 return_code=x", nullptr); },
           1538}}},
        {"vl3client_s3ftGetPresignedUrls",
         [](uint64_t id, Results&) {
             return vl3client_s3ftGetPresignedUrls(id, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
         },
         1801, true,
         {{"null keys with a count", [](uint64_t id, Results&) {
               return vl3client_s3ftGetPresignedUrls(id, 1, nullptr, nullptr, nullptr, nullptr, 1, nullptr);
           }, 1538}}},
        {"vl3client_s3ftGetUploadUrl",
         [](uint64_t id, Results&) { return vl3client_s3ftGetUploadUrl(id, 1, "", "k", 5, nullptr); }},
        {"vl3client_s3ftGetDownloadUrl",
         [](uint64_t id, Results&) { return vl3client_s3ftGetDownloadUrl(id, 1, "", "k", nullptr); }},
        {"vl3client_s3ftDeleteFile",
         [](uint64_t id, Results&) { return vl3client_s3ftDeleteFile(id, 1, "", "k", nullptr); }},
        {"vl3client_s3ftRenameFile",
         [](uint64_t id, Results&) { return vl3client_s3ftRenameFile(id, 1, "", "k", "l", nullptr); }},
        {"vl3client_s3ftListFiles", [](uint64_t id, Results&) { return vl3client_s3ftListFiles(id, 1, "", nullptr); }},
        {"vl3client_s3ftUploadDone", [](uint64_t id, Results&) { return vl3client_s3ftUploadDone(id, 1, nullptr); }},
        {"vl3client_verifyServerPassword",
         [](uint64_t id, Results&) { return vl3client_verifyServerPassword(id, "p", nullptr); }},
        {"vl3client_verifyChannelPassword",
         [](uint64_t id, Results&) { return vl3client_verifyChannelPassword(id, 1, "p", nullptr); }},
        {"vl3client_banClient", [](uint64_t id, Results&) { return vl3client_banClient(id, 7, 0, nullptr, nullptr); }},
        {"vl3client_banClientByDbId",
         [](uint64_t id, Results&) { return vl3client_banClientByDbId(id, 1, 0, nullptr, nullptr); }},
        {"vl3client_banClientByUid",
         [](uint64_t id, Results&) { return vl3client_banClientByUid(id, "u=", 0, nullptr, nullptr); }},
        {"vl3client_banAdd",
         [](uint64_t id, Results&) { return vl3client_banAdd(id, "1.2.3.4", nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"vl3client_banDel", [](uint64_t id, Results&) { return vl3client_banDel(id, 1, nullptr); }},
        {"vl3client_banDelAll", [](uint64_t id, Results&) { return vl3client_banDelAll(id, nullptr); }},
        {"vl3client_banList", [](uint64_t id, Results&) { return vl3client_banList(id, 0, 0, nullptr); }},
        {"vl3client_complainAdd", [](uint64_t id, Results&) { return vl3client_complainAdd(id, 1, "m", nullptr); }},
        {"vl3client_complainDel", [](uint64_t id, Results&) { return vl3client_complainDel(id, 1, 2, nullptr); }},
        {"vl3client_complainDelAll", [](uint64_t id, Results&) { return vl3client_complainDelAll(id, 1, nullptr); }},
        {"vl3client_complainList", [](uint64_t id, Results&) { return vl3client_complainList(id, 1, nullptr); }},
        {"vl3client_clientSetServerQueryLogin",
         [](uint64_t id, Results&) { return vl3client_clientSetServerQueryLogin(id, 1, "n", "p", nullptr); }},
        {"vl3client_serverGroupList", [](uint64_t id, Results&) { return vl3client_serverGroupList(id, nullptr); }},
        {"vl3client_serverGroupCopy",
         [](uint64_t id, Results&) { return vl3client_serverGroupCopy(id, "g", 1, 2, 3, nullptr); }},
        {"vl3client_serverGroupAdd", [](uint64_t id, Results&) { return vl3client_serverGroupAdd(id, "g", 1, nullptr); }},
        {"vl3client_serverGroupDel", [](uint64_t id, Results&) { return vl3client_serverGroupDel(id, 2, 0, nullptr); }},
        {"vl3client_serverGroupAddClient",
         [](uint64_t id, Results&) { return vl3client_serverGroupAddClient(id, 2, 3, nullptr); }},
        {"vl3client_serverGroupDelClient",
         [](uint64_t id, Results&) { return vl3client_serverGroupDelClient(id, 2, 3, nullptr); }},
        {"vl3client_serverGroupsByClientId",
         [](uint64_t id, Results&) { return vl3client_serverGroupsByClientId(id, 3, nullptr); }},
        {"vl3client_serverGroupAddPerm",
         [](uint64_t id, Results&) {
             return vl3client_serverGroupAddPerm(id, 2, 0, kPerms, kPerms, kPerms, kPerms, 1, nullptr);
         },
         1801, true,
         {{"null skip flags", [](uint64_t id, Results&) {
               return vl3client_serverGroupAddPerm(id, 2, 0, kPerms, kPerms, kPerms, nullptr, 1, nullptr);
           }, 1538}}},
        {"vl3client_serverGroupDelPerm",
         [](uint64_t id, Results&) { return vl3client_serverGroupDelPerm(id, 2, 0, kPerms, 1, nullptr); }},
        {"vl3client_serverGroupPermList",
         [](uint64_t id, Results&) { return vl3client_serverGroupPermList(id, 2, nullptr); }},
        {"vl3client_serverGroupClientList",
         [](uint64_t id, Results&) { return vl3client_serverGroupClientList(id, 2, 1, nullptr); }},
        {"vl3client_serverGroupRename",
         [](uint64_t id, Results&) { return vl3client_serverGroupRename(id, 2, "g", nullptr); }},
        {"vl3client_channelGroupList", [](uint64_t id, Results&) { return vl3client_channelGroupList(id, nullptr); }},
        {"vl3client_channelGroupCopy",
         [](uint64_t id, Results&) { return vl3client_channelGroupCopy(id, "g", 1, 2, 3, nullptr); }},
        {"vl3client_channelGroupAdd",
         [](uint64_t id, Results&) { return vl3client_channelGroupAdd(id, "g", 1, nullptr); }},
        {"vl3client_channelGroupDel",
         [](uint64_t id, Results&) { return vl3client_channelGroupDel(id, 2, 0, nullptr); }},
        {"vl3client_channelGroupAddPerm",
         [](uint64_t id, Results&) { return vl3client_channelGroupAddPerm(id, 2, 0, kPerms, kPerms, 1, nullptr); }},
        {"vl3client_channelGroupDelPerm",
         [](uint64_t id, Results&) { return vl3client_channelGroupDelPerm(id, 2, 0, kPerms, 1, nullptr); }},
        {"vl3client_channelGroupPermList",
         [](uint64_t id, Results&) { return vl3client_channelGroupPermList(id, 2, nullptr); }},
        {"vl3client_setClientChannelGroup",
         [](uint64_t id, Results&) { return vl3client_setClientChannelGroup(id, kChannels, kChannels, kChannels, 1, nullptr); }},
        {"vl3client_channelGroupRename",
         [](uint64_t id, Results&) { return vl3client_channelGroupRename(id, 2, "g", nullptr); }},
        {"vl3client_channelGroupClientList",
         [](uint64_t id, Results&) { return vl3client_channelGroupClientList(id, 1, 2, 3, nullptr); }},
        {"vl3client_channelAddPerm",
         [](uint64_t id, Results&) { return vl3client_channelAddPerm(id, 1, kPerms, kPerms, 1, nullptr); }},
        {"vl3client_channelDelPerm",
         [](uint64_t id, Results&) { return vl3client_channelDelPerm(id, 1, kPerms, 1, nullptr); }},
        {"vl3client_channelPermList", [](uint64_t id, Results&) { return vl3client_channelPermList(id, 1, nullptr); }},
        {"vl3client_clientAddPerm",
         [](uint64_t id, Results&) { return vl3client_clientAddPerm(id, 1, kPerms, kPerms, kPerms, 1, nullptr); }},
        {"vl3client_clientDelPerm",
         [](uint64_t id, Results&) { return vl3client_clientDelPerm(id, 1, kPerms, 1, nullptr); }},
        {"vl3client_clientPermList", [](uint64_t id, Results&) { return vl3client_clientPermList(id, 1, nullptr); }},
        {"vl3client_channelClientAddPerm",
         [](uint64_t id, Results&) { return vl3client_channelClientAddPerm(id, 1, 2, kPerms, kPerms, 1, nullptr); }},
        {"vl3client_channelClientDelPerm",
         [](uint64_t id, Results&) { return vl3client_channelClientDelPerm(id, 1, 2, kPerms, 1, nullptr); }},
        {"vl3client_channelClientPermList",
         [](uint64_t id, Results&) { return vl3client_channelClientPermList(id, 1, 2, nullptr); }},
        {"vl3client_permissionList", [](uint64_t id, Results&) { return vl3client_permissionList(id, nullptr); }},
        {"vl3client_permOverview", [](uint64_t id, Results&) { return vl3client_permOverview(id, 1, 2, nullptr); }},
        {"vl3client_permEffective",
         [](uint64_t id, Results&) { return vl3client_permEffective(id, 1, 2, kPermIds, 1, nullptr); }, 1801, true,
         {{"no permission", [](uint64_t id, Results&) { return vl3client_permEffective(id, 1, 2, kPermIds, 0, nullptr); },
           1537}}},
        {"vl3client_tokenUse", [](uint64_t id, Results&) { return vl3client_tokenUse(id, "t", nullptr); }},
        {"vl3client_tokenAdd", [](uint64_t id, Results&) { return vl3client_tokenAdd(id, 0, 1, 2, "d", nullptr); }},
        {"vl3client_tokenDelete", [](uint64_t id, Results&) { return vl3client_tokenDelete(id, "t", nullptr); }},
        {"vl3client_tokenList", [](uint64_t id, Results&) { return vl3client_tokenList(id, nullptr); }},
        // Devices, audio, settings, file transfers.
        {"vl3client_getTransferFileName",
         [](uint64_t, Results& r) { return vl3client_getTransferFileName(1, &r.text); }, 1801, false},
        {"vl3client_getTransferLocalDirectory",
         [](uint64_t, Results& r) { return vl3client_getTransferLocalDirectory(1, &r.text); }, 1801, false},
        {"vl3client_getTransferRemoteDirectory",
         [](uint64_t, Results& r) { return vl3client_getTransferRemoteDirectory(1, &r.text); }, 1801, false},
        {"vl3client_getTransferFileSize",
         [](uint64_t, Results& r) { return vl3client_getTransferFileSize(1, &r.u64); }, 1801, false},
        {"vl3client_getTransferBytesDone",
         [](uint64_t, Results& r) { return vl3client_getTransferBytesDone(1, &r.u64); }, 1801, false},
        {"vl3client_isTransferUpload", [](uint64_t, Results& r) { return vl3client_isTransferUpload(1, &r.i32); },
         1801, false},
        {"vl3client_getTransferState", [](uint64_t, Results& r) { return vl3client_getTransferState(1, &r.i32); },
         1801, false},
        {"vl3client_getTransferCurrentSpeed",
         [](uint64_t, Results&) { return vl3client_getTransferCurrentSpeed(1, &g_float); }, 1801, false},
        {"vl3client_getTransferAverageSpeed",
         [](uint64_t, Results&) { return vl3client_getTransferAverageSpeed(1, &g_float); }, 1801, false},
        {"vl3client_getTransferRunTime", [](uint64_t, Results& r) { return vl3client_getTransferRunTime(1, &r.u64); },
         1801, false},
        {"vl3client_getPlaybackDeviceList",
         [](uint64_t, Results&) { return vl3client_getPlaybackDeviceList(nullptr, &g_devices); }, 1801, false},
        {"vl3client_getCaptureDeviceList",
         [](uint64_t, Results&) { return vl3client_getCaptureDeviceList(nullptr, &g_devices); }, 1801, false},
        {"vl3client_getPlaybackModeList", [](uint64_t, Results&) { return vl3client_getPlaybackModeList(&g_texts); },
         1801, false},
        {"vl3client_getCaptureModeList", [](uint64_t, Results&) { return vl3client_getCaptureModeList(&g_texts); },
         1801, false},
        {"vl3client_getDefaultPlaybackDevice",
         [](uint64_t, Results&) { return vl3client_getDefaultPlaybackDevice(nullptr, &g_pair); }, 1801, false},
        {"vl3client_getDefaultCaptureDevice",
         [](uint64_t, Results&) { return vl3client_getDefaultCaptureDevice(nullptr, &g_pair); }, 1801, false},
        {"vl3client_getDefaultPlaybackMode",
         [](uint64_t, Results& r) { return vl3client_getDefaultPlaybackMode(&r.text); }, 1801, false},
        {"vl3client_getDefaultCaptureMode",
         [](uint64_t, Results& r) { return vl3client_getDefaultCaptureMode(&r.text); }, 1801, false},
        {"vl3client_openPlaybackDevice",
         [](uint64_t id, Results&) { return vl3client_openPlaybackDevice(id, "PulseAudio", nullptr); }, 1801, true,
         {{"no mode", [](uint64_t id, Results&) { return vl3client_openPlaybackDevice(id, nullptr, "d"); }, 1538}}},
        {"vl3client_openCaptureDevice",
         [](uint64_t id, Results&) { return vl3client_openCaptureDevice(id, "PulseAudio", nullptr); }, 1801, true,
         {{"no mode", [](uint64_t id, Results&) { return vl3client_openCaptureDevice(id, nullptr, "d"); }, 1538}}},
        {"vl3client_closePlaybackDevice", [](uint64_t id, Results&) { return vl3client_closePlaybackDevice(id); }},
        {"vl3client_closeCaptureDevice", [](uint64_t id, Results&) { return vl3client_closeCaptureDevice(id); }},
        {"vl3client_getCurrentPlaybackMode",
         [](uint64_t id, Results& r) { return vl3client_getCurrentPlaybackMode(id, &r.text); }, 1801, true,
         {{"no playback device",
           [](uint64_t id, Results& r) { return vl3client_getCurrentPlaybackMode(id, &r.text); }, 2309}}},
        {"vl3client_getCurrentCaptureMode",
         [](uint64_t id, Results& r) { return vl3client_getCurrentCaptureMode(id, &r.text); }, 1801, true,
         {{"no capture device",
           [](uint64_t id, Results& r) { return vl3client_getCurrentCaptureMode(id, &r.text); }, 2308}}},
        {"vl3client_getCurrentPlaybackDevice",
         [](uint64_t id, Results& r) { return vl3client_getCurrentPlaybackDevice(id, &r.text, &r.i32); }},
        {"vl3client_getCurrentCaptureDevice",
         [](uint64_t id, Results& r) { return vl3client_getCurrentCaptureDevice(id, &r.text, &r.i32); }},
        {"vl3client_activateCaptureDevice", [](uint64_t id, Results&) { return vl3client_activateCaptureDevice(id); }},
        {"vl3client_stopAllCapture", [](uint64_t, Results&) { return vl3client_stopAllCapture(); }, 1801, false},
        {"vl3client_shutdownPlaybackGracefully",
         [](uint64_t id, Results&) { return vl3client_shutdownPlaybackGracefully(id); }},
        {"vl3client_registerCustomDevice",
         [](uint64_t, Results&) { return vl3client_registerCustomDevice("dev", "Dev", 48000, 1, 48000, 2); }, 1801,
         false,
         {{"no id", [](uint64_t, Results&) { return vl3client_registerCustomDevice(nullptr, "Dev", 0, 1, 0, 1); }, 1538,
           true},
          {"3 capture channels",
           [](uint64_t, Results&) { return vl3client_registerCustomDevice("dev", "Dev", 0, 3, 0, 1); }, 2323, true},
          {"0 playback channels",
           [](uint64_t, Results&) { return vl3client_registerCustomDevice("dev", "Dev", 0, 1, 0, 0); }, 2323, true}}},
        {"vl3client_unregisterCustomDevice", [](uint64_t, Results&) { return vl3client_unregisterCustomDevice("dev"); },
         1801, false,
         {{"no id", [](uint64_t, Results&) { return vl3client_unregisterCustomDevice(nullptr); }, 1538, true}}},
        {"vl3client_feedCustomCaptureData",
         [](uint64_t, Results&) { return vl3client_feedCustomCaptureData("dev", kSamples, 4); }, 1801, false,
         {{"negative count", [](uint64_t, Results&) { return vl3client_feedCustomCaptureData("dev", kSamples, -1); },
           1538, true},
          {"no samples", [](uint64_t, Results&) { return vl3client_feedCustomCaptureData("dev", nullptr, 4); }, 1538,
           true}}},
        {"vl3client_fetchCustomPlaybackData",
         [](uint64_t, Results&) { return vl3client_fetchCustomPlaybackData("dev", g_fetched, 4); }, 1801, false,
         {{"negative count", [](uint64_t, Results&) { return vl3client_fetchCustomPlaybackData("dev", g_fetched, -1); },
           1538, true},
          {"no buffer", [](uint64_t, Results&) { return vl3client_fetchCustomPlaybackData("dev", nullptr, 4); }, 1538,
           true}}},
        {"vl3client_playWaveFile", [](uint64_t id, Results&) { return vl3client_playWaveFile(id, "a.wav"); }, 1801,
         true, {{"no path", [](uint64_t id, Results&) { return vl3client_playWaveFile(id, nullptr); }, 1538}}},
        {"vl3client_playWaveFileHandle",
         [](uint64_t id, Results& r) { return vl3client_playWaveFileHandle(id, "a.wav", 0, &r.u64); }, 1801, true,
         {{"no handle", [](uint64_t id, Results&) { return vl3client_playWaveFileHandle(id, "a.wav", 0, nullptr); },
           1542}}},
        {"vl3client_pauseWaveFileHandle",
         [](uint64_t id, Results&) { return vl3client_pauseWaveFileHandle(id, 1, 1); }, 1801, true,
         {{"no playback device", [](uint64_t id, Results&) { return vl3client_pauseWaveFileHandle(id, 1, 1); },
           2309}}},
        {"vl3client_closeWaveFileHandle", [](uint64_t id, Results&) { return vl3client_closeWaveFileHandle(id, 1); }},
        {"vl3client_openMediaPlayback", [](uint64_t id, Results& r) { return vl3client_openMediaPlayback(id, &r.u16); },
         1801, true,
         {{"no id location", [](uint64_t id, Results&) { return vl3client_openMediaPlayback(id, nullptr); }, 1542}}},
        {"vl3client_pauseMediaPlayback", [](uint64_t id, Results&) { return vl3client_pauseMediaPlayback(id, 1, 1); }},
        {"vl3client_closeMediaPlayback", [](uint64_t id, Results&) { return vl3client_closeMediaPlayback(id, 1); }},
        {"vl3client_feedMediaPlayback",
         [](uint64_t id, Results&) { return vl3client_feedMediaPlayback(id, 1, kFloatSamples, 4); }, 1801, true,
         {{"count -1", [](uint64_t id, Results&) { return vl3client_feedMediaPlayback(id, 1, kFloatSamples, -1); },
           1538, true},
          {"no samples", [](uint64_t id, Results&) { return vl3client_feedMediaPlayback(id, 1, nullptr, 4); }, 1538,
           true}}},
        {"vl3client_set3DListenerAttributes",
         [](uint64_t id, Results&) { return vl3client_set3DListenerAttributes(id, &kVector, &kVector, &kVector); }},
        {"vl3client_set3DWaveAttributes",
         [](uint64_t id, Results&) { return vl3client_set3DWaveAttributes(id, 1, &kVector); }, 1801, true,
         {{"no position", [](uint64_t id, Results&) { return vl3client_set3DWaveAttributes(id, 1, nullptr); }, 1538}}},
        {"vl3client_set3DSettings", [](uint64_t id, Results&) { return vl3client_set3DSettings(id, 1.0f, 1.0f); }},
        {"vl3client_set3DClientAttributes",
         [](uint64_t id, Results&) { return vl3client_set3DClientAttributes(id, 5, &kVector); }, 1801, true,
         {{"no position", [](uint64_t id, Results&) { return vl3client_set3DClientAttributes(id, 5, nullptr); },
           1538}}},
        {"vl3client_getPreProcessorInfoValue",
         [](uint64_t id, Results&) { return vl3client_getPreProcessorInfoValue(id, "vad", &g_float); }, 1801, true,
         {{"no name", [](uint64_t id, Results&) { return vl3client_getPreProcessorInfoValue(id, nullptr, &g_float); },
           1538},
          {"no capture device",
           [](uint64_t id, Results&) { return vl3client_getPreProcessorInfoValue(id, "vad", &g_float); }, 2304}}},
        {"vl3client_getPreProcessorConfigValue",
         [](uint64_t id, Results& r) { return vl3client_getPreProcessorConfigValue(id, "vad", &r.text); }, 1801, true,
         {{"no name",
           [](uint64_t id, Results& r) { return vl3client_getPreProcessorConfigValue(id, nullptr, &r.text); },
           1538}}},
        {"vl3client_setPreProcessorConfigValue",
         [](uint64_t id, Results&) { return vl3client_setPreProcessorConfigValue(id, "vad", "true"); }, 1801, true,
         {{"no value", [](uint64_t id, Results&) { return vl3client_setPreProcessorConfigValue(id, "vad", nullptr); },
           1538}}},
        {"vl3client_getEncodeConfigValue",
         [](uint64_t id, Results& r) { return vl3client_getEncodeConfigValue(id, "name", &r.text); }, 1801, true,
         {{"no encoder", [](uint64_t id, Results& r) { return vl3client_getEncodeConfigValue(id, "name", &r.text); },
           2308}}},
        {"vl3client_getPlaybackConfigValue",
         [](uint64_t id, Results&) { return vl3client_getPlaybackConfigValue(id, "volume_modifier", &g_float); }},
        {"vl3client_setPlaybackConfigValue",
         [](uint64_t id, Results&) { return vl3client_setPlaybackConfigValue(id, "volume_modifier", "1"); }, 1801, true,
         {{"no name", [](uint64_t id, Results&) { return vl3client_setPlaybackConfigValue(id, nullptr, "1"); }, 1538,
           true},
          {"no value", [](uint64_t id, Results&) { return vl3client_setPlaybackConfigValue(id, "v", nullptr); }, 1538,
           true}}},
        {"vl3client_setClientVolumeModifier",
         [](uint64_t id, Results&) { return vl3client_setClientVolumeModifier(id, 5, 3.0f); }},
        {"vl3client_setGroupWhisperTarget",
         [](uint64_t id, Results&) { return vl3client_setGroupWhisperTarget(id, 0, 0, 1); }},
        {"vl3client_setLocalTestMode", [](uint64_t id, Results&) { return vl3client_setLocalTestMode(id, 3); }, 1801,
         true, {{"mode 4", [](uint64_t id, Results&) { return vl3client_setLocalTestMode(id, 4); }, 1538, true}}},
        {"vl3client_startVoiceRecording", [](uint64_t id, Results&) { return vl3client_startVoiceRecording(id); }},
        {"vl3client_stopVoiceRecording", [](uint64_t id, Results&) { return vl3client_stopVoiceRecording(id); }},
        {"vl3client_addToWhisperWhitelist",
         [](uint64_t id, Results&) { return vl3client_addToWhisperWhitelist(id, 5); }},
        {"vl3client_removeFromWhisperWhitelist",
         [](uint64_t id, Results&) { return vl3client_removeFromWhisperWhitelist(id, 5); }},
        {"vl3client_getWhisperWhitelist",
         [](uint64_t id, Results& r) { return vl3client_getWhisperWhitelist(id, &r.u16s); }},
        {"vl3client_isInWhisperWhitelist",
         [](uint64_t id, Results& r) { return vl3client_isInWhisperWhitelist(id, 5, &r.i32); }},
        {"vl3client_setWhisperWhitelist",
         [](uint64_t id, Results&) { return vl3client_setWhisperWhitelist(id, kClients); }},
        {"vl3client_getLibConfigValue",
         [](uint64_t, Results& r) { return vl3client_getLibConfigValue("input_deactivation_delay_ms", &r.i32); }, 1801,
         false,
         {{"no name", [](uint64_t, Results& r) { return vl3client_getLibConfigValue(nullptr, &r.i32); }, 1538, true},
          {"unknown name", [](uint64_t, Results& r) { return vl3client_getLibConfigValue("delay", &r.i32); }, 1538}},
         false},
        {"vl3client_setLibConfigValue",
         [](uint64_t, Results&) { return vl3client_setLibConfigValue("input_deactivation_delay_ms", "300"); }, 1801,
         false,
         {{"no name", [](uint64_t, Results&) { return vl3client_setLibConfigValue(nullptr, "1"); }, 1538, true},
          {"unknown name", [](uint64_t, Results&) { return vl3client_setLibConfigValue("delay", "1"); }, 1538, true},
          {"no digits",
           [](uint64_t, Results&) { return vl3client_setLibConfigValue("input_deactivation_delay_ms", "ms"); }, 1538},
          {"beyond 32 bits",
           [](uint64_t, Results&) {
               return vl3client_setLibConfigValue("input_deactivation_delay_ms", "2147483648");
           },
           1538}},
         false},
        {"vl3client_notifyKeyActivity", [](uint64_t, Results&) { return vl3client_notifyKeyActivity(); }, 1801, false,
         {}, false},
        {"vl3client_logMessage",
         [](uint64_t, Results&) {
             // Below the log's level, so the frame's log stays empty.
             vl3client_setLogLevel(3);
             const uint32_t e = vl3client_logMessage("m", 4, "Test", 0);
             vl3client_setLogLevel(5);
             return e;
         },
         0, false,
         {{"critical", [](uint64_t, Results&) { return vl3client_logMessage("m", 0, "Test", 0); }, 1538, true},
          {"no message", [](uint64_t, Results&) { return vl3client_logMessage(nullptr, 4, "Test", 0); }, 1538, true}}},
        {"vl3client_setLogLevel", [](uint64_t, Results&) { return vl3client_setLogLevel(5); }, 0, false},
        {"vl3client_getErrorText",
         [](uint64_t, Results& r) {
             const uint32_t e = vl3client_getErrorText(1801, &r.text);
             EXPECT_STREQ(r.text, "client library not initialized");
             freeMemory(r.text);
             return e;
         },
         0, false},
        {"vl3client_ftSendFile",
         [](uint64_t id, Results& r) {
             return vl3client_ftSendFile(id, 1, "", "a.txt", 0, 0, "/tmp", &r.u16, nullptr);
         },
         1801, true,
         {{"no path",
           [](uint64_t id, Results& r) { return vl3client_ftSendFile(id, 1, "", nullptr, 0, 0, "/", &r.u16, nullptr); },
           2048, true}}},
        {"vl3client_ftRequestFile",
         [](uint64_t id, Results& r) {
             return vl3client_ftRequestFile(id, 1, "", "a.txt", 0, 0, "/tmp", &r.u16, nullptr);
         },
         1801, true,
         {{"overwrite and resume",
           [](uint64_t id, Results& r) { return vl3client_ftRequestFile(id, 1, "", "a", 1, 1, "/", &r.u16, nullptr); },
           2056},
          {"no path",
           [](uint64_t id, Results& r) {
               return vl3client_ftRequestFile(id, 1, "", nullptr, 0, 0, "/", &r.u16, nullptr);
           },
           2048, true}}},
        {"vl3client_ftStop", [](uint64_t id, Results&) { return vl3client_ftStop(id, 7, 0, nullptr); }, 1801, true,
         {{"unknown transfer", [](uint64_t id, Results&) { return vl3client_ftStop(id, 7, 0, nullptr); }, 2053},
          {"reserved return code", [](uint64_t id, Results&) { return vl3client_ftStop(id, 7, 0, "__x"); }, 1538}}},
        {"vl3client_ftGetFileList",
         [](uint64_t id, Results&) { return vl3client_ftGetFileList(id, 1, "", "/", nullptr); }, 1801, true,
         {{"no path", [](uint64_t id, Results&) { return vl3client_ftGetFileList(id, 1, "", nullptr, nullptr); }, 2048,
           true},
          {"reserved return code",
           [](uint64_t id, Results&) { return vl3client_ftGetFileList(id, 1, "", "/", "__x"); }, 1538}}},
        {"vl3client_ftGetFileInfo",
         [](uint64_t id, Results&) { return vl3client_ftGetFileInfo(id, 1, "", "/a.txt", nullptr); }, 1801, true,
         {{"no path", [](uint64_t id, Results&) { return vl3client_ftGetFileInfo(id, 1, "", nullptr, nullptr); }, 2048,
           true}}},
        {"vl3client_ftDeleteFile",
         [](uint64_t id, Results&) { return vl3client_ftDeleteFile(id, 1, "", kFiles, nullptr); }, 1801, true,
         {{"no list", [](uint64_t id, Results&) { return vl3client_ftDeleteFile(id, 1, "", nullptr, nullptr); }, 2048,
           true}}},
        {"vl3client_ftCreateDir",
         [](uint64_t id, Results&) { return vl3client_ftCreateDir(id, 1, "", "/docs", nullptr); }, 1801, true,
         {{"no path", [](uint64_t id, Results&) { return vl3client_ftCreateDir(id, 1, "", nullptr, nullptr); }, 2048,
           true}}},
        {"vl3client_ftRenameFile",
         [](uint64_t id, Results&) { return vl3client_ftRenameFile(id, 1, "", 0, nullptr, "/a", "/b", nullptr); }, 1801,
         true,
         {{"no new path",
           [](uint64_t id, Results&) { return vl3client_ftRenameFile(id, 1, "", 0, nullptr, "/a", nullptr, nullptr); },
           2048, true}}},
        {"vl3client_getInstanceUploadLimit",
         [](uint64_t, Results& r) { return vl3client_getInstanceUploadLimit(&r.u64); }, 1801, false},
        {"vl3client_getInstanceDownloadLimit",
         [](uint64_t, Results& r) { return vl3client_getInstanceDownloadLimit(&r.u64); }, 1801, false},
        {"vl3client_getConnectionUploadLimit",
         [](uint64_t id, Results& r) { return vl3client_getConnectionUploadLimit(id, &r.u64); }, 1801, false},
        {"vl3client_getConnectionDownloadLimit",
         [](uint64_t id, Results& r) { return vl3client_getConnectionDownloadLimit(id, &r.u64); }, 1801, false},
        {"vl3client_getTransferLimit", [](uint64_t, Results& r) { return vl3client_getTransferLimit(1, &r.u64); }, 1801,
         false},
        {"vl3client_setInstanceUploadLimit",
         [](uint64_t, Results&) { return vl3client_setInstanceUploadLimit(~uint64_t{0}); }, 1801, false},
        {"vl3client_setInstanceDownloadLimit",
         [](uint64_t, Results&) { return vl3client_setInstanceDownloadLimit(~uint64_t{0}); }, 1801, false},
        {"vl3client_setConnectionUploadLimit",
         [](uint64_t id, Results&) { return vl3client_setConnectionUploadLimit(id, 10000); }, 1801, false},
        {"vl3client_setConnectionDownloadLimit",
         [](uint64_t id, Results&) { return vl3client_setConnectionDownloadLimit(id, 10000); }, 1801, false},
        {"vl3client_setTransferLimit", [](uint64_t, Results&) { return vl3client_setTransferLimit(1, 10000); }, 1801,
         false, {{"unknown transfer", [](uint64_t, Results&) { return vl3client_setTransferLimit(9, 10000); }, 2053}}},
    };
    return rows;
}

const char* const kWarning = "calling clientlib functions on uninitialized clientLib";

class Frame_Test : public Library_Test {
protected:
    static void SetUpTestSuite() {
        const ClientUIFunctions none{};
        const ClientUIFunctionsRare noneRare{};
        ASSERT_EQ(vl3client_initClientLib(&none, &noneRare, 0, nullptr, nullptr), 0u);
        for (uint64_t channel = 1; channel <= 65; ++channel) g_65Channels.push_back(channel);
        g_65Channels.push_back(0);
        g_identity = newIdentity();
        const std::string key = g_identity.substr(g_identity.find('V') + 1);
        int32_t level = -1;
        for (uint64_t counter = 1; level != 7; ++counter) {
            g_level7 = std::to_string(counter) + "V" + key;
            ASSERT_EQ(vl3client_getIdentityQuality(g_level7.c_str(), &level), 0u);
        }
        vl3client_destroyClientLib();
    }
    velmora_test::Recording_Sink sink;
};

TEST_F(Frame_Test, BeforeInitialisationEachFunctionRefusesWithTheWarningOrItsEarlierCheck) {
    for (const Frame_Row& row : frameRows()) {
        SCOPED_TRACE(row.function);
        sink.clear();
        Results results;
        EXPECT_EQ(row.call(77, results), row.beforeInit);
        const auto entries = sink.snapshot();
        if (row.beforeInit == 1801 && !row.warns) {
            EXPECT_TRUE(results.untouched());
            EXPECT_TRUE(entries.empty());
        } else if (row.beforeInit == 1801) {
            EXPECT_TRUE(results.untouched());
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].message, kWarning);
            EXPECT_EQ(entries[0].level, logging::LogLevel_WARNING);
            EXPECT_EQ(entries[0].channel, "ClientLib");
            EXPECT_EQ(entries[0].logId, row.takesId ? 77u : 0u);
        } else {
            EXPECT_TRUE(entries.empty());
        }
        for (const Bad_Argument& bad : row.bad) {
            if (!bad.beforeInit) continue;
            SCOPED_TRACE(bad.what);
            Results untouched;
            EXPECT_EQ(bad.call(77, untouched), bad.result);
            EXPECT_TRUE(untouched.untouched());
        }
    }
}

TEST_F(Frame_Test, AConnectionIdThatWasNeverIssuedIs1799) {
    ASSERT_EQ(init(), 0u);
    connected();
    for (const Frame_Row& row : frameRows()) {
        if (!row.takesId || !row.looksUp) continue;
        SCOPED_TRACE(row.function);
        Results results;
        EXPECT_EQ(row.call(99, results), 1799u);
        EXPECT_TRUE(results.untouched());
    }
    EXPECT_TRUE(record->commands().empty());
}

TEST_F(Frame_Test, BadArgumentsAreRefusedAndChangeNothing) {
    ASSERT_EQ(init(), 0u);
    for (const Frame_Row& row : frameRows()) {
        for (const Bad_Argument& bad : row.bad) {
            SCOPED_TRACE(std::string(row.function) + ": " + bad.what);
            const uint64_t id = connected(true);
            Results results;
            EXPECT_EQ(bad.call(id, results), bad.result);
            EXPECT_TRUE(results.untouched());
            EXPECT_TRUE(record->commands().empty());
        }
    }
}

TEST_F(Frame_Test, EveryFunctionOfThePublicHeaderHasARow) {
    std::ifstream header(std::string(VELMORA_SOURCE_DIR) + "/deps/velmora_client_lib/src/vl3client_interface.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string content = text.str();
    // Declarations start a line with the result type: "uint32_t <name>(".
    std::set<std::string> declared;
    std::istringstream lines(content);
    std::string line;
    const std::string prefix = "uint32_t ";
    while (std::getline(lines, line)) {
        const size_t paren = line.find('(');
        if (line.rfind(prefix, 0) == 0 && paren != std::string::npos) {
            declared.insert(line.substr(prefix.size(), paren - prefix.size()));
        }
    }
    ASSERT_GT(declared.size(), 40u);
    std::set<std::string> covered;
    for (const Frame_Row& row : frameRows()) covered.insert(row.function);
    for (const std::string& function : declared) EXPECT_EQ(covered.count(function), 1u) << function << " has no row";
    for (const std::string& function : covered) EXPECT_EQ(declared.count(function), 1u) << function << " is no function";
}

}  // namespace
}  // namespace com::velmora::client_test
