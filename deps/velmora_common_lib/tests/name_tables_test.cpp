// The fixed tables (property groups, permission names, key-chain error numbers) against a checked-in copy of
// their rows, read by tests/tables/read_rows.py; and the tables' lookups at their edges.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_tools.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/keychain_error_map.h"
#include "velmora_common_lib/src/permission_names.h"
#include "velmora_common_lib/src/variables.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora {
namespace {

// The facts the script derives from the rows, grouped by their first field.
const std::map<std::string, std::vector<std::vector<std::string>>>& expectedRows() {
    static const auto rows = [] {
        const std::string folder = std::string(VELMORA_TEST_DIR) + "/tables";
        const auto result = velmora_test::run_python_file(folder + "/read_rows.py", {folder});
        EXPECT_EQ(result.exit_code, 0) << result.err;
        std::map<std::string, std::vector<std::vector<std::string>>> byKind;
        for (auto& fields : velmora_test::tab_fields(result.out)) {
            if (!fields.empty() && !fields[0].empty()) byKind[fields[0]].push_back(std::move(fields));
        }
        return byKind;
    }();
    return rows;
}

const VariablesPrototype& groupByName(const std::string& group) {
    if (group == "server_instance") return serverInstancePrototype();
    if (group == "virtual_server") return virtualServerPrototype();
    if (group == "channel") return channelPrototype();
    if (group == "client") return clientPrototype();
    EXPECT_EQ(group, "connection");
    return connectionPrototype();
}

const char* typeName(VariableType type) {
    switch (type) {
        case vt_int: return "int";
        case vt_uint: return "uint";
        case vt_uint64: return "uint64";
        case vt_string: return "string";
        case vt_bool: return "bool";
        case vt_double: return "double";
        default: return "none";
    }
}

TEST(PropertyGroups, EveryRowIsRegisteredWithItsNameTypeFlagsAndDefault) {
    const auto& rows = expectedRows().at("property");
    std::map<std::string, size_t> rowsPerGroup;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 7u);
        const std::string& group = row[1];
        const size_t index = std::stoul(row[2]);
        const std::string& name = row[3];
        SCOPED_TRACE(group + " " + row[2] + " " + name);
        ++rowsPerGroup[group];
        const VariablesPrototype& prototype = groupByName(group);
        ASSERT_LT(index, prototype.getVariableCount());
        EXPECT_EQ(prototype.getVariableName(index).view(), name);
        EXPECT_EQ(prototype.getVariableIndex(StringRef(name)), index);

        const Variables fresh(prototype);
        EXPECT_STREQ(typeName(fresh.getVariableType(index)), row[4].c_str());
        EXPECT_EQ(fresh.getVariableFlags(index), std::stoul(row[5]));
        EXPECT_EQ(fresh.isVariableSet(index), 0);
        const std::string expectedDefault = row[6] == "@bind" ? defaultBindAddresses() : row[6];
        EXPECT_EQ(fresh.getVariableAsString(index), expectedDefault);
    }
    // No index beyond the rows: each group is exactly as long as its table.
    EXPECT_EQ(rowsPerGroup.size(), 5u);
    for (const auto& [group, count] : rowsPerGroup) EXPECT_EQ(groupByName(group).getVariableCount(), count) << group;
}

TEST(PropertyGroups, GroupSizesAndIndexNamesAgree) {
    EXPECT_EQ(serverInstancePrototype().getVariableCount(), size_t{SERVERINSTANCE_ENDMARKER});
    EXPECT_EQ(virtualServerPrototype().getVariableCount(), size_t{VIRTUALSERVER_ENDMARKER});
    EXPECT_EQ(channelPrototype().getVariableCount(), size_t{CHANNEL_ENDMARKER});
    EXPECT_EQ(clientPrototype().getVariableCount(), size_t{CLIENT_ENDMARKER});
    EXPECT_EQ(connectionPrototype().getVariableCount(), size_t{CONNECTION_ENDMARKER});
    EXPECT_EQ(channelPrototype().getVariableName(CHANNEL_ORDER).view(), "channel_order");
    EXPECT_EQ(clientPrototype().getVariableName(CLIENT_MYVELMORA_ID).view(), "client_myvelmora_id");
    EXPECT_EQ(connectionPrototype().getVariableName(CONNECTION_FILETRANSFER_BYTES_SENT_TOTAL).view(),
              "connection_filetransfer_bytes_sent_total");
}

TEST(PropertyGroups, NamesResolveOnlyWithinTheirOwnGroup) {
    EXPECT_EQ(channelPrototype().getVariableIndex(StringRef(std::string_view("client_nickname"))), Variables::kNoIndex);
    EXPECT_EQ(clientPrototype().getVariableIndex(StringRef(std::string_view("channel_name"))), Variables::kNoIndex);
    // The reserved one-digit names exist in several groups, each at its own index.
    EXPECT_EQ(virtualServerPrototype().getVariableIndex(StringRef(std::string_view("3"))), 17u);
    EXPECT_EQ(channelPrototype().getVariableIndex(StringRef(std::string_view("3"))), 18u);
    EXPECT_EQ(connectionPrototype().getVariableIndex(StringRef(std::string_view("3"))), 55u);
    EXPECT_EQ(clientPrototype().getVariableIndex(StringRef(std::string_view("3"))), Variables::kNoIndex);
}

