// The host's reads of server, channel and client properties, the tree's lists, the server and channel edits
// with their flushes, the variables request limit and the channels' empty time.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// The client text getter hands its text to a callback; the checks here take it as a string.
uint32_t clientText(ServerConnectionHandler& handler, uint16_t clientId, size_t property, std::string& value)
{
    // The text is copied inside the callback. If the getter never runs it, value keeps its old
    // content, so pass an empty string when a refusal is to be seen.
    return handler.getClientVariableAsString(clientId, property, [&](StringRef text) { value = text.str(); });
}

class Properties_Test : public Server_Connection_Test {
protected:
    // The handler is built anew at the end, after both clocks are set, so that the one under test
    // uses them.
    void SetUp() override {
        Server_Connection_Test::SetUp();
        // Reads the field at each call, so a test moves the time by changing wallSeconds.
        wallClock = [this] { return wallSeconds; };
        modelClock = &clock;
        makeHandler();
    }

    std::vector<std::string> sent() { return record->texts(); }

    // Whole seconds, for the variables request limit. The model's clock below is a separate one,
    // set in milliseconds.
    int64_t wallSeconds = 1700000000;
    velmora_test::Hand_Clock clock;
};

// One server edit and one channel edit at a time: a set for another id changes nothing and is refused.
TEST_F(Properties_Test, EditsBelongToOneIdUntilTheyAreFlushed) {
    Log_Capture log;
    EXPECT_EQ(handler->setServerVariableAsString(5, VIRTUALSERVER_NAME, "Five"), 0u);  // no connection needed
    // The first set opened the edit for server 5, so server 6 is refused. Its value 10 must not
    // show up in the flush, where the 12 set next does.
    EXPECT_EQ(handler->setServerVariableAsInt(6, VIRTUALSERVER_MAXCLIENTS, 10), 1024u);
    EXPECT_TRUE(log.contains("Invalid server edit, did you forget to flush()?", logging::LogLevel_WARNING));
    EXPECT_EQ(handler->setServerVariableAsInt(5, VIRTUALSERVER_MAXCLIENTS, 12), 0u);
    EXPECT_EQ(handler->setServerVariableAsUInt64(5, VIRTUALSERVER_ENDMARKER, 1), 1538u);  // no such property

    // Channel id 0 stands for a channel yet to be created. This edit is open beside the server
    // edit, and neither blocks the other.
    EXPECT_EQ(handler->setChannelVariableAsString(0, CHANNEL_NAME, "New"), 0u);
    EXPECT_EQ(handler->setChannelVariableAsString(9, CHANNEL_NAME, "Nine"), 768u);
    EXPECT_TRUE(log.contains("Invalid channel edit, did you forget to flush()?", logging::LogLevel_WARNING));
    EXPECT_EQ(handler->setChannelVariableAsInt(0, 100000, 1), 1538u);

    connect();
    EXPECT_EQ(handler->flushServerUpdates(5, nullptr), 0u);
    // The 0 is the parent and goes out as cpid=0; the second argument comes back as return_code.
    EXPECT_EQ(handler->flushChannelCreation(0, "create"), 0u);
    // Compared character by character, with the two spaces after channelcreate.
    EXPECT_EQ(sent(), (std::vector<std::string>{"serveredit sid=5 virtualserver_name=Five virtualserver_maxclients=12",
                                                "channelcreate  cpid=0 channel_name=New return_code=create"}));
    // The edits are gone: the next set may name any id.
    EXPECT_EQ(handler->setServerVariableAsInt(6, VIRTUALSERVER_MAXCLIENTS, 10), 0u);
    EXPECT_EQ(handler->setChannelVariableAsString(9, CHANNEL_NAME, "Nine"), 0u);
}

