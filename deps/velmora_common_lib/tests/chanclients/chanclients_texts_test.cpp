// Tree texts and channel paths: channel text with its empty time, client texts, ancestor lists, path lookup
// by names and by number, and the debug dump.
#include <gtest/gtest.h>

#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"
#include "recording_log_sink.h"

namespace velmora_test {
namespace {

// Lobby (1) with Games (2) with Chess (3); "A/B" (17) beside Lobby.
class TreeTextTest : public ::testing::Test {
protected:
    // Ids and parents are passed explicitly, so the tests can quote them. ASSERT stops the setup
    // at the first refusal, since Games and Chess need the parent added before them.
    void SetUp() override {
        ASSERT_EQ(tree.addChannel(1, 0, Channel_Props{"Lobby"}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(2, 1, Channel_Props{"Games"}.build(), 0).error, 0u);
        ASSERT_EQ(tree.addChannel(3, 2, Channel_Props{"Chess"}.build(), 0).error, 0u);
        // The second property value is the channel this one is shown after, here Lobby (1). The
        // slash in the name is there for the path escaping cases.
        ASSERT_EQ(tree.addChannel(17, 0, Channel_Props{"A/B", 1}.build(), 0).error, 0u);
    }

    velmora_test::Recording_Sink sink;
    // Has to stay above the tree, whose initializer takes the clock: members are constructed in
    // declaration order.
    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(TreeTextTest, ChannelStringCarriesTheEmptyTime) {
    Channel* chess = tree.getChannel(3).get();
    EXPECT_EQ(tree.getChannelString(3, 0), chess->getCachedChannelString());
    chess->setEmptySince(10000);
    // 100500 - 10000 leaves 90500 ms, shown as 90 whole seconds. The suffix is added to the answer
    // only, so the cached text stays without it.
    EXPECT_EQ(tree.getChannelString(3, 10000 + 90500), chess->getCachedChannelString() + " es=90");
    chess->clearEmptySince();
    EXPECT_EQ(tree.getChannelString(3, 10000 + 90500), chess->getCachedChannelString());
    EXPECT_EQ(tree.getChannelString(99, 1), "");
    EXPECT_EQ(tree.getChannelClientsString(99), "");
    // Exactly two messages: the two lookups of channel 99 log one each, and the successful calls
    // before them log nothing.
    ASSERT_EQ(sink.snapshot().size(), 2u);
    EXPECT_EQ(sink.snapshot()[0].message, "getChannelString() invalid ID");
    EXPECT_EQ(sink.snapshot()[1].message, "getChannelClientsString() invalid ID");
}

TEST_F(TreeTextTest, ClientsString) {
    EXPECT_EQ(tree.getChannelClientsString(1), "");
    // The upper 32 bits of the result carry the error. The flag in the id argument asks for client
    // id 5 itself, which the next line relies on.
    ASSERT_EQ(tree.addClient(5 | ChanClients::kGivenClientIDFlag, 1, clientProps("Ann")) >> 32, 0u);
    EXPECT_EQ(tree.getChannelClientsString(1), tree.find_client(5).get()->getClientString() + "|");
}

TEST_F(TreeTextTest, PathList) {
    std::vector<ChannelID> path;
    tree.getChannelPathList(3, path);
    // The list starts with the channel itself and climbs to its top-level ancestor; root id 0 is
    // left out.
    EXPECT_EQ(path, (std::vector<ChannelID>{3, 2, 1}));
    path.clear();
    tree.getChannelPathList(1, path);
    EXPECT_EQ(path, (std::vector<ChannelID>{1}));
    path.clear();
    tree.getChannelPathList(99, path);
    EXPECT_TRUE(path.empty());
    path = {1};
    // The statement runs in a child process whose stderr is matched against the pattern, so the
    // console is created inside it and this process carries on after the exit.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            tree.getChannelPathList(3, path);
        },
        ::testing::ExitedWithCode(1), "getChannelPathList\\(\\) got a list that is not empty");
}

TEST_F(TreeTextTest, ChannelFromPath) {
    // Names are matched level by level from the top, and 0 means that not even the first one
    // matched. A leading "/" switches to lookup by number, so "/18" fails because there is no
    // channel 18.
    const struct {
        std::string path;
        ChannelID id;
    } cases[] = {
        {"Lobby/Games", 2},
        {"Lobby/Games/Chess", 3},
        {"Lobby/Nowhere", 1},        // the deepest channel matched
        {"Lobby/Nowhere/Chess", 1},  // the walk stops at the first miss
        {"Lobby/", 1},
        {"Nowhere", 0},
        {"A\\/B", 17},               // an escaped "/" is part of the name
        {"A/B", 0},
        {"/17", 17},
        {"/18", 0},
        {"/x", 0},
        {"/", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tree.getChannelIDFromPath(c.path), c.id) << c.path;
}

TEST_F(TreeTextTest, Dump) {
    ASSERT_EQ(tree.addClient(5 | ChanClients::kGivenClientIDFlag, 1, clientProps("Ann")) >> 32, 0u);
    const std::string dump = tree.dumpChanClients();
    EXPECT_EQ(dump.rfind("ChanClients\n", 0), 0u);
    // Each level indents by two spaces, and a channel's sub-channels come before its own clients,
    // so Ann follows Chess although she sits in Lobby.
    EXPECT_NE(dump.find("  [1], \"Lobby\"\n    [2], \"Games\"\n      [3], \"Chess\"\n    (5), \"Ann\"\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  [17], \"A/B\"\n"), std::string::npos);
}

}  // namespace
}  // namespace velmora_test
