// The enumerations' name texts, the mappings of the service's codes and the item-class conversions.
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace com::velmora;

namespace {

// Checks table-driven conversions against literal expectations. The name functions share one
// signature, a raw number in and a C string out, so each row pairs a function with its texts and a
// single loop drives them all. The service-code mappings are checked as pairs of code and expected
// enumerator, with the gaps between the known codes listed too. The last test sets the two
// item-type conversions side by side, since they differ only in how they answer a number outside
// the real types. The tests share no state and can run in any order.
struct Name_Table {
    // Takes a plain number rather than an enumerator, so the test can also pass values that no
    // enumerator has.
    const char* (*name)(uint32_t);
    // The position in the list is the numeric value, and the list's size is the first value that
    // must be refused.
    std::vector<std::string> texts;
};

TEST(EnumNames, EveryValueHasItsTextAndTheFirstPastTheEndIsInvalid)
{
    // Each row has to follow the numeric order of its enumeration: "deleted" stands third in the
    // item_change_name row, so that function must answer it for 2. A text inserted in the middle
    // shifts the expected value of all later ones. A value added at the end without its text here
    // fails the check past the end, because the function then answers a real name.
    const Name_Table tables[] = {
        {sync_item_error_name,
         {"no_error", "invalid_item_string", "unable_to_serialize", "not_initialized", "invalid_uuid",
          "property_not_set", "invalid_type", "no_data", "min_one_item_error_occured", "no_changes",
          "invalid_item_master_key", "logical_item_data_error", "invalid_inner_item_data", "default_item_conflict",
          "over_limit", "deactivated"}},
        {item_change_name, {"added", "changed", "deleted", "not_manipulated"}},
        {sync_error_type_name,
         {"unknown_method", "unknown_data", "session_expired", "critical", "in_sync", "not_in_sync", "not_in_db",
          "collision", "overlimit", "solved_overlimit", "request_blocked", "connection_refused_now_blocked",
          "unknown"}},
        {sync_status_name,
         {"syncing", "idle", "prepare_data", "invalid_password", "unable_to_decrypt_remote_data",
          "refusing_to_sync", "sync_deactivated"}},
        {collision_decision_name,
         {"delete_item_locally", "do_not_delete_item_locally", "add_item", "move_to_local_item", "use_local_item",
          "use_remote_item"}},
        {item_type_name,
         {"bookmark", "identity", "whisper_list", "hotkey_profile", "add_on", "config", "item_folder", "group_chats",
          "contacts", "unknown"}},
        {item_event_name, {"added", "deleted", "updated", "max_size_reached"}},
        {password_change_error_name, {"no_error", "already_set", "invalid_password", "internal_error"}},
        {account_error_name,
         {"no_error", "not_initialized", "offline", "invalid_item_string", "unable_to_serialize", "property_not_set",
          "invalid_data", "invalid_password", "in_process", "request_triggered"}},
        {signing_obstacle_name, {"none", "key_closed", "not_valid_now", "damaged"}},
        {error_common_name,
         {"unknown_method", "unknown_data", "session_ok", "session_expired", "session_server_offline", "login_ok",
          "login_offline", "login_failed", "email_pending", "session_delete_ok", "login_connection_error_blocked",
          "session_connection_error_blocked", "login_2fa_required", "login_2fa_invalid",
          "login_2fa_device_id_missing", "login_2fa_secret_missing", "login_otp_renewal_invalid", "unknown"}},
        {account_status_name, {"disconnected", "connecting", "connected", "update_key", "pseudo_connected"}},
        {management_error_name,
         {"ok", "management_connection_error", "management_critical", "add_user_success", "email_already_taken",
          "user_data_change_success", "user_data_change_failed", "login_failed", "collision",
          "invalid_encryption_key", "item_fallback_success", "item_fallback_failed", "email_invalid", "not_allowed",
          "connection_error_blocked", "username_already_taken", "invalid_username", "current_password_not_equal",
          "invalid_state", "failed_to_upload", "invalid_input_data", "code_invalid", "unknown"}},
        {password_strength_name,
         {"no_error", "too_short", "weak", "good", "strong", "too_long", "invalid_email", "invalid_char"}},
        {service_error_name, {"no_error", "not_initialized", "invalid_data", "connection_error", "connection_blocked"}},
        {badges_request_error_name,
         {"ok", "connection", "critical", "try_later", "invalid_code", "badge_already_present"}},
    };
    for (const auto& table : tables) {
        // The comparison is by content, since one side is a std::string and not a second pointer.
        for (size_t i = 0; i < table.texts.size(); ++i)
            EXPECT_EQ(table.name(static_cast<uint32_t>(i)), table.texts[i]);
        // With four item-change texts this asks for the name of 4, the smallest number without a
        // text. It fails when a function knows more values than its row lists.
        EXPECT_STREQ(table.name(static_cast<uint32_t>(table.texts.size())), "***invalid***") << table.texts[0];
        // The largest number catches a bounds check that adds to the value first: UINT32_MAX + 1
        // wraps to 0 and would pass as the first entry.
        EXPECT_STREQ(table.name(UINT32_MAX), "***invalid***") << table.texts[0];
    }
}

TEST(ServiceCodeMappings, ErrorCommonAndManagementError)
{
    using account::Error_Common;
    // The mapping can't be an offset into the enumeration. Codes 210 and 211 give the missing
    // secret and then the missing device id, while the name table has them the other way round.
    // The holes at 205 and 207, the first code past the end and 0 must all come out as unknown.
    const std::pair<uint32_t, Error_Common> common[] = {
        {100, Error_Common::unknown_method},   {101, Error_Common::unknown_data},
        {102, Error_Common::session_ok},       {103, Error_Common::session_expired},
        {104, Error_Common::session_server_offline}, {200, Error_Common::login_ok},
        {201, Error_Common::login_offline},    {202, Error_Common::login_failed},
        {203, Error_Common::email_pending},    {204, Error_Common::session_delete_ok},
        {206, Error_Common::login_otp_renewal_invalid}, {208, Error_Common::login_2fa_required},
        {209, Error_Common::login_2fa_invalid}, {210, Error_Common::login_2fa_secret_missing},
        {211, Error_Common::login_2fa_device_id_missing}, {0, Error_Common::unknown},
        {205, Error_Common::unknown},          {207, Error_Common::unknown},
        {212, Error_Common::unknown},          {UINT32_MAX, Error_Common::unknown},
    };
    for (const auto& [code, expected] : common)
        EXPECT_EQ(to_error_common(code), expected) << code;

    using account::Management_Error;
    // Here 0 means success, whereas the mapping above turns it into unknown. Four separate codes
    // (100, 103, 105 and 112) fall together into management_critical, so the code can't be
    // recovered from the result. 109 lies inside the mapped range and is still unknown.
    const std::pair<uint32_t, Management_Error> management[] = {
        {0, Management_Error::ok},                    {100, Management_Error::management_critical},
        {103, Management_Error::management_critical}, {105, Management_Error::management_critical},
        {112, Management_Error::management_critical}, {101, Management_Error::email_already_taken},
        {102, Management_Error::collision},           {104, Management_Error::login_failed},
        {106, Management_Error::email_invalid},       {107, Management_Error::not_allowed},
        {108, Management_Error::username_already_taken}, {110, Management_Error::code_invalid},
        {111, Management_Error::invalid_username},    {109, Management_Error::unknown},
        {113, Management_Error::unknown},             {999, Management_Error::unknown},
    };
    for (const auto& [code, expected] : management)
        EXPECT_EQ(to_management_error(code), expected) << code;
}

TEST(ItemClassConversions, ClampAndOptional)
{
    EXPECT_EQ(clamp_item_type(0), sync::Item_Type::bookmark);
    EXPECT_EQ(clamp_item_type(8), sync::Item_Type::contacts);
    // 9 is the value of unknown itself, and larger numbers are folded onto it, so a caller gets a
    // usable enumerator for whatever number it passes.
    EXPECT_EQ(clamp_item_type(9), sync::Item_Type::unknown);
    EXPECT_EQ(clamp_item_type(1000), sync::Item_Type::unknown);
    // Comparing the optional with a plain value also proves that it holds one; an empty optional
    // would be unequal.
    EXPECT_EQ(to_optional_item_type(8), sync::Item_Type::contacts);
    // This is where the two conversions part: 9 clamps to unknown, but gives no value at all here.
    EXPECT_FALSE(to_optional_item_type(9).has_value());
    EXPECT_FALSE(to_optional_item_type(UINT32_MAX).has_value());
}

}  // namespace
