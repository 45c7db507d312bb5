/*
 * Covers two helpers that turn plain numbers into enum values. sync_error_type_from_status knows
 * the statuses 100 to 103 and 300 to 304 and answers unknown for the rest tried here. The item
 * type walk goes from begin to end over an int32_t position that item_type_next advances in place,
 * with item_type_value giving the type at each position.
 */
#include "velmcloud_sync_client_lib/src/lib/sync_code_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace com::velmora::sync;

TEST(SyncErrorTypeFromStatus, MapsTheTwoRunsAndNothingElse)
{
    struct Case {
        int32_t status;
        Sync_Error_Type expected;
    };
    // The numbers next to both runs (99, 104, 299, 305) catch a range check that is off by one,
    // and the extreme and negative ones catch a lookup that uses the status as an index unchecked.
    const Case cases[] = {
        {100, Sync_Error_Type::unknown_method}, {101, Sync_Error_Type::unknown_data},
        {102, Sync_Error_Type::session_expired}, {103, Sync_Error_Type::critical},
        {300, Sync_Error_Type::in_sync},         {301, Sync_Error_Type::not_in_sync},
        {302, Sync_Error_Type::not_in_db},       {303, Sync_Error_Type::collision},
        {304, Sync_Error_Type::overlimit},
        {0, Sync_Error_Type::unknown},           {99, Sync_Error_Type::unknown},
        {104, Sync_Error_Type::unknown},         {200, Sync_Error_Type::unknown},
        {299, Sync_Error_Type::unknown},         {305, Sync_Error_Type::unknown},
        {-1, Sync_Error_Type::unknown},          {INT32_MIN, Sync_Error_Type::unknown},
        {INT32_MAX, Sync_Error_Type::unknown},   {-100, Sync_Error_Type::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sync_error_type_from_status(c.status), c.expected) << c.status;
}

TEST(ItemTypeWalk, YieldsTheNineRealTypesInOrder)
{
    std::vector<Item_Type> walked;
    for (int32_t p = item_type_begin(); p != item_type_end(); item_type_next(p)) {
        walked.push_back(item_type_value(p));
        // Ends the test if item_type_next does not reach the end; without this the loop could run
        // on for ever.
        ASSERT_LT(walked.size(), 20u);
    }
    const std::vector<Item_Type> expected = {
        Item_Type::bookmark,   Item_Type::identity,    Item_Type::whisper_list,
        Item_Type::hotkey_profile, Item_Type::add_on, Item_Type::config,
        Item_Type::item_folder, Item_Type::group_chats, Item_Type::contacts,
    };
    EXPECT_EQ(walked, expected);

    // Position 8 is the last real type, so one step leads to the end, whose value is unknown.
    int32_t p = 8;
    item_type_next(p);
    EXPECT_EQ(p, item_type_end());
    EXPECT_EQ(item_type_value(p), Item_Type::unknown);
    // Numbers outside the walk come back as the same number in the enum, neither clamped nor
    // replaced by unknown, so a caller has to expect values without a name.
    for (int32_t v : {-5, 0, 9, 42})
        EXPECT_EQ(static_cast<int32_t>(item_type_value(v)), v);
}