// Each failing flush says whether the edit stays open: a later flush with the right id still sends it.
TEST_F(Properties_Test, FlushFailuresKeepOrDiscardTheEdit) {
    struct Case {
        const char* name;
        std::function<void()> prepare;  // opens an edit and sets the scene
        std::function<uint32_t(ServerConnectionHandler&)> flush;
        // What the failing flush itself must answer.
        uint32_t result;
        // Whether the edit is still open after that answer.
        bool kept;
    };
    // Captures this and not the handler, because makeHandler() replaces the handler for every row
    // and the edit has to go to the current one.
    const auto serverEdit = [this](uint64_t id) {
        handler->setServerVariableAsString(id, VIRTUALSERVER_NAME, "Renamed");
    };
    // The new name differs from the channel's current one; with an equal name a later flush would
    // find nothing to send.
    const auto channelEdit = [this](uint64_t id) { handler->setChannelVariableAsString(id, CHANNEL_NAME, "Renamed"); };
    // A flush for the wrong id, or a creation while an existing channel is edited, leaves the edit
    // open. A refused send discards a server edit or a creation, but a channel edit flushed before
    // the connection is established stays. With no edit open the codes differ: 1024 for the
    // server, 3 for a channel, 768 for a creation.
    const Case cases[] = {
        {"server: none open", [&] { establish(); },
         [](ServerConnectionHandler& h) { return h.flushServerUpdates(3, nullptr); }, 1024, false},
        {"server: other id", [&] { establish(); serverEdit(3); },
         [](ServerConnectionHandler& h) { return h.flushServerUpdates(4, nullptr); }, 1024, true},
        {"server: send refused", [&] { serverEdit(3); },
         [](ServerConnectionHandler& h) { return h.flushServerUpdates(3, nullptr); }, 1794, false},
        {"server: reserved return code", [&] { establish(); serverEdit(3); },
         [](ServerConnectionHandler& h) { return h.flushServerUpdates(3, "__x"); }, 1538, false},
        {"channel: none open", [&] { establish(); },
         [](ServerConnectionHandler& h) { return h.flushChannelUpdates(2, nullptr); }, 3, false},
        {"channel: other id", [&] { establish(); channelEdit(2); },
         [](ServerConnectionHandler& h) { return h.flushChannelUpdates(3, nullptr); }, 768, true},
        {"channel: not established", [&] { connect(); channelEdit(2); },
         [](ServerConnectionHandler& h) { return h.flushChannelUpdates(2, nullptr); }, 1794, true},
        {"channel: not in the tree", [&] { establish(); channelEdit(99); },
         [](ServerConnectionHandler& h) { return h.flushChannelUpdates(99, nullptr); }, 768, false},
        {"channel: nothing changed",
         [&] {
             // Has to come first, because "nothing changed" is judged against the channel in the
             // tree, whose name is already Talk.
             establish();
             handler->setChannelVariableAsString(2, CHANNEL_NAME, "Talk");
         },
         [](ServerConnectionHandler& h) { return h.flushChannelUpdates(2, nullptr); }, 3, false},
        {"create: none open", [&] { establish(); },
         [](ServerConnectionHandler& h) { return h.flushChannelCreation(0, nullptr); }, 768, false},
        {"create: an existing channel is edited", [&] { establish(); channelEdit(2); },
         [](ServerConnectionHandler& h) { return h.flushChannelCreation(0, nullptr); }, 768, true},
        {"create: send refused", [&] { channelEdit(0); },
         [](ServerConnectionHandler& h) { return h.flushChannelCreation(0, nullptr); }, 1794, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler for each row, so that an edit kept by one row cannot reach the next.
        makeHandler();
        c.prepare();
        // Connecting sends words of its own. With those gone, the empty list after the flush
        // proves that the failed flush sent nothing.
        record->clearSent();
        EXPECT_EQ(c.flush(*handler), c.result);
        EXPECT_TRUE(sent().empty());
        // What a correct flush does now tells whether the edit survived.
        establish();
        // Again drops the words of connecting, since the check below takes any sent text as a sign
        // of the server edit.
        record->clearSent();
        // Server 3 and channel 2 are the ids under which the rows with a kept edit opened it.
        // Without an open edit these two calls answer 1024 and 3.
        const uint32_t server = handler->flushServerUpdates(3, nullptr);
        const uint32_t channel = handler->flushChannelUpdates(2, nullptr);
        const bool kept = (server == 0 && !sent().empty()) || channel == 0;
        EXPECT_EQ(kept, c.kept) << server << " " << channel;
    }
}

TEST_F(Properties_Test, FlushesSendWhatTheEditChanged) {
    establish();
    // Tells the handler that it is on server 1. From here on an edit for id 1 is compared with the
    // known values, while other ids have nothing to be compared with.
    deliver("notifyserverupdated virtualserver_id=1");
    record->clearSent();
    // The current server, nothing changed: the id alone.
    handler->setServerVariableAsString(1, VIRTUALSERVER_NAME, "Test");
    // An unchanged server edit still succeeds and sends its bare word, whereas an unchanged
    // channel edit is answered with 3 and sends nothing.
    EXPECT_EQ(handler->flushServerUpdates(1, nullptr), 0u);
    // The current server's password: in the change list and once more at the end.
    handler->setServerVariableAsString(1, VIRTUALSERVER_PASSWORD, "pw one");
    // The space in the password travels as \s, and the return code follows after everything else.
    EXPECT_EQ(handler->flushServerUpdates(1, "rc"), 0u);
    // Another server: every value set, the password once.
    handler->setServerVariableAsString(3, VIRTUALSERVER_NAME, "Test");
    handler->setServerVariableAsString(3, VIRTUALSERVER_PASSWORD, "pw");
    // The name equals that of the current server and is sent all the same, because the edit is for
    // another one.
    EXPECT_EQ(handler->flushServerUpdates(3, nullptr), 0u);
    // A channel: only what differs from its current values.
    handler->setChannelVariableAsString(2, CHANNEL_NAME, "Talk");
    handler->setChannelVariableAsString(2, CHANNEL_TOPIC, "news");
    // The name Talk is already the channel's own and is left out; only the topic goes.
    EXPECT_EQ(handler->flushChannelUpdates(2, nullptr), 0u);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "serveredit sid=1",
                          "serveredit sid=1 virtualserver_password=pw\\sone virtualserver_password=pw\\sone return_code=rc",
                          "serveredit sid=3 virtualserver_name=Test virtualserver_password=pw",
                          "channeledit cid=2 channel_topic=news",
                      }));

    // Recording goes out from STATUS_CONNECTED on; before, nothing happens.
    record->clearSent();
    EXPECT_EQ(handler->sendClientRecording(true), 0u);
    handler->abortConnection();
    ASSERT_EQ(start(), 0u);
    // After the abort, start() only begins a new attempt. The call answers 0 as if it had worked,
    // so the result does not tell whether anything was sent.
    EXPECT_EQ(handler->sendClientRecording(false), 0u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"clientupdate client_is_recording=1"}));
}