TEST(PropertyGroups, BindAddressDefaultFollowsIpv6Availability) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    const bool ipv6 = fd >= 0;
    if (fd >= 0) ::close(fd);
    const std::string expected = ipv6 ? "0.0.0.0, ::" : "0.0.0.0";
    EXPECT_EQ(defaultBindAddresses(), expected);
    const Variables connection(connectionPrototype());
    EXPECT_EQ(connection.getVariableAsString(CONNECTION_CLIENT_IP), expected);
    EXPECT_EQ(connection.getVariableAsString(CONNECTION_SERVER_IP), expected);
}

TEST(PropertyGroups, MaskSelectionsOfTheClient) {
    // The own client's "clientinit" set: every client property whose flags carry 0x100.
    const std::vector<size_t> init = clientPrototype().getIndicesWithFlags(0x100);
    const std::vector<size_t> expectedInit = {
        CLIENT_NICKNAME, CLIENT_VERSION, CLIENT_PLATFORM, CLIENT_INPUT_MUTED, CLIENT_OUTPUT_MUTED,
        CLIENT_OUTPUTONLY_MUTED, CLIENT_INPUT_HARDWARE, CLIENT_OUTPUT_HARDWARE, CLIENT_DEFAULT_CHANNEL,
        CLIENT_DEFAULT_CHANNEL_PASSWORD, CLIENT_SERVER_PASSWORD, CLIENT_META_DATA, CLIENT_VERSION_SIGN,
        CLIENT_SECURITY_HASH, CLIENT_IS_STREAMING, CLIENT_KEY_OFFSET, CLIENT_AWAY, CLIENT_AWAY_MESSAGE,
        CLIENT_NICKNAME_PHONETIC, CLIENT_DEFAULT_TOKEN, CLIENT_BADGES, CLIENT_MYVELMORA_ID, CLIENT_INTEGRATIONS,
        CLIENT_ACTIVE_INTEGRATIONS_INFO, CLIENT_MYVELMORA_AVATAR, CLIENT_SIGNED_BADGES, CLIENT_USER_TAG};
    EXPECT_EQ(init, expectedInit);
    EXPECT_EQ(channelPrototype().getIndicesWithFlags(0).size(), size_t{CHANNEL_ENDMARKER});
}

// ---- permission names ----

TEST(PermissionNames, EveryNameOfTheRowsHasItsId) {
    const auto& rows = expectedRows().at("permission");
    ASSERT_EQ(rows.size(), 506u);
    for (const auto& row : rows) {
        const int32_t id = std::stoi(row[1]);
        EXPECT_EQ(permissionIdByName(row[2]), id) << row[2];
        EXPECT_EQ(permissionName(static_cast<uint16_t>(id)), row[2]);
    }
}

TEST(PermissionNames, IterationVisitsEveryIdOnceInCatalogueOrder) {
    const auto& rows = expectedRows().at("permission");
    std::vector<int32_t> visited;
    for (int32_t id = nextPermissionId(0); id != -1; id = nextPermissionId(static_cast<uint16_t>(id))) {
        visited.push_back(id);
        ASSERT_LE(visited.size(), 506u);
    }
    ASSERT_EQ(visited.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(visited[i], std::stoi(rows[i][1]));
}

TEST(PermissionNames, LookupEdges) {
    struct Case {
        const char* name;
        int32_t id;
    } cases[] = {
        {"", -1},
        {"B_serverinstance_help_view", -1},
        {"b_serverinstance_help_view ", -1},
        {"b_serverinstance_help_vie", -1},
        {"b_serverinstance_help_view", 1},
        {"b_virtualserver_modify_myvlid_connect", 84},
        {"i_needed_modify_power_serverinstance_help_view", 0x8001},
        {"i_needed_modify_power_ft_quota_mb_upload_per_client", 0x80FD},
    };
    for (const auto& c : cases) EXPECT_EQ(permissionIdByName(c.name), c.id) << '"' << c.name << '"';

    struct Next {
        uint16_t id;
        int32_t next;
    } steps[] = {{0, 1}, {1, 2}, {252, 253}, {253, 0x8001}, {254, 0x8001}, {0x8000, 0x8001},
                 {0x8001, 0x8002}, {0x80FC, 0x80FD}, {0x80FD, -1}, {0xFFFF, -1}};
    for (const auto& s : steps) EXPECT_EQ(nextPermissionId(s.id), s.next) << s.id;

    for (uint16_t id : {uint16_t{0}, uint16_t{254}, uint16_t{0x8000}, uint16_t{0x80FE}}) {
        EXPECT_EQ(permissionName(id), "") << id;
    }
}

// ---- key-chain error numbers ----

TEST(KeyChainErrors, TableRowsAndEveryOtherStatus) {
    const auto& rows = expectedRows().at("keychain");
    ASSERT_EQ(rows.size(), 19u);
    std::map<uint32_t, uint32_t> table;
    for (const auto& row : rows) table[std::stoul(row[1])] = std::stoul(row[2]);
    for (uint32_t status = 0; status < 1000; ++status) {
        const auto it = table.find(status);
        const uint32_t expected = it == table.end() ? uint32_t{ERROR_currently_not_possible} : it->second;
        EXPECT_EQ(mapKeyChainError(status), expected) << status;
    }
    EXPECT_EQ(mapKeyChainError(0xFFFFFFFFu), 0x704u);
    EXPECT_EQ(mapKeyChainError(107), 0x704u);
    EXPECT_EQ(mapKeyChainError(116), 0x704u);
}

}  // namespace
}  // namespace com::velmora
