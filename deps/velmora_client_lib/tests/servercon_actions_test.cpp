// Leaving the server, kicks, local mutes, the account identity and data updates and channel paths.
#include "servercon_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// How far the connection has come decides most answers here: start() leaves the attempt under way,
// connect() reaches STATUS_CONNECTED without a tree, and establish() adds the tree with the own
// client. A call made too early for its needs answers 1794 and sends nothing.
class Actions_Test : public Server_Connection_Test {
protected:
    // Texts only, in sending order; a test that needs a command's type or its disconnect mark
    // reads record->commands() instead.
    std::vector<std::string> sent() { return record->texts(); }
};

TEST_F(Actions_Test, StopConnectionLeavesOrAbortsByStatus) {
    EXPECT_EQ(handler->stopConnection("bye"), 1794u);

    // While connecting there is nobody to say goodbye to: the attempt ends at once, reported with error 0.
    ASSERT_EQ(start(), 0u);
    // Drops whatever start() sent, so the empty check at the end speaks of stopConnection() alone.
    record->clearSent();
    EXPECT_EQ(handler->stopConnection("bye"), 0u);
    EXPECT_EQ(handler->getConnectStatus(), STATUS_DISCONNECTED);
    // Each entry is status/error: 1/0 comes from start(), 0/0 from the stop.
    EXPECT_EQ(statusCalls(), (std::vector<std::string>{"1/0", "0/0"}));
    EXPECT_EQ(record->stopCalls, 1);
    EXPECT_TRUE(sent().empty());

    connect();
    EXPECT_EQ(handler->stopConnection("see you"), 0u);
    const auto commands = record->commands();
    ASSERT_EQ(commands.size(), 1u);
    // The space in the message travels as \s, and the goodbye carries no return code.
    EXPECT_EQ(commands[0].text, "clientdisconnect reasonid=8 reasonmsg=see\\syou");
    EXPECT_TRUE(commands[0].disconnect);
    // The connection ends when the server says we left, not before.
    EXPECT_EQ(handler->getConnectStatus(), STATUS_CONNECTED);
}

TEST_F(Actions_Test, NothingIsSentAfterTheGoodbye) {
    connect();
    ASSERT_EQ(handler->stopConnection(""), 0u);
    record->clearSent();
    // What the connection would still say while the server's answer is awaited: a second goodbye, the own
    // client's changes as devices close, the host's requests, voice.
    EXPECT_EQ(handler->stopConnection("again"), 1794u);
    // A pending change is made first, so the flush has something to send and its 1794 comes from
    // the goodbye, not from a lack of changes.
    handler->setClientSelfVariableAsInt(CLIENT_INPUT_MUTED, 1);
    EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 1794u);
    EXPECT_EQ(handler->sendClientKick(nullptr, "x", 4, nullptr), 1794u);
    const uint8_t voice[] = {1, 2, 3};
    EXPECT_EQ(handler->sendVoice(sizeof voice, voice, 4), 1794u);
    EXPECT_TRUE(record->commands().empty());  // voice packets are recorded there too
    // A new connection speaks again.
    handler->endConnection(0);
    connect();
    EXPECT_EQ(handler->sendClientKick(nullptr, "x", 4, nullptr), 0u);
}

TEST_F(Actions_Test, KickNamesEachClientInItsOwnGroup) {
    // Kick lists end with a 0 instead of carrying a length: {7, 9, 0} names clients 7 and 9, and a
    // lone 0 names nobody.
    const uint16_t two[] = {7, 9, 0};
    const uint16_t none[] = {0};
    EXPECT_EQ(handler->sendClientKick(two, "", 5, nullptr), 1794u);
    connect();
    EXPECT_EQ(handler->sendClientKick(two, "", 5, nullptr), 0u);
    EXPECT_EQ(handler->sendClientKick(none, "go away", 4, "k1"), 0u);
    // This return code is refused with 1538 before anything goes out, which is why the list below
    // has two entries for three calls.
    EXPECT_EQ(handler->sendClientKick(nullptr, "x", 4, "__k"), 1538u);
    // The reason stands once, in the first group; the second client adds just clid=9. An empty
    // message leaves the bare key reasonmsg, and an empty client list still sends the command,
    // without any clid.
    EXPECT_EQ(sent(), (std::vector<std::string>{"clientkick reasonid=5 reasonmsg clid=7|clid=9",
                                                "clientkick reasonid=4 reasonmsg=go\\saway return_code=k1"}));
}

