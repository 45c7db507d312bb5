// Channel: its text, parent and sibling links, client and subscriber lists, property rules, empty-since
// timer, text clean-up and the queries over its family.
#include <gtest/gtest.h>

#include "velmlog/src/lib/logconsole.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/tests/chanclients/tree_fixture.h"

namespace velmora_test {
namespace {

// Every test builds its own tree through add() and join(), which check the result at once, so a
// failed setup step is reported by id or nick. The raw pointers that add() returns belong to the
// tree and are good only while the channel stays in it.
class ChannelTest : public ::testing::Test {
protected:
    Channel* add(ChannelID id, ChannelID parent, const Channel_Props& props) {
        const Channel_Operation_Result r = tree.addChannel(id, parent, props.build(), 0);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(r.error, 0u) << id;
        return tree.getChannel(id).get();
    }
    uint16_t join(uint16_t id, ChannelID channel, const std::string& nick) {
        // The id is widened to 32 bits before the flag is merged in. The 64-bit result holds both
        // error and id, which addedError() and addedID() take apart.
        const uint64_t r = tree.addClient(uint32_t{id} | ChanClients::kGivenClientIDFlag, channel, clientProps(nick));
        EXPECT_EQ(addedError(r), 0u) << nick;
        return addedID(r);
    }

