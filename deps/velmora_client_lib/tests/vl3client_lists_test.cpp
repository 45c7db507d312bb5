// Connection status and lists through the plain interface: what each reader hands out before and after the
// server's channel list, the 0 ends of the arrays, channels found by their name path, and the single-id
// readers' result when the connection refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clientlib_fixture.h"

namespace com::velmora::client_test {
namespace {

// Copies a 0-ended array from the library into a vector and releases it, so the caller's pointer
// must not be used again. Works for 16-bit client ids and 64-bit channel ids alike, as 0 ends
// both.
template <class Id>
std::vector<Id> takeIds(Id* array) {
    std::vector<Id> out;
    // Reads the first element at once, so the array must not be null; the callers therefore assert
    // that the reader returned 0 before they come here. An array that starts with 0 gives an empty
    // vector.
    for (Id* id = array; *id != 0; ++id) out.push_back(*id);
    freeMemory(array);
    // Sorting takes the library's order out of the comparison, so expected lists are written in
    // ascending order.
    std::sort(out.begin(), out.end());
    return out;
}

class Lists_Test : public Library_Test {
protected:
    // A connection whose tree holds Lobby (1, the own client 5), "A/B" (2) and "Sub Room" (3, below 2, client 7).
    uint64_t withTree() {
        const uint64_t id = connected();
        // The bar separates the channels of one command, and values use the protocol's escapes:
        // "\/" stands for a slash and "\s" for a space. A cpid of 0 puts a channel at the top
        // level.
        deliver(id, "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1|"
                    "cid=2 cpid=0 channel_name=A\\/B channel_flag_permanent=1|"
                    "cid=3 cpid=2 channel_name=Sub\\sRoom channel_flag_permanent=1");
        // Clients come after the channel list because ctid names a channel that has to exist in
        // the tree already.
        deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=me");
        deliver(id, "notifycliententerview cfid=0 ctid=3 reasonid=0 clid=7 client_nickname=other");
        deliver(id, "channellistfinished");
        EXPECT_EQ(handler(id)->getConnectStatus(), STATUS_CONNECTION_ESTABLISHED);
        return id;
    }
};

// The connection is created but never started, so the own id and the status still answer with 0
// while everything that needs the tree returns 1794.
TEST_F(Lists_Test, BeforeTheServersInitMessageThereIsNoTree) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    // Starting at 99 makes the later check for 0 prove that the reader wrote it.
    uint16_t own = 99;
    int32_t status = 99;
    EXPECT_EQ(vl3client_getOwnClientID(id, &own), 0u);
    EXPECT_EQ(own, 0);
    EXPECT_EQ(vl3client_getConnectionStatus(id, &status), 0u);
    EXPECT_EQ(status, STATUS_DISCONNECTED);
    uint16_t* clients = nullptr;
    uint64_t* channels = nullptr;
    EXPECT_EQ(vl3client_getClientList(id, &clients), 1794u);
    EXPECT_EQ(vl3client_getChannelList(id, &channels), 1794u);
    EXPECT_EQ(clients, nullptr);
    EXPECT_EQ(channels, nullptr);
    uint64_t channel = 99;
    EXPECT_EQ(vl3client_getChannelOfClient(id, 5, &channel), 1794u);
    EXPECT_EQ(channel, 0u);  // written once the connection was found
    const char* path[] = {"Lobby", ""};
    // Set back to 99 because the previous call left 0 there, which would satisfy the next check
    // without any write.
    channel = 99;
    EXPECT_EQ(vl3client_getChannelIDFromChannelNames(id, path, &channel), 1794u);
    EXPECT_EQ(channel, 0u);
}

TEST_F(Lists_Test, TheTreeReadersFollowTheServersChannelList) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = withTree();
    uint16_t own = 0;
    ASSERT_EQ(vl3client_getOwnClientID(id, &own), 0u);
    EXPECT_EQ(own, 5);