// Quotas of servers below protocol version 8 travel in bytes.
TEST_F(Properties_Test, QuotasAreSentInBytesToOldServers) {
    // Runs the same edit against both versions, so the two expected texts differ only in the unit
    // of the quotas.
    for (const char* pv : {"pv=7", "pv=8"}) {
        SCOPED_TRACE(pv);
        makeHandler();
        std::string initserver = kInitserver;
        initserver.replace(initserver.find("pv=8"), 4, pv);
        connect(initserver);
        handler->setServerVariableAsUInt64(2, VIRTUALSERVER_DOWNLOAD_QUOTA, 3);
        // The largest 32-bit value becomes the largest 64-bit one for old servers. Multiplying it
        // like the 3, which gives 3 * 1048576 = 3145728, would yield 4503599626321920 instead.
        handler->setServerVariableAsUInt64(2, VIRTUALSERVER_UPLOAD_QUOTA, 4294967295u);
        EXPECT_EQ(handler->flushServerUpdates(2, nullptr), 0u);
        EXPECT_EQ(sent().back(), std::string(pv) == "pv=7"
                                     ? "serveredit sid=2 virtualserver_download_quota=3145728 "
                                       "virtualserver_upload_quota=18446744073709551615"
                                     : "serveredit sid=2 virtualserver_download_quota=3 "
                                       "virtualserver_upload_quota=4294967295");
    }
}

