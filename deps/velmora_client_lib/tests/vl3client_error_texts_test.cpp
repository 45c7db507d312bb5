// The error codes' identifiers and texts against a checked-in copy of their rows, read by tests/tables/
// read_rows.py; the lookups at their edges; the permission texts; and the library's error category.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "test_tools.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/clientlib_error_category.h"
#include "velmora_client_lib/src/vl3client_permission_texts.h"

namespace com::velmora {
namespace {

// Code -> (identifier, text) as the rows give them; empty fields where a code has none.
const std::map<uint32_t, std::pair<std::string, std::string>>& expectedCodes() {
    static const auto codes = [] {
        const std::string folder = std::string(VELMORA_TEST_DIR) + "/tables";
        const auto result = velmora_test::run_python_file(folder + "/read_rows.py", {folder});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::map<uint32_t, std::pair<std::string, std::string>> out;
        for (const auto& fields : velmora_test::tab_fields(result.out)) {
            EXPECT_EQ(fields.size(), 4u);
            if (fields.size() == 4) out[static_cast<uint32_t>(std::stoul(fields[1]))] = {fields[2], fields[3]};
        }
        return out;
    }();
    return codes;
}

TEST(Error_Codes, EveryCodeHasExactlyTheRowsIdentifierAndText) {
    const auto& rows = expectedCodes();
    ASSERT_EQ(rows.size(), 223u);
    // Every code the 16-bit space can hold: codes without a row have neither identifier nor text.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const auto it = rows.find(code);
        const std::string identifier = it == rows.end() ? "" : it->second.first;
        const std::string text = it == rows.end() || it->second.second.empty() ? "unknown error code" : it->second.second;
        ASSERT_EQ(getErrorMessage(static_cast<int>(code)), identifier) << code;
        ASSERT_EQ(error_message_of_code(code), text) << code;
        ASSERT_STREQ(error_text_of_code(code), text.c_str()) << code;
    }
}

TEST(Error_Codes, LookupsAtTheirEdges) {
    EXPECT_EQ(getErrorMessage(0), "ERROR_ok");
    EXPECT_EQ(getErrorMessage(1801), "ERROR_clientlibrary_not_initialised");
    EXPECT_EQ(getErrorMessage(514), "");  // a gap inside the clients' area
    EXPECT_EQ(error_message_of_code(514), "invalid error code");
    EXPECT_EQ(getErrorMessage(-1), "");
    EXPECT_EQ(getErrorMessage(0x1700), "");
    EXPECT_EQ(getErrorMessage(0x10707), "");
    EXPECT_EQ(error_message_of_code(0x10707), "unknown error code");  // not the text of 0x0707
    EXPECT_EQ(error_message_of_code(0x0919), "unknown error code");   // one past the sound area
    EXPECT_EQ(error_message_of_code(0xFFFFFFFF), "unknown error code");
    // The identifier is a copy: changing it changes nothing later.
    std::string name = getErrorMessage(2320);
    name[0] = 'x';
    EXPECT_EQ(getErrorMessage(2320), "ERROR_sound_device_already_registerred");
}

TEST(Error_Codes, TheCategoryNamesTheLibraryAndUsesItsTexts) {
    const std::error_code code = clientlib::clientlib_error_code(1799);
    EXPECT_STREQ(code.category().name(), "Velmora");
    EXPECT_EQ(code.value(), 1799);
    EXPECT_EQ(code.message(), "invalid server connection handler ID");
    EXPECT_EQ(&code.category(), &clientlib::clientlib_error_code(0).category());
    EXPECT_EQ(clientlib::clientlib_error_code(0x1608).message(), "unknown error code");
}

TEST(Permission_Texts, NamesAndDescriptionsByIdAtTheirEdges) {
    struct Case {
        uint32_t id;
        const char* name;
        const char* description;
        bool valid;
    };
    const Case cases[] = {
        {1, "b_serverinstance_help_view", "Retrieve information about ServerQuery commands", true},
        {5, "b_serverinstance_permission_list", "List permissions available available on the server instance", true},
        {0x29, "b_virtualserver_token_use", "Use a privilege keys to gain access to groups", true},
        {0x94, "i_channel_needed_description_view_power", "Needed channel needed description view power", true},
        {253, "i_ft_quota_mb_upload_per_client", "Upload quota per client in MByte", true},
        {254, "unknown error code", "unknown permissionID", false},
        {0, "unknown error code", "unknown permissionID", false},
        {0x8000, "unknown error code", "unknown permissionID", false},
        {0x8001, "i_needed_modify_power_serverinstance_help_view", "", true},
        {0x80FD, "i_needed_modify_power_ft_quota_mb_upload_per_client", "", true},
        {0x80FE, "unknown error code", "unknown permissionID", false},
        {0x10001, "unknown error code", "unknown permissionID", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(permission_name_text_of_id(c.id), c.name);
        EXPECT_EQ(permission_name_of_id(c.id), c.name);
        EXPECT_STREQ(permission_description_text_of_id(c.id), c.description);
        EXPECT_EQ(permission_description_of_id(c.id), c.description);
        EXPECT_EQ(is_valid_permission_id(c.id), c.valid);
    }
    // Every plain permission has a description of its own; the pointers stay put.
    for (uint32_t id = 1; id <= 253; ++id) {
        EXPECT_STRNE(permission_description_text_of_id(id), "") << id;
        EXPECT_EQ(permission_name_text_of_id(id), permission_name_text_of_id(id));
    }
}

}  // namespace
}  // namespace com::velmora