    Manual_Model_Clock clock;
    ChanClients tree{3, clock};
};

TEST_F(ChannelTest, NewChannelStateAndText) {
    Channel_Props props{"My Channel"};
    Channel* c = add(5, 0, props);
    // A channel starts out empty, so its timer begins at creation with the clock's current time.
    EXPECT_EQ(c->getEmptySince(), clock.nowMs());
    EXPECT_FALSE(c->getVariableAsString(CHANNEL_PASSWORD).empty());  // a placeholder, never a real password
    EXPECT_EQ(c->getChannelClientCount(), 0u);
    EXPECT_EQ(c->getPrevSibling().get(), nullptr);
    EXPECT_EQ(c->getNextSibling().get(), nullptr);
    // rfind with position 0 is a prefix test. The space in the name is escaped as \s, and the
    // empty topic appears as a bare key without "=".
    EXPECT_EQ(c->getCachedChannelString().rfind("cid=5 cpid=0 channel_name=My\\sChannel channel_topic channel_codec=4 ", 0),
              0u)
        << c->getCachedChannelString();
    // Neither the description nor the password may get into the cached text, although the password
    // property is not empty here.
    EXPECT_EQ(c->getCachedChannelString().find("channel_description"), std::string::npos);
    EXPECT_EQ(c->getCachedChannelString().find("channel_password"), std::string::npos);
    Channel* sub = add(6, 5, {"Sub"});
    EXPECT_EQ(sub->getCachedChannelString().rfind("cid=6 cpid=5 ", 0), 0u);
}

TEST_F(ChannelTest, ParentLinks) {
    add(1, 0, {"A"});
    add(2, 1, {"B"});
    Channel* c = add(3, 2, {"C"});
    // The root and a top-level channel both answer 0, so 0 can't tell them apart. For a top-level
    // channel the parent reference doesn't resolve either.
    EXPECT_EQ(tree.getRootChannel().get()->getParentChannelID(), 0u);
    EXPECT_EQ(tree.getChannel(1).get()->getParentChannelID(), 0u);
    EXPECT_FALSE(tree.getChannel(1).get()->getParentChannel().resolves());
    EXPECT_EQ(c->getParentChannelID(), 2u);
    // The getter keeps its position: each call climbs one level from channel 3, giving 2, 1 and 0.
    // Past the top it goes on answering 0, so a loop can safely use 0 as its end.
    auto getter = Channel::parent_channel_getter(tree.getChannel(3));
    EXPECT_EQ(getter(), 2u);
    EXPECT_EQ(getter(), 1u);
    EXPECT_EQ(getter(), 0u);
    EXPECT_EQ(getter(), 0u);
    EXPECT_EQ(Channel::parent_channel_getter(Channel_Ptr())(), 0u);
}

TEST_F(ChannelTest, ParentWhoseHolderIsGoneAnswersZero) {
    // Built outside the tree so that the test holds the parent's only owner and can drop it while
    // the child still refers to it.
    auto parentHolder = std::make_shared<Sync_Value_Unique<Channel>>(
        std::make_unique<Channel>(3, 9, tree.getRootChannel(), Channel_Props{"P"}.build(), clock));
    Channel child(3, 10, Channel_Ptr(parentHolder, true), Channel_Props{"C"}.build(), clock);
    EXPECT_EQ(child.getParentChannelID(), 9u);
    parentHolder.reset();
    // The child's reference does not keep the parent alive. Once the holder is gone the answer
    // falls from 9 to 0 rather than staying at the old id.
    EXPECT_EQ(child.getParentChannelID(), 0u);
}

TEST_F(ChannelTest, ClientAndSubscriberLists) {
    add(5, 0, {"A"});
    add(9, 0, {"B"});
    join(1, 5, "Ann");
    const Channel_Ptr ref = tree.getChannel(5);
    Channel* c = ref.get();
    const Client_Ptr ann = tree.find_client(1);
    // Entering a channel also subscribes the client to it, which is why the count is already 1
    // without a call to addSubscriber().
    EXPECT_TRUE(c->isSubscriber(1));
    EXPECT_EQ(ann.get()->getSubscriptionCount(), 1);
    EXPECT_EQ(c->addChannelClient(ann, ref), ERROR_client_invalid_id);  // already there: nothing touched
    EXPECT_EQ(ann.get()->getSubscriptionCount(), 1);
    EXPECT_EQ(c->addSubscriber(ann, ref), ERROR_client_already_subscribed);
    EXPECT_EQ(c->removeChannelClient(1), 0u);
    EXPECT_TRUE(c->isSubscriber(1));  // the subscription stays
    // Leaving resets the client's own channel id to 0, so both sides of the membership change
    // together.
    EXPECT_EQ(ann.get()->getClientChannelID(), 0u);
    EXPECT_EQ(c->removeChannelClient(1), ERROR_client_invalid_id);
    // Entering again while subscribed does not subscribe twice.
    EXPECT_EQ(c->addChannelClient(ann, ref), 0u);
    EXPECT_EQ(ann.get()->getSubscriptionCount(), 1);
    EXPECT_EQ(c->removeSubscriber(1), 0u);
    // The subscription is recorded in the channel and in the client; removeSubscriber() has to
    // clear it on both sides.
    EXPECT_FALSE(ann.get()->isSubscribed(5));
    EXPECT_EQ(c->removeSubscriber(1), ERROR_client_invalid_id);
    EXPECT_EQ(c->dropSubscriber(1), ERROR_client_invalid_id);
}

// A move hands the client's list entry from one channel to the other: both families' counts, the client's
// channel and its reference in the new list must follow, and a refused move must touch nothing.
TEST_F(ChannelTest, MovingAClientHandsItsEntryOver) {
    add(1, 0, {"A"});
    add(2, 1, {"A2"});
    add(3, 0, {"B"});
    add(4, 3, {"B4"});
    join(1, 2, "Ann");
    // Source 2 and target 4 lie under different top-level channels, so a move has to change the
    // counts of two separate families.
    const Channel_Ptr to = tree.getChannel(4);
    Channel* from = tree.getChannel(2).get();
    Channel* target = to.get();
    // Ann is in channel 2 only. Her parent channel 1 is no valid source for her, id 9 exists
    // nowhere, and a channel can't be its own source.
    const struct {
        const char* what;
        Channel* source;
        uint16_t id;
    } refusals[] = {
        {"not in the source", tree.getChannel(1).get(), 1},
        {"unknown client", from, 9},
        {"source is the target", target, 1},
    };
    for (const auto& r : refusals) {
        EXPECT_EQ(target->moveClientHere(*r.source, r.id, to), ERROR_client_invalid_id) << r.what;
        EXPECT_EQ(from->getChannelClientCount(), 1u) << r.what;
        EXPECT_EQ(tree.getChannel(1).get()->getFamilyClientCount(), 1u) << r.what;
        EXPECT_EQ(tree.getChannel(3).get()->getFamilyClientCount(), 0u) << r.what;
    }
    ASSERT_EQ(target->moveClientHere(*from, 1, to), 0u);
    EXPECT_EQ(from->getChannelClientCount(), 0u);
    // Ann's move takes channel 1 from 1 to 0 and channel 3 from 0 to 1, while the root, an
    // ancestor of both, stays at 1.
    EXPECT_EQ(tree.getChannel(1).get()->getFamilyClientCount(), 0u);
    EXPECT_EQ(tree.getChannel(3).get()->getFamilyClientCount(), 1u);
    EXPECT_EQ(tree.getRootChannel().get()->getFamilyClientCount(), 1u);
    EXPECT_EQ(tree.find_client(1).get()->getClientChannelID(), 4u);
    // ASSERT guards the next line, where at() would throw if the entry were absent.
    ASSERT_EQ(target->channelClients().count(1), 1u);
    EXPECT_EQ(target->channelClients().at(1).get(), tree.find_client(1).get());
    // Like a plain entry, the move subscribes the client to the new channel.
    EXPECT_TRUE(target->isSubscriber(1));
    EXPECT_EQ(target->moveClientHere(*from, 1, to), ERROR_client_invalid_id);  // already here
    // Leaving the tree later takes it out of the list it was moved into.
    ASSERT_EQ(tree.delClient(1), 0u);
    EXPECT_EQ(target->getChannelClientCount(), 0u);
    EXPECT_EQ(tree.getChannel(3).get()->getFamilyClientCount(), 0u);
}

TEST_F(ChannelTest, DetachReleasesSubscribersAndLeavesTheParent) {
    Channel* parent = add(1, 0, {"P"});
    add(2, 1, {"A"});
    add(3, 1, {"Sub", 2});
    join(4, 2, "Ann");
    join(8, 2, "Bob");
    const Channel_Ptr subRef = tree.getChannel(3);
    Channel* sub = subRef.get();
    // Neither client is in Sub; they only subscribe to it. That matters because detach() requires
    // an empty client list.
    ASSERT_EQ(sub->addSubscriber(tree.find_client(8), subRef), 0u);
    ASSERT_EQ(sub->addSubscriber(tree.find_client(4), subRef), 0u);
    // The copy has the same id and lists as the real channel, so a detach() that acted on it would
    // unsubscribe the clients and remove the original from its parent.
    Channel copy(*sub);
    copy.detach();  // a snapshot never detaches anything
    EXPECT_TRUE(sub->isSubscriber(4));
    EXPECT_EQ(parent->getSubChannelIDByName("Sub"), 3u);
    // On the real channel the same call works on three sides: it removes the subscription from
    // each client, takes the channel out of the parent's lists and clears its own parent link.
    sub->detach();
    EXPECT_FALSE(tree.find_client(4).get()->isSubscribed(3));
    EXPECT_FALSE(tree.find_client(8).get()->isSubscribed(3));
    EXPECT_EQ(parent->getSubChannelIDByName("Sub"), 0u);
    // With Sub gone, channel 2 is the last sub-channel again.
    EXPECT_EQ(parent->getLastSubChannelID(), 2u);
    EXPECT_FALSE(sub->hasParentContainer());
}

TEST_F(ChannelTest, DetachWithAClientIsABrokenInvariant) {
    add(1, 0, {"P"});
    join(4, 1, "Ann");
    // detach() doesn't move clients out by itself; the caller has to empty the channel first. The
    // failed assertion ends the process with code 1, so it runs in a child process.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            tree.getChannel(1).get()->detach();
        },
        ::testing::ExitedWithCode(1), "Channel +\\|3 +\\|Assertion \"m_ChannelClientList.empty\\(\\)\" failed at .*chanclients/channel:");
}

