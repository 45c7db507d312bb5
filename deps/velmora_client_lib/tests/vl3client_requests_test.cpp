// Each request of the plain interface on an established connection: the exact command text it queues, the
// stream it goes out on and its result, in order (state that one row leaves is seen by the next); and the
// refusals that come before anything is queued.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clientlib_fixture.h"
#include "velmora_common_lib/src/packet/packet_types.h"

namespace com::velmora::client_test {
namespace {

// A queued command whose text the case does not spell out.
const char* const kAnyText = "";

// One row of the request table. The call gets the connection id as an argument because the id is
// not known until the test has connected.
struct Request_Case {
    const char* name;
    std::function<uint32_t(uint64_t id)> call;
    const char* text;  // the queued command; null: nothing is queued
    // Compared only for rows that queue something; in a row with a null text this value has no
    // effect.
    uint8_t stream;
    uint32_t result;
};

// Just the end mark: a list that is present but names nobody, as opposed to a null pointer.
const uint16_t kNoClients[] = {0};
// The rows also pass kClients + 2, which skips two entries and leaves the list 9, 0.
const uint16_t kClients[] = {7, 5, 9, 0};  // 5 is the own client
const uint64_t kChannels[] = {5, 9, 0};
const uint64_t kNoChannels[] = {0};
// The first two texts hold a space and a pipe. Unescaped, the pipe would read as the border
// between two entries of the command.
const char* kMessages[] = {"a b", "c|d", "e"};

// Lists of n ids 1, 2, ..., n and the 0 end.
template <class Id>
std::vector<Id> ids(size_t n) {
    // ids(3) gives 1, 2, 3, 0. Counting starts at 1 because a 0 among the ids would end the list
    // early.
    std::vector<Id> out;
    for (size_t i = 1; i <= n; ++i) out.push_back(static_cast<Id>(i));
    out.push_back(0);
    return out;
}

// The order of the rows is part of the test. "variables again" is refused because of the row
// before it, and "mute again" queues nothing because 7 and 9 are muted already. The refused mute
// and unmute stand before the accepted ones, which must still queue both clients: a refusal may
// not change the mute state.
const std::vector<Request_Case>& requestCases() {
    // kClients contains the own client 5, and the requests treat it differently. A move sends it
    // as clid=0, a kick and a plugin command keep clid=5, while mute, unmute and the whisper list
    // of another client leave it out. Lists of the last kind therefore count two clients, clidc=2,
    // although three were given.
    static const std::vector<Request_Case> cases = {
        // Connection and client requests.
        {"move with the own client", [](uint64_t id) { return vl3client_clientMove(id, kClients, 4, "", "rc"); },
         "clientmove cid=4 cpw clid=7|clid=0|clid=9 return_code=rc", COMMAND, 0},
        {"move with a password", [](uint64_t id) { return vl3client_clientMove(id, kClients + 2, 4, "secret", nullptr); },
         "clientmove cid=4 cpw=5en6G6MezRroT3XKqkdPOmY\\/BfQ= clid=9", COMMAND, 0},
        {"move of nobody", [](uint64_t id) { return vl3client_clientMove(id, kNoClients, 4, "", nullptr); },
         "clientmove cid=4 cpw", COMMAND, 0},
        {"move with a reserved code", [](uint64_t id) { return vl3client_clientMove(id, kClients, 4, "", "__x"); },
         nullptr, COMMAND, 1538},
        {"variables", [](uint64_t id) { return vl3client_clientGetVariables(id, 5, "rc"); },
         "clientgetvariables clid=5 return_code=rc", COMMAND, 0},
        {"variables again in the same second", [](uint64_t id) { return vl3client_clientGetVariables(id, 5, nullptr); },
         nullptr, COMMAND, 1796},
        {"variables of an unknown client", [](uint64_t id) { return vl3client_clientGetVariables(id, 77, nullptr); },
         nullptr, COMMAND, 512},
        {"kick from the channel", [](uint64_t id) { return vl3client_clientKickFromChannel(id, kClients, "", "rc"); },
         "clientkick reasonid=4 reasonmsg clid=7|clid=5|clid=9 return_code=rc", COMMAND, 0},
        {"kick from the server",
         [](uint64_t id) { return vl3client_clientKickFromServer(id, kClients + 2, "go away", nullptr); },
         "clientkick reasonid=5 reasonmsg=go\\saway clid=9", COMMAND, 0},
        {"mute with a reserved code", [](uint64_t id) { return vl3client_clientMute(id, kClients, "__x"); }, nullptr,
         COMMAND, 1538},
        {"mute", [](uint64_t id) { return vl3client_clientMute(id, kClients, nullptr); }, "clientmute clid=7|clid=9",
         COMMAND, 0},
        {"mute again", [](uint64_t id) { return vl3client_clientMute(id, kClients, nullptr); }, nullptr, COMMAND, 0},
        {"unmute with a reserved code", [](uint64_t id) { return vl3client_clientUnmute(id, kClients, "__x"); },
         nullptr, COMMAND, 1538},
        {"unmute", [](uint64_t id) { return vl3client_clientUnmute(id, kClients, "rc"); },
         "clientunmute clid=7|clid=9 return_code=rc", COMMAND, 0},
        {"whisper list of another client",
         [](uint64_t id) { return vl3client_setWhisperList(id, 7, kChannels, kClients, "rc"); },
         "setwhisperlist clid=7 cidc=2 clidc=2 id=5|id=9|id=7|id=9 return_code=rc", COMMAND_LOW, 0},
        {"empty whisper lists of another client",
         [](uint64_t id) { return vl3client_setWhisperList(id, 7, nullptr, kNoClients, nullptr); },
         "setwhisperlist clid=7 cidc=0 clidc=0", COMMAND_LOW, 0},
        {"the own whisper list", [](uint64_t id) { return vl3client_setWhisperList(id, 0, kChannels, kClients, "rc"); },
         nullptr, COMMAND_LOW, 0},
        {"255 channels for another client",
         [](uint64_t id) {
             // 255 is the largest channel count the rows show being accepted for another client.
             // The vector ends with the lambda, so the request has to take what it needs before it
             // returns.
             const auto channels = ids<uint64_t>(255);
             return vl3client_setWhisperList(id, 7, channels.data(), nullptr, nullptr);
         },
         kAnyText, COMMAND_LOW, 0},
        {"256 channels for another client",
         [](uint64_t id) {
             // One channel more than in the row above: the request is refused with 1541 and
             // nothing is queued, instead of the list being cut short.
             const auto channels = ids<uint64_t>(256);
             return vl3client_setWhisperList(id, 7, channels.data(), nullptr, nullptr);
         },
         nullptr, COMMAND_LOW, 1541},
        {"65 channels for the own list",
         [](uint64_t id) {
             // Client 5 is the own client, so this sets the own list, which takes fewer channels:
             // 65 are refused here while 255 went through for client 7. The own list is not sent
             // as a command in either row.
             const auto channels = ids<uint64_t>(65);
             return vl3client_setWhisperList(id, 5, channels.data(), nullptr, nullptr);
         },
         nullptr, COMMAND_LOW, 1541},
        {"a negative count",
         [](uint64_t id) { return vl3client_setWhisperListCounted(id, 7, kChannels, -1, nullptr, 0, nullptr); },
         nullptr, COMMAND_LOW, 1541},
        {"counted lists", [](uint64_t id) { return vl3client_setWhisperListCounted(id, 7, kChannels, 1, nullptr, 3, nullptr); },
         "setwhisperlist clid=7 cidc=1 clidc=0 id=5", COMMAND_LOW, 0},
        {"connection info", [](uint64_t id) { return vl3client_requestConnectionInfo(id, 7, "rc"); },
         "getconnectioninfo clid=7 return_code=rc", COMMAND, 0},
        {"poke", [](uint64_t id) { return vl3client_clientPoke(id, 7, "wake up|now", "rc"); },
         "clientpoke clid=7 msg=wake\\sup\\pnow return_code=rc", COMMAND_LOW, 0},
        {"poke with a reserved code", [](uint64_t id) { return vl3client_clientPoke(id, 7, "hi", "__x"); }, nullptr,
         COMMAND_LOW, 1538},
        {"description", [](uint64_t id) { return vl3client_clientEditDescription(id, 7, "", nullptr); },
         "clientedit clid=7 client_description", COMMAND, 0},
        {"talker", [](uint64_t id) { return vl3client_clientEditIsTalker(id, 7, 65537, nullptr); },
         "clientedit clid=7 client_is_talker=1", COMMAND, 0},
        {"talk request", [](uint64_t id) { return vl3client_clientUpdateTalkRequest(id, 1, "may I?", nullptr); },
         "clientupdate client_talk_request=1 client_talk_request_msg=may\\sI?", COMMAND, 0},
        // Text and chat requests.
        {"text to a client", [](uint64_t id) { return vl3client_sendTextMessageToClient(id, "hi there", 7, "rc"); },
         "sendtextmessage targetmode=1 msg=hi\\sthere target=7 return_code=rc", COMMAND, 0},
        {"text to the channel", [](uint64_t id) { return vl3client_sendTextMessageToChannel(id, "a|b c", 99, nullptr); },
         "sendtextmessage targetmode=2 msg=a\\pb\\sc", COMMAND, 0},
        {"text to the server", [](uint64_t id) { return vl3client_sendTextMessageToServer(id, "all", nullptr); },
         "sendtextmessage targetmode=3 msg=all", COMMAND, 0},
        {"text with a reserved code",
         [](uint64_t id) { return vl3client_sendTextMessageToServer(id, "all", "__1"); }, nullptr, COMMAND, 1538},
        {"delete three", [](uint64_t id) { return vl3client_deleteTextMessage(id, "room 1", kMessages, 3, nullptr); },
         "deletetextmessage room=room\\s1 msg=a\\sb|msg=c\\pd|msg=e", COMMAND, 0},
        {"delete none", [](uint64_t id) { return vl3client_deleteTextMessage(id, "r", kMessages, 0, nullptr); },
         "deletetextmessage room=r", COMMAND, 0},
        {"chat request", [](uint64_t id) { return vl3client_requestChat(id, "private", 7, nullptr); },
         "requestchat type=private clid=7", COMMAND, 0},
        {"chat closed", [](uint64_t id) { return vl3client_clientChatClosed(id, "uid=", 7, "rc"); },
         "clientchatclosed clid=7 cluid=uid= return_code=rc", COMMAND_LOW, 0},
        {"chat composing", [](uint64_t id) { return vl3client_clientChatComposing(id, 7, nullptr); },
         "clientchatcomposing clid=7", COMMAND_LOW, 0},
        {"plugin command",
         [](uint64_t id) { return vl3client_pluginCmd(id, "my plugin", "x=1", kClients, 65538, nullptr); },
         "plugincmd name=my\\splugin data=x=1 targetmode=2 target=7|target=5|target=9", COMMAND, 0},
        {"plugin command to nobody",
         [](uint64_t id) { return vl3client_pluginCmd(id, "p", "d", nullptr, 1, nullptr); },
         "plugincmd name=p data=d targetmode=1", COMMAND, 0},
        // Channel requests and subscriptions.
        {"delete", [](uint64_t id) { return vl3client_channelDelete(id, 3, 0, nullptr); }, "channeldelete cid=3",
         COMMAND, 0},
        {"delete by force", [](uint64_t id) { return vl3client_channelDelete(id, 3, -7, nullptr); },
         "channeldelete cid=3 force=1", COMMAND, 0},
        {"channel move",
         [](uint64_t id) { return vl3client_channelMove(id, UINT64_MAX, UINT64_MAX - 1, 1ull << 63, "rc"); },
         "channelmove cid=18446744073709551615 cpid=18446744073709551614 order=9223372036854775808 return_code=rc",
         COMMAND, 0},
        {"description request", [](uint64_t id) { return vl3client_channelGetDescription(id, 3, nullptr); },
         "channelgetdescription cid=3", COMMAND, 0},
        {"subscribe", [](uint64_t id) { return vl3client_channelSubscribe(id, kChannels, nullptr); },
         "channelsubscribe cid=5|cid=9", COMMAND, 0},
        {"subscribe nothing", [](uint64_t id) { return vl3client_channelSubscribe(id, kNoChannels, nullptr); },
         "channelsubscribe", COMMAND, 0},
        {"subscribe all", [](uint64_t id) { return vl3client_channelSubscribeAll(id, "rc"); },
         "channelsubscribeall return_code=rc", COMMAND, 0},
        {"unsubscribe", [](uint64_t id) { return vl3client_channelUnsubscribe(id, kChannels, nullptr); },
         "channelunsubscribe cid=5|cid=9", COMMAND, 0},
        {"unsubscribe all", [](uint64_t id) { return vl3client_channelUnsubscribeAll(id, nullptr); },
         "channelunsubscribeall", COMMAND, 0},
    };
    // Some rows pin down how numbers are narrowed. The target mode 65538 goes out as 2, its low 16
    // bits, the talker value 65537 as 1, and the force value -7 as 1. In the counted row the count
    // of 1 takes just channel 5, and a null client list counts as 0 although 3 was given.
    return cases;
}

class Request_Test : public Library_Test {};

// Runs the whole table on one connection, since the mute state and the request times have to carry
// over from row to row.
TEST_F(Request_Test, EachRequestQueuesItsCommandOnItsStream) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    for (const Request_Case& c : requestCases()) {
        SCOPED_TRACE(c.name);
        // Forgets what the earlier rows sent, so the commands read below belong to this row alone.
        record->clearSent();
        // EXPECT and not ASSERT: a wrong result is reported under the row's name and the rest of
        // the table still runs.
        EXPECT_EQ(c.call(id), c.result);
        const auto sent = record->commands();
        if (c.text == nullptr) {
            EXPECT_TRUE(sent.empty());
            // Nothing was queued, so there is no first command for the checks below to look at.
            continue;
        }
        // This one is an ASSERT because sent[0] is read next; exactly one command also rules out a
        // list split over several.
        ASSERT_EQ(sent.size(), 1u);
        // Compares pointers, not texts. A row that wants its text left unchecked has to use the
        // constant kAnyText itself, because an equal literal need not have the same address.
        if (c.text != kAnyText) {
            EXPECT_EQ(sent[0].text, c.text);
        }
        EXPECT_EQ(sent[0].type, c.stream);
    }
}

// Covers two states before acceptance: a connection that was created but never started, and one
// that was started but has no answer yet. Both refuse with 1794.
TEST_F(Request_Test, RequestsBeforeTheServerAcceptsAreNotConnected) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    EXPECT_EQ(vl3client_channelSubscribeAll(id, nullptr), 1794u);
    EXPECT_EQ(vl3client_clientPoke(id, 7, "hi", nullptr), 1794u);
    ASSERT_EQ(vl3client_startConnection(id, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "", "", ""),
              0u);
    // The start may have queued something of its own. With that cleared, the empty list below
    // speaks for the refused message alone.
    record->clearSent();
    EXPECT_EQ(vl3client_sendTextMessageToServer(id, "early", nullptr), 1794u);
    EXPECT_TRUE(record->commands().empty());
}

