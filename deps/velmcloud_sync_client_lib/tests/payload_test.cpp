/*
 * Checks two small carriers of values between steps of the account code. Payload holds values by
 * key and kind together with one callback; copying takes the values but leaves the callback
 * behind, and moving empties the source. Async_Data_Container holds text by key and runs its
 * finish action when its last owner lets go, unless it was marked done before. In both, the first
 * value put under a key stays.
 */
#include "velmcloud_sync_client_lib/src/lib/payload.h"

#include <gtest/gtest.h>

using com::velmora::account::Async_Data_Container;
using com::velmora::account::Queued_Action;
using com::velmora::common::Payload;

TEST(Payload, KeyedValuesKeepTheFirstAndAnswerDefaultsForOtherKinds)
{
    Payload payload;
    payload.add_string("name", "first");
    payload.add_string("name", "second");
    payload.add_int("count", 3);
    payload.add_ulong("size", 7ul);
    EXPECT_EQ(payload.get_string("name"), "first");
    EXPECT_EQ(payload.get_int("count"), 3);
    EXPECT_EQ(payload.get_ulong("size"), 7ul);
    // A key held under another kind counts as absent: the getter answers its default, or the
    // fallback given. Numbers are not converted either, so "count", stored as the int 3, reads as
    // 0 through get_ulong.
    EXPECT_EQ(payload.get_int("name"), 0);
    EXPECT_EQ(payload.get_string("count", "fallback"), "fallback");
    EXPECT_EQ(payload.get_ulong("count"), 0ul);
    EXPECT_EQ(payload.get_string("absent", "fallback"), "fallback");
}

TEST(Payload, CopiesCarryTheValuesNotTheCallbackAndMovesEmptyTheSource)
{
    Payload payload;
    payload.add_int("count", 3);
    int calls = 0;
    payload.set_callback(std::function<void(unsigned, const std::string&)>([&](unsigned, const std::string&) { ++calls; }));

    Payload copy(payload);
    EXPECT_EQ(copy.get_int("count"), 3);
    EXPECT_FALSE(std::get<0>(copy.callback())) << "the copy holds an empty callback of the first kind";
    // Copying did not take the callback away from the original, which can still be called and
    // counts once.
    std::get<0>(payload.callback())(0, "");
    EXPECT_EQ(calls, 1);

    Payload moved(std::move(payload));
    EXPECT_EQ(moved.get_int("count"), 3);
    EXPECT_FALSE(payload.has_values());  // NOLINT(bugprone-use-after-move): what a moved-from payload holds
    EXPECT_EQ(payload.get_int("count"), 0);
    payload.add_int("late", 1);  // harmless without a map
    EXPECT_EQ(payload.get_int("late"), 0);

    Payload assigned;
    assigned = copy;
    EXPECT_EQ(assigned.get_int("count"), 3);
}

TEST(AsyncDataContainer, FinishRunsOnceAtTheEndUnlessMarkedDone)
{
    int finished = 0;
    bool action_ran = false;
    {
        auto container = std::make_shared<Async_Data_Container>();
        // The action writes to `finished` by reference when the container is destroyed, so that
        // counter is declared outside the block and outlives it.
        container->set_finish_action([&] { ++finished; });
        container->set_queued_action(std::make_shared<Queued_Action>([&] { action_ran = true; }));
        container->put_value("*create_new_backup_key", "");
        container->put_value("$encrypted_password", "one");
        container->put_value("$encrypted_password", "two");
        EXPECT_TRUE(container->has_value("*create_new_backup_key"));
        EXPECT_EQ(container->get_value("$encrypted_password"), "one");
        EXPECT_EQ(container->get_value("absent"), "");
        // Two owners now. Resetting the first must not run the action; the closing brace destroys
        // the second, and only then does the count become 1.
        auto another_owner = container;
        container.reset();
        EXPECT_EQ(finished, 0) << "the last owner ends it";
    }
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(action_ran) << "a queued action runs only when a login ends";

    {
        Async_Data_Container container;
        container.set_finish_action([&] { ++finished; });
        // Marked done, the container is destroyed without running its action, so the count stays
        // at the 1 from the block above.
        container.mark_done();
    }
    EXPECT_EQ(finished, 1);
}