TEST_F(ChannelTest, SubChannelPermanenceRule) {
    // The values after the name are the order, the permanent flag and the semi-permanent flag;
    // with neither flag set the channel is temporary.
    const Channel_Props permanent{"p", 0, true}, semi{"s", 0, false, true}, temporary{"t"};
    // A child may not outrank its parent: permanent needs a permanent parent, semi-permanent needs
    // a semi-permanent or permanent one, and temporary fits anywhere.
    const struct {
        Channel_Props parent;
        Channel_Props child;
        unsigned int error;
    } cases[] = {
        {semi, permanent, ERROR_channel_parent_not_permanent},
        {semi, semi, 0},
        {semi, temporary, 0},
        {permanent, permanent, 0},
        {permanent, semi, 0},
        {permanent, temporary, 0},
        {temporary, permanent, ERROR_channel_parent_not_permanent},
        {temporary, semi, ERROR_channel_parent_not_permanent},
        {temporary, temporary, 0},
    };
    ChannelID id = 100;
    for (const auto& c : cases) {
        Channel_Props parentProps = c.parent;
        // All parents are top-level siblings, and siblings may not share a name, so the id is made
        // part of it.
        parentProps.name = "parent" + std::to_string(id);
        add(id, 0, parentProps);
        EXPECT_EQ(tree.addChannel(id + 1, id, c.child.build(), 0).error, c.error) << id;
        // The parent has a sub-channel exactly when the addition succeeded, so a refused child
        // must leave no entry behind.
        EXPECT_EQ(tree.getChannel(id).get()->hasSubChannels(), c.error == 0) << id;
        id += 10;
    }
}