// A refused return code records no request second; the next second lets the same client through again.
TEST_F(Request_Test, VariableRequestsCountPerClientAndSecond) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    // The reserved code is refused first. If this call had counted, the next one in the same
    // second would get 1796 instead of 0.
    EXPECT_EQ(vl3client_clientGetVariables(id, 5, "__x"), 1538u);
    EXPECT_EQ(vl3client_clientGetVariables(id, 5, nullptr), 0u);
    EXPECT_EQ(vl3client_clientGetVariables(id, 5, nullptr), 1796u);
    // The test moves the fixture's clock by one second itself, so it needs no waiting and does not
    // depend on the real time.
    ++wallSeconds;
    EXPECT_EQ(vl3client_clientGetVariables(id, 5, nullptr), 0u);
    // Four calls leave two commands: the one after the reserved code and the one in the next
    // second. The two refused calls queued nothing.
    EXPECT_EQ(record->texts(), (std::vector<std::string>{"clientgetvariables clid=5", "clientgetvariables clid=5"}));
}

// Stopping has two ways out, depending on whether the server has accepted the connection. Both
// return 0 the first time and 1794 when repeated.
TEST_F(Request_Test, StoppingLeavesWithTheQuitMessageOrAbandonsTheAttempt) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    ASSERT_EQ(vl3client_stopConnection(id, "bye now"), 0u);
    EXPECT_EQ(vl3client_stopConnection(id, ""), 1794u);  // the goodbye was said
    // Still one goodbye, the first one with its space escaped; the second stop added nothing.
    EXPECT_EQ(record->texts(), (std::vector<std::string>{"clientdisconnect reasonid=8 reasonmsg=bye\\snow"}));
    ASSERT_EQ(record->commands().size(), 1u);
    // The command carries a mark of its own as the disconnecting one, apart from its text.
    EXPECT_TRUE(record->commands()[0].disconnect);

    // A second connection next to the first, started but never accepted, so there is no server to
    // say goodbye to.
    uint64_t connecting = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connecting), 0u);
    ASSERT_EQ(vl3client_startConnection(connecting, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "",
                                        "", ""),
              0u);
    // Drops the goodbye of the first connection and whatever the start queued, so a command sent
    // by the stop would stand out.
    record->clearSent();
    EXPECT_EQ(vl3client_stopConnection(connecting, "bye"), 0u);
    EXPECT_TRUE(record->commands().empty());
    // The status is already back when the call returns; no further event is delivered in between.
    EXPECT_EQ(handler(connecting)->getConnectStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(vl3client_stopConnection(connecting, "bye"), 1794u);
}

}  // namespace
}  // namespace com::velmora::client_test
