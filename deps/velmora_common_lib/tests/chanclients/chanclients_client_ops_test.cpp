// Client operations of the tree: each refusal with its error and the tree unchanged, a second leave of the
// same client, nickname bookkeeping, the move limits and the empty-since times that follow the clients.
#include <gtest/gtest.h>

#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"
#include "recording_log_sink.h"

namespace velmora_test {
namespace {

// 1 "Lobby" (permanent, default) and 2 "Games" with 21 "Chess" at the top level.
class ClientOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(tree.addChannel(1, 0, Channel_Props{"Lobby", 0, true, false, true}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(2, 0, Channel_Props{"Games", 1}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(21, 2, Channel_Props{"Chess"}.build(), 0).error, 0u);
        join(1, 1, "Ann");
        join(2, 21, "Bob");
    }
    uint16_t join(uint16_t id, ChannelID channel, const std::string& nick) {
        const uint64_t r = tree.addClient(uint32_t{id} | ChanClients::kGivenClientIDFlag, channel, clientProps(nick));
        EXPECT_EQ(addedError(r), 0u) << nick;
        return addedID(r);
    }
    void setChannel(ChannelID id, size_t index, const std::string& value) {
        tree.getChannel(id).get()->setVariableAsString(index, value);
    }

    velmora_test::Recording_Sink sink;
    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(ClientOpsTest, AddRefusalsLeaveTheTreeUnchanged) {
    const struct {
        const char* what;
        uint32_t idWord;
        ChannelID channel;
        std::string nickname;
        uint32_t error;
    } cases[] = {
        {"nickname of a visible client", 5 | ChanClients::kGivenClientIDFlag, 1, "Ann", ERROR_client_nickname_inuse},
        {"unknown channel", 5 | ChanClients::kGivenClientIDFlag, 77, "Cid", ERROR_channel_invalid_id},
        {"unknown channel, new id", 0, 77, "Cid", ERROR_channel_invalid_id},
        {"id of a visible client", 2 | ChanClients::kGivenClientIDFlag, 1, "Cid", ERROR_client_invalid_id},
        {"id of a visible client in its own channel", 2 | ChanClients::kGivenClientIDFlag, 21, "Cid",
         ERROR_client_invalid_id},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        const uint64_t r = tree.addClient(c.idWord, c.channel, clientProps(c.nickname));
        EXPECT_EQ(addedError(r), c.error) << c.what;
        EXPECT_EQ(addedID(r), 0) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
        EXPECT_FALSE(tree.isNicknameInUse("Cid")) << c.what;
    }
}

TEST_F(ClientOpsTest, AddFormsAndIdSources) {
    int error = 99;
    const uint64_t drawn = tree.addClient(2, clientProps("Cid"), error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(addedID(drawn), 3);  // the sequence starts at 1 and skips the taken ids 1 and 2
    EXPECT_EQ(tree.find_client(addedID(drawn)).get()->getVariableAsString(CLIENT_NICKNAME), "Cid");
    const uint64_t given = tree.addClient(uint16_t{40}, 2, clientProps("Dee"), error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(addedID(given), 40);
    EXPECT_EQ(tree.peek_client(40)->getVariableAsString(CLIENT_NICKNAME), "Dee");
    // Bit 16 with id 0 draws a new id.
    EXPECT_NE(addedID(tree.addClient(ChanClients::kGivenClientIDFlag, 2, clientProps("Eve"))), 0);
    EXPECT_TRUE(tree.getChannel(2).get()->channelClients().count(40));
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), 0u);
}

TEST_F(ClientOpsTest, AddUnderTheIdOfADeletedClientReplacesItsEntry) {
    ASSERT_EQ(tree.delClient(2), 0u);
    EXPECT_EQ(tree.getDeadClientCount(), 1u);
    join(2, 1, "Bobby");
    EXPECT_EQ(tree.getDeadClientCount(), 0u);
    EXPECT_EQ(tree.getClientCount(), 2u);
    EXPECT_EQ(tree.find_client(2).get()->getClientChannelID(), 1u);
    EXPECT_EQ(tree.peek_client(2), tree.find_client(2).get());
}

TEST_F(ClientOpsTest, EditRefusalsLeaveTheTreeUnchanged) {
    const struct {
        const char* what;
        uint16_t id;
        Variables changes;
        uint32_t error;
    } cases[] = {
        {"too short a nickname", 1, clientChanges({{CLIENT_NICKNAME, "ab"}}), ERROR_parameter_invalid_size},
        {"unknown client", 9, clientChanges({{CLIENT_AWAY, "1"}}), ERROR_client_invalid_id},
        {"client_type", 1, clientChanges({{CLIENT_TYPE, "1"}}), ERROR_parameter_invalid},
        {"client_unique_identifier", 1, clientChanges({{CLIENT_UNIQUE_IDENTIFIER, "x"}}), ERROR_parameter_invalid},
        {"client_default_channel", 1, clientChanges({{CLIENT_DEFAULT_CHANNEL, "/1"}}), ERROR_parameter_invalid},
        {"client_key_offset", 1, clientChanges({{CLIENT_KEY_OFFSET, "5"}}), ERROR_parameter_invalid},
        {"its own nickname", 1, clientChanges({{CLIENT_NICKNAME, "Ann"}}), ERROR_client_nickname_inuse},
        {"another client's nickname", 1, clientChanges({{CLIENT_NICKNAME, "Bob"}}), ERROR_client_nickname_inuse},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        EXPECT_EQ(tree.editClient(c.id, c.changes), c.error) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
}

TEST_F(ClientOpsTest, NicknameEditFreesTheOldName) {
    ASSERT_EQ(tree.editClient(1, clientChanges({{CLIENT_NICKNAME, "Anna"}, {CLIENT_AWAY, "1"}})), 0u);
    EXPECT_FALSE(tree.isNicknameInUse("Ann"));
    EXPECT_TRUE(tree.isNicknameInUse("Anna"));
    EXPECT_NE(tree.find_client(1).get()->getClientString().find("client_nickname=Anna"), std::string::npos);
    EXPECT_NE(tree.find_client(1).get()->getClientString().find("client_away=1"), std::string::npos);
    join(3, 1, "Ann");  // the old name is free for another client
}

TEST_F(ClientOpsTest, DeleteKeepsTheIdAndStampsTheChannel) {
    clock.advanceMs(700);
    ASSERT_EQ(tree.delClient(2), 0u);
    EXPECT_FALSE(tree.find_client(2).resolves());
    EXPECT_EQ(tree.getClientCount(), 1u);
    EXPECT_FALSE(tree.isNicknameInUse("Bob"));
    EXPECT_EQ(tree.getChannel(21).get()->getChannelClientCount(), 0u);
    // The client has left the list before the emptiness check: the channel and its parent count as empty.
    EXPECT_EQ(tree.getChannel(21).get()->getEmptySince(), clock.nowMs());
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), clock.nowMs());
    EXPECT_EQ(tree.getChannelString(21, clock.nowMs() + 90500), tree.getChannelString(21, 0) + " es=90");
}

TEST_F(ClientOpsTest, SecondLeaveAndUnknownIdsAreRefusedWithoutHarm) {
    ASSERT_EQ(tree.delClient(2), 0u);
    const std::string before = treeSnapshot(tree);
    EXPECT_EQ(tree.delClient(2), ERROR_client_invalid_id);
    EXPECT_EQ(tree.delClient(77), ERROR_client_invalid_id);
    EXPECT_EQ(treeSnapshot(tree), before);
    EXPECT_EQ(sink.lines(1), (std::vector<std::string>{"ChanClients: delClient() client was already deleted",
                                                      "ChanClients: delClient() client does not exist"}));
}

TEST_F(ClientOpsTest, MoveRefusalsAndEmptySinceTimes) {
    const struct {
        const char* what;
        uint16_t id;
        ChannelID channel;
        uint32_t error;
    } cases[] = {
        {"unknown client", 9, 1, ERROR_client_invalid_id},
        {"unknown channel", 1, 77, ERROR_channel_invalid_id},
        {"already there", 1, 1, ERROR_channel_already_in},
    };
    for (const auto& c : cases) {
        const std::string before = treeSnapshot(tree);
        EXPECT_EQ(tree.moveClient(c.id, c.channel), c.error) << c.what;
        EXPECT_EQ(tree.checkClientMove(c.id, c.channel, true), c.error) << c.what;
        EXPECT_EQ(treeSnapshot(tree), before) << c.what;
    }
    clock.advanceMs(300);
    ASSERT_EQ(tree.moveClient(2, 1), 0u);
    EXPECT_EQ(tree.find_client(2).get()->getClientChannelID(), 1u);
    EXPECT_EQ(tree.getChannel(21).get()->getEmptySince(), clock.nowMs());
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), clock.nowMs());
    EXPECT_EQ(tree.getChannel(1).get()->getEmptySince(), 0u);
    EXPECT_TRUE(tree.getChannel(21).get()->isSubscriber(2));  // subscriptions stay with the channel
    ASSERT_EQ(tree.moveClient(2, 21), 0u);
    EXPECT_EQ(tree.getChannel(21).get()->getEmptySince(), 0u);
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), 0u);
}