TEST_F(ChannelTest, PropertyCheckTable) {
    // 40 characters of two bytes each make 80 bytes. The name limit counts characters, so this one
    // must pass although 41 single-byte letters don't.
    const std::string multiByte40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\xc3\xa4";
        return s;
    }();
    // Some cases break two rules to pin down which error wins: an empty name together with a
    // 256-character topic reports the size, not the missing name. The others sit on either side of
    // a limit, such as quality 10 and 11 or codec 5 and 6.
    const struct {
        const char* what;
        std::vector<std::pair<size_t, std::string>> values;
        unsigned int error;
    } cases[] = {
        {"40 characters", {{CHANNEL_NAME, std::string(40, 'n')}}, 0},
        {"41 characters", {{CHANNEL_NAME, std::string(41, 'n')}}, ERROR_parameter_invalid_size},
        {"40 two-byte characters", {{CHANNEL_NAME, multiByte40}}, 0},
        {"empty name", {{CHANNEL_NAME, ""}}, ERROR_parameter_missing},
        {"empty name and long topic", {{CHANNEL_NAME, ""}, {CHANNEL_TOPIC, std::string(256, 't')}}, ERROR_parameter_invalid_size},
        {"malformed name", {{CHANNEL_NAME, "a\xff"}}, ERROR_parameter_convert},
        {"malformed topic", {{CHANNEL_NAME, "n"}, {CHANNEL_TOPIC, "\xc3"}}, ERROR_parameter_convert},
        {"description 8192", {{CHANNEL_NAME, "n"}, {CHANNEL_DESCRIPTION, std::string(8192, 'd')}}, 0},
        {"description 8193", {{CHANNEL_NAME, "n"}, {CHANNEL_DESCRIPTION, std::string(8193, 'd')}}, ERROR_parameter_invalid_size},
        {"phonetic 41", {{CHANNEL_NAME, "n"}, {CHANNEL_NAME_PHONETIC, std::string(41, 'p')}}, ERROR_parameter_invalid_size},
        {"default temporary", {{CHANNEL_NAME, "n"}, {CHANNEL_FLAG_DEFAULT, "1"}}, ERROR_channel_default_require_permanent},
        {"permanent and semi", {{CHANNEL_NAME, "n"}, {CHANNEL_FLAG_PERMANENT, "1"}, {CHANNEL_FLAG_SEMI_PERMANENT, "1"}}, ERROR_channel_invalid_flags},
        {"default with password", {{CHANNEL_NAME, "n"}, {CHANNEL_FLAG_PERMANENT, "1"}, {CHANNEL_FLAG_DEFAULT, "1"}, {CHANNEL_FLAG_PASSWORD, "1"}}, ERROR_channel_invalid_flags},
        {"quality 10", {{CHANNEL_NAME, "n"}, {CHANNEL_CODEC_QUALITY, "10"}}, 0},
        {"quality 11", {{CHANNEL_NAME, "n"}, {CHANNEL_CODEC_QUALITY, "11"}}, ERROR_channel_invalid_flags},
        {"codec 5", {{CHANNEL_NAME, "n"}, {CHANNEL_CODEC, "5"}}, 0},
        {"codec 6", {{CHANNEL_NAME, "n"}, {CHANNEL_CODEC, "6"}}, ERROR_channel_invalid_flags},
        {"temporary for 0 clients", {{CHANNEL_NAME, "n"}, {CHANNEL_MAXCLIENTS, "0"}}, ERROR_channel_invalid_flags},
        {"permanent for 0 clients", {{CHANNEL_NAME, "n"}, {CHANNEL_FLAG_PERMANENT, "1"}, {CHANNEL_MAXCLIENTS, "0"}}, 0},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh prototype, so values set by one case can't leak into the
        // next.
        Variables v(channelPrototype());
        for (const auto& [index, text] : c.values) v.setVariableAsString(index, text);
        EXPECT_EQ(Channel::checkChannelProperties(v), c.error) << c.what;
    }
    Variables unsetLimit(channelPrototype());  // channel_maxclients 0 but not marked set
    unsetLimit.setVariableAsString(CHANNEL_NAME, std::string("n"));
    unsetLimit.setVariableAsInt(CHANNEL_MAXCLIENTS, 0);
    // Must come after the value is written. A limit of 0 on a temporary channel is refused in the
    // table above, but passes here because the check looks only at a limit that is marked set.
    unsetLimit.clearVariableSet(CHANNEL_MAXCLIENTS);
    EXPECT_EQ(Channel::checkChannelProperties(unsetLimit), 0u);
}