TEST_F(Actions_Test, MutesChangeTheLocalSetAndSendOnlyChanges) {
    const uint16_t bob = 7, own = 5, stranger = 9;
    connect();
    // Being connected is not enough for a mute: it needs the tree that establish() brings.
    EXPECT_EQ(handler->sendClientMute(true, 1, &bob, nullptr), 1794u);
    establish();
    Recording_Decode_Manager decoder;
    handler->setPlaybackObjects(nullptr, &decoder);

    EXPECT_EQ(handler->sendClientMute(true, 1, &own, nullptr), 0u);  // never oneself
    EXPECT_EQ(handler->sendClientMute(false, 1, &stranger, nullptr), 0u);  // was not muted
    EXPECT_TRUE(sent().empty());

    // Mutes take a count beside the array, unlike the 0-terminated lists of kicks.
    const uint16_t both[] = {7, 9};
    EXPECT_EQ(handler->sendClientMute(true, 2, both, "m"), 0u);
    EXPECT_EQ(handler->sendClientMute(true, 1, &bob, nullptr), 0u);  // already muted: nothing
    EXPECT_EQ(handler->sendClientMute(false, 2, both, nullptr), 0u);
    EXPECT_EQ(sent(), (std::vector<std::string>{"clientmute clid=7|clid=9 return_code=m", "clientunmute clid=7|clid=9"}));
    // One reset for each client although both were muted and unmuted; the repeated mute of client
    // 7 adds none.
    EXPECT_EQ(decoder.resets, (std::vector<std::string>{"7 1", "9 1"}));
    std::vector<std::string> updates;
    for (const auto& c : calls("UpdateClient")) updates.push_back(c.args[0] + " by " + c.args[1]);
    // Real changes are announced client by client: 7 and 9 for the mute, then 7 and 9 for the
    // unmute.
    EXPECT_EQ(updates, (std::vector<std::string>{"7 by 0", "9 by 0", "7 by 0", "9 by 0"}));
    // The decoder is a local of this test and the handler outlives it, so the pointer is taken
    // back here.
    handler->setPlaybackObjects(nullptr, nullptr);

    // The set outlives a refused send and goes with the connection.
    EXPECT_EQ(handler->sendClientMute(true, 1, &bob, "__bad"), 1538u);
    int32_t muted = 0;
    EXPECT_EQ(handler->getClientVariableAsInt(7, CLIENT_IS_MUTED, muted), 0u);
    EXPECT_EQ(muted, 1);
    handler->abortConnection();
    establish();
    EXPECT_EQ(handler->getClientVariableAsInt(7, CLIENT_IS_MUTED, muted), 0u);
    EXPECT_EQ(muted, 0);
}

TEST_F(Actions_Test, AccountIdUpdatesNeedTheOwnClientAndAReadableId) {
    Log_Capture log;
    ASSERT_EQ(start(), 0u);
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text()), 1794u);
    EXPECT_EQ(handler->updateAccountData("cert", "", "", 0), 1794u);
    handler->abortConnection();
    connect();
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of("anything")), 1794u);  // no tree yet
    establish();

    // Deleting while none is set sends nothing.
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text()), 0u);
    EXPECT_TRUE(log.contains("try to delete myvlid while no valid myvlid is set - abort", logging::LogLevel_INFO));
    // This library cannot read account identities yet.
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of("AAAA")), 4608u);
    EXPECT_TRUE(sent().empty());

    // Gives the own client an account id, so the same empty call that sent nothing above now has
    // something to delete.
    deliver("notifyclientupdated clid=5 client_myvelmora_id=old");
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text()), 0u);
    ASSERT_EQ(record->commands().size(), 1u);
    // Deletion is the bare key without a value.
    EXPECT_EQ(record->commands()[0].text, "updatemyvlid myVelmoraId");
    EXPECT_EQ(record->commands()[0].type, COMMAND);
}

TEST_F(Actions_Test, AccountIdProofNeedsTheConnectionsKeys) {
    bool asked = false;
    // This reader accepts any text, so the call gets past the point where the test above ended
    // with 4608. It has to be set before makeHandler() builds the handler that uses it.
    readAccountIdentity = [&](const std::string& text, Account_Identity& out) {
        asked = true;
        return Account_Identity::fromFields(text, 1600000000, std::string(32, 'p'), std::string(32, 's'),
                                            std::string(70, 'g'), out);
    };
    makeHandler();
    connect(kInitserver, "127.0.0.1", false);
    establish();
    // The transport's connection never agreed keys, so there is no proof to give.
    EXPECT_EQ(handler->updateAccountId(Account_Signing_Text::copy_of("account-1")), 1794u);
    // Shows that the identity was read first and the 1794 came from the missing keys.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Actions_Test, AccountDataSendsWhatIsGivenOrAskedFor) {
    connect();
    struct Case {
        const char* certificate;
        const char* badges;
        const char* avatar;
        uint32_t flags;
        const char* text;
    };
    // A value that is given is sent whatever the flags say; the flags ask for fields left empty, 1
    // for the badge and 2 for the avatar, which then go out as bare keys. The certificate key is
    // present in each row, bare when empty.
    const Case cases[] = {
        {"cert", "", "", 0, "updatemyvldata myvl_certificate=cert"},
        {"", "", "", 1, "updatemyvldata myvl_certificate myvl_signed_badge"},
        {"", "", "", 2, "updatemyvldata myvl_certificate myvl_avatar"},
        {"c 1", "b", "a", 0, "updatemyvldata myvl_certificate=c\\s1 myvl_signed_badge=b myvl_avatar=a"},
    };
    for (const Case& c : cases) {
        record->clearSent();
        EXPECT_EQ(handler->updateAccountData(c.certificate, c.badges, c.avatar, c.flags), 0u);
        EXPECT_EQ(sent(), (std::vector<std::string>{c.text}));
    }
}

TEST_F(Actions_Test, ChannelPathsNeedTheTree) {
    uint64_t id = 99;
    connect();
    EXPECT_EQ(handler->getChannelIDFromPath("Talk", id), 1794u);
    establish();
    // Names lead down the tree, while "/2" reaches channel 2 by its id. A path that leads nowhere
    // is no error: the call still answers 0 and sets the id to 0.
    const std::pair<const char*, uint64_t> cases[] = {{"Talk/Quiet", 3}, {"/2", 2}, {"Nowhere", 0}, {"Lobby", 1}};
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(handler->getChannelIDFromPath(path, id), 0u);
        EXPECT_EQ(id, expected) << path;
    }
}

}  // namespace
}  // namespace com::velmora::client_test