TEST_F(ClientOpsTest, MovesKeepOnlyTheSubscriptionOfTheChannelLeftLast) {
    // Ann is subscribed to Chess by the server, not by entering it: that subscription outlives every move.
    const Channel_Ptr chess = tree.getChannel(21);
    ASSERT_EQ(chess.get()->addSubscriber(tree.find_client(1), chess), 0u);
    const struct {
        uint16_t client;
        ChannelID to;
        std::vector<ChannelID> subscribed;
        std::vector<ChannelID> notSubscribed;
    } steps[] = {
        {2, 1, {1, 21}, {2}},  // Bob leaves Chess: kept, as the channel left last
        {2, 2, {2, 1}, {21}},  // leaving Lobby drops Chess: one kept channel at a time
        {2, 1, {1, 2}, {21}},  // back in Lobby, which was kept: Games is the kept one now
        {1, 2, {2, 1, 21}, {}},
        {1, 21, {21, 2}, {1}},  // entering an explicitly subscribed channel makes no subscription of its own
        {1, 1, {1, 21, 2}, {}},  // ... so leaving it keeps the one before as well as the explicit one
        {1, 2, {2, 1, 21}, {}},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(tree.moveClient(step.client, step.to), 0u);
        Client* client = tree.find_client(step.client).get();
        for (ChannelID id : step.subscribed) {
            EXPECT_TRUE(client->isSubscribed(id)) << step.client << " -> " << step.to << ": " << id;
            EXPECT_TRUE(tree.getChannel(id).get()->isSubscriber(step.client)) << step.client << " -> " << id;
        }
        for (ChannelID id : step.notSubscribed) {
            EXPECT_FALSE(client->isSubscribed(id)) << step.client << " -> " << step.to << ": " << id;
            EXPECT_FALSE(tree.getChannel(id).get()->isSubscriber(step.client)) << step.client << " -> " << id;
        }
        EXPECT_EQ(client->getSubscriptionCount(), static_cast<int32_t>(step.subscribed.size()));
    }
}