TEST_F(ChannelTest, EmptySinceTimer) {
    Channel* grand = add(1, 0, {"G"});
    Channel* parent = add(2, 1, {"P"});
    Channel* channel = add(3, 2, {"C"});
    // New channels start with a running timer, so the top one has to be cleared by hand to stand
    // for an occupied channel.
    grand->clearEmptySince();  // occupied
    parent->setEmptySince(100);
    // Climbs from channel 3: the parent's 100 is replaced by 7000, while the top channel, whose
    // time is 0, ends the walk and keeps it.
    channel->markEmpty(7000, true);
    EXPECT_EQ(channel->getEmptySince(), 7000u);
    EXPECT_EQ(parent->getEmptySince(), 7000u);
    EXPECT_EQ(grand->getEmptySince(), 0u);  // the walk stops at the first occupied ancestor
    unsigned int seconds = 77;
    EXPECT_TRUE(channel->getSecondsEmpty(7000 + 2999, seconds));
    // 2999 ms count as 2 whole seconds; the rest is cut off, not rounded.
    EXPECT_EQ(seconds, 2u);
    EXPECT_FALSE(grand->getSecondsEmpty(9000, seconds));
    // On an occupied channel the function returns false and leaves the output alone, so the 2 from
    // the previous call is still there.
    EXPECT_EQ(seconds, 2u);

    join(4, 3, "Ann");
    // Known values are written after the join, so that the call below would show if it touched the
    // channel or its parent.
    channel->setEmptySince(0);
    parent->setEmptySince(1);
    channel->markEmpty(8000, true);  // occupied: nothing at all
    EXPECT_EQ(channel->getEmptySince(), 0u);
    EXPECT_EQ(parent->getEmptySince(), 1u);
}

TEST_F(ChannelTest, DeleteDelayAndPassword) {
    Channel* temporary = add(1, 0, {"T"});
    temporary->setVariableAsInt(CHANNEL_DELETE_DELAY, 10);
    EXPECT_TRUE(temporary->hasDeleteDelay());
    temporary->setEmptySince(1000);
    // The delay is in seconds and the times in milliseconds: 1000 + 10 * 1000 = 11000 is the first
    // moment that counts as expired.
    EXPECT_FALSE(temporary->isDeleteDelayExpired(10999));
    EXPECT_TRUE(temporary->isDeleteDelayExpired(11000));
    temporary->clearEmptySince();
    // With no empty time the delay isn't running, so no time is late enough to expire it.
    EXPECT_FALSE(temporary->isDeleteDelayExpired(999999));
    Channel* permanent = add(2, 0, {"P", 1, true});
    permanent->setVariableAsInt(CHANNEL_DELETE_DELAY, 10);
    // The delay value alone is not enough: on a permanent channel it has no effect.
    EXPECT_FALSE(permanent->hasDeleteDelay());

    // Until the password flag is set any text is accepted, whatever the password property holds.
    // After that the comparison is case-sensitive.
    EXPECT_TRUE(temporary->checkPassword("anything"));
    temporary->setVariableAsBool(CHANNEL_FLAG_PASSWORD, true);
    temporary->setVariableAsString(CHANNEL_PASSWORD, std::string("secret"));
    EXPECT_TRUE(temporary->checkPassword("secret"));
    EXPECT_FALSE(temporary->checkPassword("Secret"));
}

