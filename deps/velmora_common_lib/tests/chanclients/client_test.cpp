// Client and Client_Entry: construction, subscriptions, two-sided mutes, teardown, cached text and the edit
// checks.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"
#include "recording_log_sink.h"

namespace velmora_test {
namespace {

// Common setup for the Client tests: a tree driven by a hand-set clock, holding channels 5 and 9,
// to which each test adds the clients it needs. Members are built in declaration order and
// destroyed in reverse, so the tree goes first, while the clock it was given and the log sink
// still exist. Keep that order when adding members.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs against a
        // tree without its channels. Nine carries order 5, the id of the channel added just before
        // it.
        ASSERT_EQ(tree.addChannel(5, 0, Channel_Props{"Five"}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(9, 0, Channel_Props{"Nine", 5}.build(), 0).error, 0u);
    }
    // Adds a client under a fixed id, so that tests can look it up by a literal such as
    // find_client(1). The id is widened to 32 bits before the flag is combined with it. A failed
    // add is recorded without ending the test, and the nickname in the message tells which call it
    // was.
    uint16_t join(uint16_t id, ChannelID channel, const std::string& nick) {
        const uint64_t r = tree.addClient(uint32_t{id} | ChanClients::kGivenClientIDFlag, channel, clientProps(nick));
        EXPECT_EQ(addedError(r), 0u) << nick;
        return addedID(r);
    }