TEST_F(ClientOpsTest, EnteringAChannelStopsMarkingAncestorsAtTheFirstOccupiedOne) {
    // Bob in 21 keeps 21 and 2 occupied. A client entering 211 (below 21) changes 211 only: the walk up stops
    // at 21, which is occupied already, however deep the tree above it. The mark put on 2 by hand shows where
    // the walk ended.
    ASSERT_EQ(tree.addChannel(211, 21, Channel_Props{"Blitz"}.build(), 0).error, 0u);
    ASSERT_EQ(tree.getChannel(21).get()->getEmptySince(), 0u);
    const uint64_t marked = 1234;
    tree.getChannel(2).get()->setEmptySince(marked);
    join(3, 211, "Cid");
    EXPECT_EQ(tree.getChannel(211).get()->getEmptySince(), 0u);
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), marked);
    ASSERT_EQ(tree.moveClient(3, 1), 0u);
    ASSERT_EQ(tree.moveClient(3, 211), 0u);
    EXPECT_EQ(tree.getChannel(2).get()->getEmptySince(), marked);
    // An empty branch is still marked all the way up.
    ASSERT_EQ(tree.addChannel(3, 0, Channel_Props{"Music", 2}.build(), 0).error, 0u);
    ASSERT_EQ(tree.addChannel(31, 3, Channel_Props{"Jazz"}.build(), 0).error, 0u);
    ASSERT_EQ(tree.addChannel(311, 31, Channel_Props{"Bebop"}.build(), 0).error, 0u);
    ASSERT_EQ(tree.moveClient(3, 311), 0u);
    for (ChannelID id : {311, 31, 3}) EXPECT_EQ(tree.getChannel(id).get()->getEmptySince(), 0u) << id;
}