TEST_F(Properties_Test, GettersAnswerTheirCodes) {
    int32_t number = -1;
    uint64_t big = 0;
    std::string text;
    // The text getter refuses client id 0 before anything else.
    EXPECT_EQ(clientText(*handler, 0, CLIENT_NICKNAME, text), 512u);
    // The same handler without a connection gives 1794 here, so the 512 above shows that the
    // client id is checked before the connection.
    EXPECT_EQ(handler->getServerVariableAsString(VIRTUALSERVER_NAME, text), 1794u);
    connect();
    EXPECT_EQ(handler->getServerVariableAsString(VIRTUALSERVER_NAME, text), 0u);
    EXPECT_EQ(text, "Test");
    // The end marker is not a property itself, so it serves as the first index out of range.
    EXPECT_EQ(handler->getServerVariableAsInt(VIRTUALSERVER_ENDMARKER, number), 1538u);
    // A name where a number is asked for.
    EXPECT_EQ(handler->getServerVariableAsUInt64(VIRTUALSERVER_NAME, big), 1540u);
    // Server properties can be read once connected, but channels and clients need the established
    // connection. Until then even the talking flag, which later needs no client in the tree, is
    // answered with 1794.
    EXPECT_EQ(handler->getChannelVariableAsString(1, CHANNEL_NAME, text), 1794u);
    EXPECT_EQ(handler->getClientVariableAsInt(7, CLIENT_FLAG_TALKING, number), 1794u);

    establish();
    struct Case {
        const char* name;
        uint32_t result;
        std::string value;
        std::function<uint32_t(std::string&)> get;
    };
    ServerConnectionHandler& h = *handler;
    // Channel 2 is Talk and client 7 is Bob. An id that is not in the tree gives 768 for channels
    // and 512 for clients, a property index out of range gives 1538 for both.
    const Case cases[] = {
        {"channel name", 0, "Talk", [&](std::string& v) { return h.getChannelVariableAsString(2, CHANNEL_NAME, v); }},
        {"unknown channel", 768, "", [&](std::string& v) { return h.getChannelVariableAsString(99, CHANNEL_NAME, v); }},
        {"channel index", 1538, "", [&](std::string& v) { return h.getChannelVariableAsString(2, CHANNEL_ENDMARKER, v); }},
        {"client name", 0, "Bob", [&](std::string& v) { return clientText(h, 7, CLIENT_NICKNAME, v); }},
        {"unknown client", 512, "", [&](std::string& v) { return clientText(h, 99, CLIENT_NICKNAME, v); }},
        {"client index", 1538, "", [&](std::string& v) { return clientText(h, 7, 10000, v); }},
        // The talking and muted flags do not need the client in the tree.
        {"talking, unknown client", 0, "0",
         [&](std::string& v) { return clientText(h, 99, CLIENT_FLAG_TALKING, v); }},
        {"muted, unknown client", 0, "0",
         [&](std::string& v) { return clientText(h, 99, CLIENT_IS_MUTED, v); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts empty for each row, so a refused read must leave it empty to match.
        std::string value;
        EXPECT_EQ(c.get(value), c.result);
        EXPECT_EQ(value, c.value);
    }
    // The mute call takes a count and a pointer to ids, so the single id needs a variable of its
    // own.
    const uint16_t bob = 7;
    ASSERT_EQ(handler->sendClientMute(true, 1, &bob, nullptr), 0u);
    // The flag reads 1 at once, with no word from the server delivered in between.
    EXPECT_EQ(handler->getClientVariableAsInt(7, CLIENT_IS_MUTED, number), 0u);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(handler->getClientVariableAsUInt64(7, CLIENT_FLAG_TALKING, big), 0u);
    EXPECT_EQ(big, 0u);
}

TEST_F(Properties_Test, ListsOfTheTree) {
    // Both lists start with an entry on purpose: the results below hold no extra 1, so the getters
    // replace the content and do not append to it.
    std::vector<uint16_t> clients{1};
    std::vector<uint64_t> channels{1};
    uint64_t id = 0;
    EXPECT_EQ(handler->getClientList(clients), 1794u);
    EXPECT_EQ(handler->getChannelList(channels), 1794u);
    EXPECT_EQ(handler->getChannelOfClient(7, id), 1794u);
    establish();
    EXPECT_EQ(handler->getClientList(clients), 0u);
    EXPECT_EQ(clients, (std::vector<uint16_t>{5, 7}));
    EXPECT_EQ(handler->getChannelList(channels), 0u);
    EXPECT_EQ(channels, (std::vector<uint64_t>{1, 2, 3}));
    // The own client 5 is in another channel, so Bob is the only one here.
    EXPECT_EQ(handler->getChannelClientList(2, clients), 0u);
    EXPECT_EQ(clients, (std::vector<uint16_t>{7}));
    EXPECT_EQ(handler->getChannelClientList(99, clients), 768u);
    EXPECT_EQ(handler->getChannelOfClient(7, id), 0u);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(handler->getChannelOfClient(99, id), 512u);
    EXPECT_EQ(handler->getParentChannelOfChannel(3, id), 0u);
    EXPECT_EQ(id, 2u);
    // A channel at the top has parent 0, and the call succeeds; 0 is an answer here and not a
    // failure.
    EXPECT_EQ(handler->getParentChannelOfChannel(1, id), 0u);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(handler->getParentChannelOfChannel(99, id), 768u);
}

TEST_F(Properties_Test, OneVariablesRequestPerClientAndSecond) {
    EXPECT_EQ(handler->checkClientVariablesRequest(7), 1794u);
    establish();
    EXPECT_EQ(handler->checkClientVariablesRequest(7), 0u);
    // Still second 1700000000 for client 7, so the repeat is refused with 1796.
    EXPECT_EQ(handler->checkClientVariablesRequest(7), 1796u);
    EXPECT_EQ(handler->checkClientVariablesRequest(5), 0u);  // each client has its own second
    // One step of the clock to 1700000001 is enough for client 7 to be allowed again.
    wallSeconds += 1;
    EXPECT_EQ(handler->checkClientVariablesRequest(7), 0u);
    // A client that is not in the tree is refused as unknown, not counted against the limit.
    EXPECT_EQ(handler->checkClientVariablesRequest(99), 512u);
}

TEST_F(Properties_Test, ChannelEmptyTimeNeedsSubscriptionsUpToTheTop) {
    int32_t seconds = -1;
    EXPECT_EQ(handler->getChannelEmptySeconds(3, seconds), 1794u);
    establish();
    // Set before the subscription arrives, because the es=2 it carries counts back from this
    // moment: the channel has been empty since 4,998,000 ms.
    clock.setMs(5'000'000);
    // Quiet (3) has been empty for 2 s; its parent Talk (2) holds Bob.
    deliver("notifychannelsubscribed cid=3 es=2");
    clock.setMs(5'000'500);
    // Channel 3 is subscribed but its parent is not yet, and that alone gives 528.
    EXPECT_EQ(handler->getChannelEmptySeconds(3, seconds), 528u);
    deliver("notifychannelsubscribed cid=2");
    EXPECT_EQ(handler->getChannelEmptySeconds(3, seconds), 0u);
    // By now 2.5 s have passed since the channel became empty; the result is cut to whole seconds.
    EXPECT_EQ(seconds, 2);
    // Bob sits in Talk, so there is no empty time to give, and the answer is 772 although the
    // channel is subscribed.
    EXPECT_EQ(handler->getChannelEmptySeconds(2, seconds), 772u);
    EXPECT_EQ(handler->getChannelEmptySeconds(1, seconds), 772u);  // the own channel
    EXPECT_EQ(handler->getChannelEmptySeconds(99, seconds), 768u);
}

}  // namespace
}  // namespace com::velmora::client_test
