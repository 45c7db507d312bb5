// Client and channel views: what a view of a reference gives, and that releasing it leaves the object alone.
#include "velmora_client_lib/src/servercon_views.h"
#include "velmora_client_lib/tests/model_handlers/model_fixture.h"

namespace velmora_test {
namespace {

using Views_Test = Model_Handlers_Test;

TEST_F(Views_Test, ViewOfALiveClientOrChannelGivesTheObject) {
    establish();
    const Client_Ptr reference = tree().find_client(5);
    Client_View view = makeClientView(reference);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->getClientID(), 5u);
    EXPECT_EQ(view.get(), reference.get());
    EXPECT_TRUE(view.reference.found());
    releaseClientView(view);
    EXPECT_FALSE(view);
    EXPECT_EQ(tree().find_client(5).get()->getVariableAsString(CLIENT_NICKNAME), "Bob");
    EXPECT_EQ(reference.weak().use_count(), 1);  // only the tree owns the holder

    Channel_View channel = makeChannelView(tree().getChannel(3));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->getChannelID(), 3u);
    releaseChannelView(channel);
    EXPECT_TRUE(tree().getChannel(3).resolves());
}

TEST_F(Views_Test, ViewsOfReferencesThatDoNotResolveAreNull) {
    establish();
    const Client_Ptr live = tree().find_client(5);
    ASSERT_EQ(run("notifyclientleftview cfid=2 ctid=0 reasonid=8 reasonmsg=x clid=5"), 0u);
    struct Case {
        const char* name;
        Client_Ptr reference;
    };
    const Case cases[] = {
        {"empty reference", Client_Ptr()},
        {"flag false", tree().find_client(1).withFlag(false)},
        {"client removed from the tree", live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client_View view = makeClientView(c.reference);
        EXPECT_FALSE(view);
        EXPECT_EQ(view.get(), nullptr);
        EXPECT_NE(view.handle, nullptr);
    }
    EXPECT_FALSE(makeChannelView(Channel_Ptr()));
}

}  // namespace
}  // namespace velmora_test