TEST_F(ClientOpsTest, ChannelLimit) {
    setChannel(2, CHANNEL_FLAG_MAXCLIENTS_UNLIMITED, "0");
    setChannel(2, CHANNEL_MAXCLIENTS, "1");
    EXPECT_EQ(tree.checkClientMove(1, 2, false), 0u);
    join(3, 2, "Cid");
    EXPECT_EQ(tree.checkClientMove(1, 2, false), ERROR_channel_maxclients_reached);
    EXPECT_EQ(tree.checkClientMove(1, 2, true), 0u);
    // The default channel ignores its client limit.
    setChannel(1, CHANNEL_FLAG_MAXCLIENTS_UNLIMITED, "0");
    setChannel(1, CHANNEL_MAXCLIENTS, "1");
    EXPECT_EQ(tree.checkClientMove(3, 1, false), 0u);
}

TEST_F(ClientOpsTest, FamilyLimitIsDecidedByTheFirstAncestorWithItsOwnLimit) {
    setChannel(2, CHANNEL_FLAG_MAXFAMILYCLIENTS_UNLIMITED, "0");
    setChannel(2, CHANNEL_MAXFAMILYCLIENTS, "1");
    setChannel(21, CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED, "1");
    // Games' family (itself plus inheriting Chess) holds Bob: full for Ann.
    EXPECT_EQ(tree.checkClientMove(1, 21, false), ERROR_channel_maxfamily_reached);
    EXPECT_EQ(tree.checkClientMove(1, 2, false), ERROR_channel_maxfamily_reached);
    // Bob already counts in that family: moving within it is allowed.
    EXPECT_EQ(tree.checkClientMove(2, 2, false), 0u);
    setChannel(2, CHANNEL_MAXFAMILYCLIENTS, "2");
    EXPECT_EQ(tree.checkClientMove(1, 21, false), 0u);
    setChannel(2, CHANNEL_MAXFAMILYCLIENTS, "0");
    setChannel(2, CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED, "1");  // top level inherits from nobody: allowed
    EXPECT_EQ(tree.checkClientMove(1, 21, false), 0u);
}

TEST_F(ClientOpsTest, TouchStampsActivity) {
    clock.advanceMs(4000);
    EXPECT_EQ(tree.touchClient(1), 0u);
    EXPECT_EQ(tree.find_client(1).get()->getActivityTime(), static_cast<int64_t>(clock.nowMs()));
    EXPECT_EQ(tree.touchClient(9), ERROR_client_invalid_id);
}

}  // namespace
}  // namespace velmora_test