    uint16_t* clients = nullptr;
    ASSERT_EQ(vl3client_getClientList(id, &clients), 0u);
    EXPECT_EQ(takeIds(clients), (std::vector<uint16_t>{5, 7}));
    uint64_t* channels = nullptr;
    ASSERT_EQ(vl3client_getChannelList(id, &channels), 0u);
    EXPECT_EQ(takeIds(channels), (std::vector<uint64_t>{1, 2, 3}));
    ASSERT_EQ(vl3client_getChannelClientList(id, 3, &clients), 0u);
    EXPECT_EQ(takeIds(clients), std::vector<uint16_t>{7});
    // An existing channel without clients is a success with an array that holds nothing but its 0
    // end, unlike the unknown channel below, which hands out no array.
    ASSERT_EQ(vl3client_getChannelClientList(id, 2, &clients), 0u);
    EXPECT_TRUE(takeIds(clients).empty());
    // takeIds has released the old array, so the pointer is cleared to show that the failing call
    // leaves it null.
    clients = nullptr;
    EXPECT_EQ(vl3client_getChannelClientList(id, 42, &clients), 768u);
    EXPECT_EQ(clients, nullptr);

    uint64_t channel = 0;
    ASSERT_EQ(vl3client_getChannelOfClient(id, 7, &channel), 0u);
    EXPECT_EQ(channel, 3u);
    // The variable still holds 3 from the call above, so the 0 that follows shows that a failed
    // lookup overwrites it.
    EXPECT_EQ(vl3client_getChannelOfClient(id, 8, &channel), 512u);
    EXPECT_EQ(channel, 0u);
    ASSERT_EQ(vl3client_getParentChannelOfChannel(id, 3, &channel), 0u);
    EXPECT_EQ(channel, 2u);
    // A top-level channel and an unknown one both give parent 0; the return code alone tells them
    // apart.
    ASSERT_EQ(vl3client_getParentChannelOfChannel(id, 1, &channel), 0u);
    EXPECT_EQ(channel, 0u);
    channel = 99;
    EXPECT_EQ(vl3client_getParentChannelOfChannel(id, 42, &channel), 768u);
    EXPECT_EQ(channel, 0u);

    // Unlike the channel id readers, this one leaves the output alone when it refuses, so -1
    // survives both calls.
    int32_t seconds = -1;
    EXPECT_EQ(vl3client_getChannelEmptySecs(id, 1, &seconds), 772u);  // the own client is in it
    EXPECT_EQ(vl3client_getChannelEmptySecs(id, 42, &seconds), 768u);
    EXPECT_EQ(seconds, -1);
}

TEST_F(Lists_Test, ChannelsAreFoundByTheirNamePath) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = withTree();
    struct Case {
        std::vector<const char*> names;
        uint64_t channel;
    };
    // Each name is looked up below the channel matched before it. For "A/B", "Nothing" the first
    // step reaches 2, the second finds no such child, and 2 is the answer; for "A", "B" the first
    // step already fails and gives 0.
    const Case cases[] = {
        {{"Lobby", ""}, 1},
        {{"A/B", ""}, 2},  // the name keeps its "/"
        {{"A/B", "Sub Room", ""}, 3},
        {{"A/B", "Sub Room", nullptr}, 3},  // a null element ends the path too
        {{"", "Lobby"}, 0},
        {{"A/B", "Nothing", ""}, 2},  // the walk stops at the deepest channel it matched
        {{"A", "B", ""}, 0},
        {{"/2", ""}, 0},  // a name, not an id
    };
    for (const Case& c : cases) {
        uint64_t channel = 99;
        // The row is const, so its data() would give an array of const pointers; the copy provides
        // the plain const char** used elsewhere.
        std::vector<const char*> names = c.names;
        // A path that matches nothing is still a success; the channel id 0 reports it.
        EXPECT_EQ(vl3client_getChannelIDFromChannelNames(id, names.data(), &channel), 0u);
        EXPECT_EQ(channel, c.channel) << names[0];
    }
    uint64_t channel = 99;
    EXPECT_EQ(vl3client_getChannelIDFromChannelNames(id, nullptr, &channel), 0u);
    EXPECT_EQ(channel, 0u);
}

TEST_F(Lists_Test, TheConnectionListIsASnapshotInIdOrder) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    // Removing the middle connection shows that the list closes the gap and that the others keep
    // their ids.
    ASSERT_EQ(vl3client_destroyServerConnectionHandler(2), 0u);
    uint64_t* list = nullptr;
    ASSERT_EQ(vl3client_getServerConnectionHandlerList(&list), 0u);
    // Compared without sorting, since the order is under test; the third element read is the 0
    // end.
    EXPECT_EQ(std::vector<uint64_t>(list, list + 3), (std::vector<uint64_t>{1, 3, 0}));
    freeMemory(list);
}

}  // namespace
}  // namespace com::velmora::client_test