    velmora_test::Recording_Sink sink;
    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(ClientTest, NewClientState) {
    // Starts non-zero, so the check for 0 proves that the constructor wrote the result.
    unsigned int error = 99;
    Client client(3, 7, tree.getChannel(5), clientProps("Ann"), error, clock);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(client.getSubscriptionCount(), 0);
    EXPECT_EQ(client.getClientString(), "");
    EXPECT_EQ(client.getPingDeviation(), 255);
    EXPECT_EQ(client.get3DPosition(), (Client::Position{0, 0, 0}));
    EXPECT_EQ(client.getActivityTime(), static_cast<int64_t>(clock.nowMs()));
    EXPECT_EQ(client.getTag(), 0u);
    EXPECT_EQ(client.getClientChannelID(), 5u);
    EXPECT_FALSE(tree.getChannel(5).get()->channelClients().count(7));  // joining is the entry's business
    // Only the clock moves here, so the idle time is exactly the 250 ms advanced; touchActivity()
    // then brings it back to 0.
    clock.advanceMs(250);
    EXPECT_EQ(client.getIdleMilliseconds(), 250);
    EXPECT_EQ(client.advanceActivity(0), client.getActivityTime());
    client.touchActivity();
    EXPECT_EQ(client.getIdleMilliseconds(), 0);
    const float xyz[3] = {1.5f, -2.0f, 3.0f};
    client.set3DPosition(xyz);
    // A null position is ignored: the values set by the call before must still be there. All three
    // are exact in binary, so comparing with equality is sound.
    client.set3DPosition(nullptr);
    EXPECT_EQ(client.get3DPosition(), (Client::Position{1.5f, -2.0f, 3.0f}));
}

TEST_F(ClientTest, SubscriptionsLogRepeatsAndUnknowns) {
    join(1, 5, "Ann");
    Client* ann = tree.find_client(1).get();
    const Channel_Ptr nine = tree.getChannel(9);
    // Joining already subscribed Ann to her own channel 5. The first call adds channel 9 and makes
    // the count 2; the repeat only logs.
    ann->channelSubscribe(nine);
    ann->channelSubscribe(nine);
    EXPECT_EQ(ann->getSubscriptionCount(), 2);
    ann->channelUnsubscribe(77);
    EXPECT_EQ(ann->getSubscriptionCount(), 2);
    EXPECT_EQ(sink.lines(1), (std::vector<std::string>{
                               "Client: channelSubscribe() Already subscribed to the channel",
                               "Client: channelUnsubscribe(77) Could not find channel in subscription list"}));
    // Fatal on purpose: the next line indexes element 1. Her own channel holds index 0 and the
    // later subscription follows it.
    ASSERT_EQ(ann->getSubscriptions().size(), 2u);
    EXPECT_EQ(ann->getSubscriptions()[1].get()->getChannelID(), 9u);
}

TEST_F(ClientTest, MutesAreKeptOnBothSidesAndDieWithEitherClient) {
    join(1, 5, "Ann");
    join(2, 5, "Bob");
    join(3, 5, "Cid");
    std::vector<uint16_t> notFound;
    // An unknown target does not fail the call: 40 is handed back in notFound, the result is still
    // 0 and client 2 is muted all the same.
    ASSERT_EQ(tree.addMutedClients(1, {2, 40}, notFound), 0u);
    EXPECT_EQ(notFound, std::vector<uint16_t>{40});
    ASSERT_EQ(tree.addMutedClients(3, {1}, notFound), 0u);
    // Plain pointers that own nothing. Bob's is last used before client 2 is deleted and Ann's
    // before client 1 is; new checks have to respect that order.
    Client* ann = tree.find_client(1).get();
    Client* bob = tree.find_client(2).get();
    EXPECT_TRUE(ann->isMuting(2));
    EXPECT_TRUE(bob->isMutedBy(1));
    ann->muteClient(tree.find_client(1), tree.find_client(2));  // again: nothing changes
    std::vector<uint16_t> mutedBy;
    // The list shows a repeat that a yes/no query would hide: after muting twice it must hold 1
    // once, not twice.
    bob->appendMutedByIDs(mutedBy);
    EXPECT_EQ(mutedBy, std::vector<uint16_t>{1});
    // Client 3 mutes Ann, but Ann does not mute client 3. Unmuting in the direction that does not
    // exist must leave the opposite one alone.
    ann->unmuteClient(3);  // not muted: nothing
    EXPECT_TRUE(ann->isMutedBy(3));

    EXPECT_EQ(tree.delClient(2), 0u);  // B goes: A no longer mutes it
    EXPECT_FALSE(ann->isMuting(2));
    EXPECT_EQ(tree.delClient(1), 0u);  // A goes: C no longer lists it
    EXPECT_FALSE(tree.find_client(3).get()->isMuting(1));
    // An unknown muting client is an error, whereas an unknown target such as 40 above is merely
    // reported.
    EXPECT_EQ(tree.removeMutedClients(1, {2}), ERROR_client_invalid_id);
    EXPECT_EQ(tree.addMutedClients(1, {3}, notFound), ERROR_client_invalid_id);
}

TEST_F(ClientTest, UnmuteUndoesBothSides) {
    join(1, 5, "Ann");
    join(2, 5, "Bob");
    std::vector<uint16_t> notFound;
    ASSERT_EQ(tree.addMutedClients(1, {2}, notFound), 0u);
    // No client 9 exists, yet the call returns 0 and still lifts the mute on client 2.
    ASSERT_EQ(tree.removeMutedClients(1, {2, 9}), 0u);
    EXPECT_FALSE(tree.find_client(1).get()->isMuting(2));
    EXPECT_TRUE(tree.find_client(2).get()->isMutedByNobody());
}

TEST_F(ClientTest, TeardownLeavesNoChannelReference) {
    join(1, 5, "Ann");
    Client* ann = tree.find_client(1).get();
    const Channel_Ptr nine = tree.getChannel(9);
    // Gives Ann a second channel that refers to her: joining listed her in channel 5, and this
    // makes channel 9 list her as a subscriber. Deleting her has to clear both.
    ASSERT_EQ(nine.get()->addSubscriber(tree.find_client(1), nine), 0u);
    {
        Client copy(*ann);  // a snapshot: destroying it touches nothing
        EXPECT_TRUE(copy.isCopy());
        EXPECT_EQ(copy.getClientString(), ann->getClientString());
    }
    // Checked after the copy's scope has ended: its destructor must not have taken the original
    // out of either channel, although both share client id 1.
    EXPECT_TRUE(tree.getChannel(5).get()->channelClients().count(1));
    EXPECT_TRUE(nine.get()->isSubscriber(1));
    ASSERT_EQ(tree.delClient(1), 0u);
    EXPECT_EQ(tree.getChannel(5).get()->getChannelClientCount(), 0u);
    EXPECT_FALSE(tree.getChannel(5).get()->isSubscriber(1));
    EXPECT_FALSE(nine.get()->isSubscriber(1));
}

TEST_F(ClientTest, ObserverHearsTheTeardown) {
    struct Observer : I_Client_Observer {
        std::vector<uint16_t> removed;
        void onClientRemoved(uint16_t id) override { removed.push_back(id); }
    } observer;
    join(4, 5, "Ann");
    // The observer is a local, while the tree belongs to the fixture and outlives it. Client 4 is
    // therefore deleted inside the test, before the observer goes out of scope.
    tree.find_client(4).get()->setObserver(&observer);
    ASSERT_EQ(tree.delClient(4), 0u);
    EXPECT_EQ(observer.removed, std::vector<uint16_t>{4});
}

TEST_F(ClientTest, ChannelGoneGivesChannelIdZero) {
    // This channel is never added to the tree, so holder is its only owner and the test decides
    // when it dies.
    auto holder = std::make_shared<Sync_Value_Unique<Channel>>(
        std::make_unique<Channel>(3, 50, tree.getRootChannel(), Channel_Props{"X"}.build(), clock));
    unsigned int error = 0;
    Client client(3, 7, Channel_Ptr(holder, true), clientProps("Ann"), error, clock);
    EXPECT_EQ(client.getClientChannelID(), 50u);
    // The client's reference does not keep the channel alive. Once the owner is gone, the id is
    // reported as 0 rather than as a remembered 50.
    holder.reset();
    EXPECT_EQ(client.getClientChannelID(), 0u);
}

TEST_F(ClientTest, CachedTextEscapesValues) {
    // Built by hand because clientProps() would also set the unique identifier. Left unset, it
    // must appear in the cached text as a bare key without "=".
    Variables props(clientPrototype());
    props.setVariableAsString(CLIENT_NICKNAME, std::string("Ann"));
    const uint64_t r = tree.addClient(7 | ChanClients::kGivenClientIDFlag, 5, props);
    ASSERT_EQ(addedError(r), 0u);
    Client* ann = tree.find_client(7).get();
    // rfind() with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(ann->getClientString().rfind("clid=7 client_unique_identifier client_nickname=Ann client_input_muted=0 ", 0), 0u)
        << ann->getClientString();
    EXPECT_EQ(ann->getClientString().find("client_version"), std::string::npos);
    // An edit must refresh the cached text, with the blank in the value written as \s.
    ASSERT_EQ(tree.editClient(7, clientChanges({{CLIENT_AWAY_MESSAGE, "gone fishing"}})), 0u);
    EXPECT_NE(ann->getClientString().find("client_away_message=gone\\sfishing"), std::string::npos);
}

TEST_F(ClientTest, PropertyCheckTable) {
    // 30 letters in 60 bytes. It passes where 31 one-byte letters are refused, so the limit counts
    // characters, not bytes.
    const std::string multiByte30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "\xc3\xa4";
        return s;
    }();
    const struct {
        const char* what;
        std::vector<std::pair<size_t, std::string>> values;
        unsigned int error;
    } cases[] = {
        {"nothing", {}, 0},
        {"nickname 2", {{CLIENT_NICKNAME, "ab"}}, ERROR_parameter_invalid_size},
        {"nickname 3", {{CLIENT_NICKNAME, "abc"}}, 0},
        {"nickname 30", {{CLIENT_NICKNAME, std::string(30, 'n')}}, 0},
        {"nickname 31", {{CLIENT_NICKNAME, std::string(31, 'n')}}, ERROR_parameter_invalid_size},
        {"nickname 30 two-byte letters", {{CLIENT_NICKNAME, multiByte30}}, 0},
        {"malformed nickname", {{CLIENT_NICKNAME, "ab\xff"}}, ERROR_parameter_convert},
        {"phonetic 31", {{CLIENT_NICKNAME_PHONETIC, std::string(31, 'p')}}, ERROR_parameter_invalid_size},
        {"away 81", {{CLIENT_AWAY_MESSAGE, std::string(81, 'a')}}, ERROR_parameter_invalid_size},
        {"talk request 51", {{CLIENT_TALK_REQUEST_MSG, std::string(51, 't')}}, ERROR_parameter_invalid_size},
        {"description 201", {{CLIENT_DESCRIPTION, std::string(201, 'd')}}, ERROR_parameter_invalid_size},
        {"malformed description", {{CLIENT_DESCRIPTION, "\xc3"}}, ERROR_parameter_convert},
        {"client_type alone", {{CLIENT_TYPE, "1"}}, 0},
        {"input deactivated", {{CLIENT_INPUT_DEACTIVATED, "1"}}, ERROR_parameter_invalid},
        {"unique identifier", {{CLIENT_UNIQUE_IDENTIFIER, "x"}}, ERROR_parameter_invalid},
        {"talking flag", {{CLIENT_FLAG_TALKING, "1"}}, ERROR_parameter_invalid},
    };
    for (const auto& c : cases) {
        // A fresh set for each row, so no value from an earlier row can influence the result.
        Variables v(clientPrototype());
        for (const auto& [index, text] : c.values) v.setVariableAsString(index, text);
        EXPECT_EQ(Client::checkClientProperties(v), c.error) << c.what;
    }
    Variables unsetLong(clientPrototype());  // a long description that is not marked set passes
    unsetLong.setVariableAsString(CLIENT_DESCRIPTION, std::string(300, 'd'));
    // Removes only the mark and leaves the 300 characters in place. The table refuses 201 when
    // marked, so passing here shows that unmarked values are skipped.
    unsetLong.clearVariableSet(CLIENT_DESCRIPTION);
    EXPECT_EQ(Client::checkClientProperties(unsetLong), 0u);
}

TEST_F(ClientTest, TextCleanUpAndTypeQueries) {
    join(1, 5, "Ann");
    Client* ann = tree.find_client(1).get();
    // A no-break space and a blank in front, a DEL and a blank behind: all four go. The line feed
    // inside the away message is dropped too, without a blank taking its place.
    ann->setVariableAsString(CLIENT_NICKNAME, std::string("\xc2\xa0 Ann\x7f "));
    ann->setVariableAsString(CLIENT_AWAY_MESSAGE, std::string("a\nb"));
    ann->normalizeTextProperties();
    EXPECT_EQ(ann->getVariableAsString(CLIENT_NICKNAME), "Ann");
    EXPECT_EQ(ann->getVariableAsString(CLIENT_AWAY_MESSAGE), "ab");
    EXPECT_TRUE(ann->isNormalClient());
    EXPECT_FALSE(ann->isQueryClient());
    ann->setTalking(true);
    EXPECT_TRUE(ann->isTalking());
}

TEST(ClientEntryTest, OwnsTheClientUntilReleased) {
    Manual_Model_Clock clock;
    auto channel = std::make_shared<Sync_Value_Unique<Channel>>(
        std::make_unique<Channel>(3, 5, Channel_Ptr(), Channel_Props{"C"}.build(), clock));
    const Channel_Ptr channelRef(channel, true);
    unsigned int error = 0;
    Client_Entry entry(std::make_unique<Client>(3, 7, channelRef, clientProps("Ann"), error, clock), "uid-7");
    EXPECT_EQ(entry.getDeletedTime(), 0u);
    // Taken before the release, to show that references already handed out stop resolving as well,
    // not just those fetched afterwards.
    const Client_Ptr before = entry.get_client();
    ASSERT_TRUE(before.resolves());
    EXPECT_EQ(before.get()->getClientID(), 7);
    EXPECT_TRUE(channel->get()->channelClients().count(7));  // the entry entered it in its channel
    entry.releaseClient();
    EXPECT_FALSE(before.resolves());
    // After the release the entry still answers as found and keeps its unique identifier, but its
    // reference leads to no client. Callers must check resolves() before using get().
    EXPECT_TRUE(entry.get_client().found());
    EXPECT_FALSE(entry.get_client().resolves());
    EXPECT_EQ(entry.getUniqueIdentifier(), "uid-7");
    EXPECT_EQ(channel->get()->getChannelClientCount(), 0u);
    entry.setDeletedTime(42);
    EXPECT_EQ(entry.getDeletedTime(), 42u);
}

TEST(ClientEntryTest, ClientWhoseChannelIsGoneJoinsNothing) {
    Manual_Model_Clock clock;
    auto channel = std::make_shared<Sync_Value_Unique<Channel>>(
        std::make_unique<Channel>(3, 5, Channel_Ptr(), Channel_Props{"C"}.build(), clock));
    const Channel_Ptr channelRef(channel, true);
    // The channel dies before the client is built, so the entry's constructor meets a reference
    // that no longer resolves. It must skip the joining and still hold a usable client.
    channel.reset();
    unsigned int error = 0;
    Client_Entry entry(std::make_unique<Client>(3, 7, channelRef, clientProps("Ann"), error, clock), "u");
    EXPECT_TRUE(entry.get_client().resolves());
    EXPECT_EQ(entry.get_client().get()->getClientChannelID(), 0u);
}

}  // namespace
}  // namespace velmora_test