TEST_F(ChannelTest, TextCleanUp) {
    Channel* c = add(1, 0, {"T"});
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // B is one.
    c->setVariableAsString(CHANNEL_NAME, std::string(" \t A\x01" "B\n "));
    c->setVariableAsString(CHANNEL_DESCRIPTION, std::string("line\nnext\x07"));
    c->setVariableAsString(CHANNEL_TOPIC, std::string("a\nb\xc3"));  // malformed: emptied
    c->normalizeTextProperties();
    EXPECT_EQ(c->getVariableAsString(CHANNEL_NAME), "AB");
    // A description may keep its line break, unlike the name, but the control character \x07 is
    // removed.
    EXPECT_EQ(c->getVariableAsString(CHANNEL_DESCRIPTION), "line\nnext");
    EXPECT_EQ(c->getVariableAsString(CHANNEL_TOPIC), "");
    Variables unset(channelPrototype());
    Channel::sanitizeTextProperty(unset, CHANNEL_TOPIC, true);  // not set: untouched
    EXPECT_FALSE(unset.isVariableSet(CHANNEL_TOPIC));
}

TEST_F(ChannelTest, FamilyQueries) {
    Channel* a = add(1, 0, {"A"});
    Channel* b = add(2, 1, {"B"});
    Channel* empty = add(3, 0, {"E s/x", 1});
    EXPECT_EQ(empty->getFamilyClientCount(), 0u);
    // An empty reference means that no sub-channel is left out of the check.
    EXPECT_TRUE(empty->isFamilyEmpty(Channel_Ptr()));
    EXPECT_EQ(empty->getSubtreeDepth(), 0u);
    // In a path, the space and the slash inside a name are escaped, so an unescaped slash always
    // ends a name. The dump below prints the name as it is.
    EXPECT_EQ(empty->getChannelPath(), "E\\ss\\/x/");
    EXPECT_EQ(empty->dumpTree(0), "[3], \"E s/x\"\n");

    join(1, 1, "Ann");
    join(2, 2, "Bob");
    join(3, 2, "Cid");
    EXPECT_EQ(a->getFamilyClientCount(), 3u);
    // Only Ann in channel 1 counts. Bob and Cid are in channel 2, which joins the inherited count
    // once its own flag is set below: 1 + 2 = 3.
    EXPECT_EQ(a->getInheritedFamilyClientCount(), 1u);
    EXPECT_TRUE(a->isClientInFamily(2));
    EXPECT_FALSE(a->isClientInInheritedFamily(2));
    b->setVariableAsBool(CHANNEL_FLAG_MAXFAMILYCLIENTS_INHERITED, true);
    EXPECT_EQ(a->getInheritedFamilyClientCount(), 3u);
    EXPECT_TRUE(a->isClientInInheritedFamily(2));
    EXPECT_FALSE(a->isClientInFamily(9));

    Channel* parent = add(10, 0, {"Parent", 3});
    add(11, 10, {"Child"});
    join(4, 11, "Dee");
    EXPECT_FALSE(parent->isFamilyEmpty(Channel_Ptr()));
    // The only client is in Child, so leaving that sub-channel out makes the family empty.
    EXPECT_TRUE(parent->isFamilyEmpty(tree.getChannel(11)));

    Channel* deep = add(12, 11, {"Deep"});
    // Depth counts the ancestors below the root, so a top-level channel has 0 and Deep, under
    // Parent and Child, has 2.
    EXPECT_EQ(tree.getChannel(10).get()->getDepth(), 0u);
    EXPECT_EQ(deep->getDepth(), 2u);
    EXPECT_EQ(parent->getSubtreeDepth(), 2u);
    EXPECT_EQ(deep->getChannelPath(), "Parent/Child/Deep/");
    // The argument is the number of leading spaces for the first line, and each level adds two
    // more.
    EXPECT_EQ(a->dumpTree(2), "  [1], \"A\"\n    [2], \"B\"\n      (2), \"Bob\"\n      (3), \"Cid\"\n    (1), \"Ann\"\n");
}

TEST_F(ChannelTest, ClientsStringEndsEveryClientWithABar) {
    Channel* c = add(1, 0, {"A"});
    EXPECT_EQ(c->getClientsString(), "");
    join(7, 1, "Ann");
    const std::string ann = tree.find_client(7).get()->getClientString();
    EXPECT_EQ(c->getClientsString(), ann + "|");
    join(3, 1, "Bob");
    // Clients are listed by id, not by time of entry: Bob (3) comes before Ann (7), who was there
    // first.
    EXPECT_EQ(c->getClientsString(), tree.find_client(3).get()->getClientString() + "|" + ann + "|");
}

}  // namespace
}  // namespace velmora_test
