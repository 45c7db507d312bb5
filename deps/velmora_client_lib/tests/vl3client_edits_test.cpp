// Edits through the plain interface: which indexes each setter takes (against the checked-in rows of the
// editable properties), the order of the index check and the connection look-up, and passwords entering an edit
// only in their sent form.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "clientlib_fixture.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// The setter names of the rows and how to call each with an index.
using Setter = std::function<uint32_t(uint64_t id, size_t flag)>;

const std::map<std::string, Setter>& setters() {
    static const std::map<std::string, Setter> table = {
        {"server int", [](uint64_t id, size_t f) { return vl3client_setServerVariableAsInt(id, 1, f, 1); }},
        {"server uint64", [](uint64_t id, size_t f) { return vl3client_setServerVariableAsUInt64(id, 1, f, 1); }},
        {"server double", [](uint64_t id, size_t f) { return vl3client_setServerVariableAsDouble(id, 1, f, 1.0); }},
        {"server string", [](uint64_t id, size_t f) { return vl3client_setServerVariableAsString(id, 1, f, "1"); }},
        {"channel int", [](uint64_t id, size_t f) { return vl3client_setChannelVariableAsInt(id, 1, f, 1); }},
        {"channel uint64", [](uint64_t id, size_t f) { return vl3client_setChannelVariableAsUInt64(id, 1, f, 1); }},
        {"channel string", [](uint64_t id, size_t f) { return vl3client_setChannelVariableAsString(id, 1, f, "1"); }},
        {"self int", [](uint64_t id, size_t f) { return vl3client_setClientSelfVariableAsInt(id, f, 1); }},
        {"self string", [](uint64_t id, size_t f) { return vl3client_setClientSelfVariableAsString(id, f, "1"); }},
    };
    return table;
}

const std::map<std::string, std::string> kRefusalLog = {
    {"server int", "Setting invalid Server flag"},
    {"server uint64", "Setting invalid Server flag"},
    {"server double", "Setting invalid Server flag"},
    {"server string", "Setting invalid Server flag"},
    {"channel int", "Setting invalid flag in setChannelVariableAsInt"},
    {"channel uint64", "Setting invalid flag in setChannelVariableAsUInt64"},
    {"channel string", "Setting invalid flag in vl3client_setChannelVariableAsString"},
    {"self int", "Setting invalid flag in setClientSelfVariableAsInt"},
    {"self string", "Setting invalid flag in vl3client_setClientSelfVariableAsString"},
};

std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    const size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// Setter name -> the indexes the rows give it.
std::map<std::string, std::set<size_t>> readRows() {
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/tables/setter_allow_lists.rows");
    std::map<std::string, std::set<size_t>> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t middle = line.find('|', 1);
        const std::string names = line.substr(1, middle - 1);
        const std::string indexes = line.substr(middle + 1, line.rfind('|') - middle - 1);
        std::set<size_t> set;
        std::istringstream items(indexes);
        std::string item;
        while (items >> item) {
            const size_t dash = item.find('-');
            const size_t first = std::stoul(item.substr(0, dash));
            const size_t last = dash == std::string::npos ? first : std::stoul(item.substr(dash + 1));
            for (size_t i = first; i <= last; ++i) set.insert(i);
        }
        std::istringstream list(names);
        std::string name;
        while (std::getline(list, name, ',')) out[trim(name)].insert(set.begin(), set.end());
    }
    return out;
}

size_t setSize(const std::string& setter) {
    if (setter.rfind("server", 0) == 0) return virtualServerPrototype().getVariableCount();
    if (setter.rfind("channel", 0) == 0) return channelPrototype().getVariableCount();
    return clientPrototype().getVariableCount();
}

class Edit_Test : public Library_Test {
protected:
    velmora_test::Recording_Sink sink;
};

TEST_F(Edit_Test, EachSetterTakesExactlyTheIndexesOfItsRows) {
    const auto rows = readRows();
    ASSERT_EQ(rows.size(), setters().size());
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    for (const auto& [name, setter] : setters()) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rows.count(name), 1u);
        const std::set<size_t>& editable = rows.at(name);
        const bool self = name.rfind("self", 0) == 0;
        // One index past the set is refused as well.
        for (size_t flag = 0; flag <= setSize(name); ++flag) {
            sink.clear();
            // Server and channel indexes are checked before the connection: an unknown one shows which passed.
            const uint32_t result = setter(self ? id : 99, flag);
            if (editable.count(flag) != 0) {
                EXPECT_NE(result, 1538u) << "index " << flag;
                if (!self) {
                    EXPECT_EQ(result, 1799u) << "index " << flag;
                }
                continue;
            }
            EXPECT_EQ(result, 1538u) << "index " << flag;
            const auto entries = sink.snapshot();
            ASSERT_EQ(entries.size(), 1u) << "index " << flag;
            EXPECT_EQ(entries[0].message, kRefusalLog.at(name));
            EXPECT_EQ(entries[0].level, logging::LogLevel_WARNING);
            EXPECT_EQ(entries[0].channel, "ClientLib");
            EXPECT_EQ(entries[0].logId, self ? id : 99u);
        }
    }
    EXPECT_TRUE(record->commands().empty());
}

TEST_F(Edit_Test, TheOwnClientLooksTheConnectionUpBeforeTheIndex) {
    ASSERT_EQ(init(), 0u);
    EXPECT_EQ(vl3client_setClientSelfVariableAsInt(99, 0, 1), 1799u);
    EXPECT_EQ(vl3client_setClientSelfVariableAsString(99, 0, "x"), 1799u);
    EXPECT_EQ(vl3client_setServerVariableAsInt(99, 1, 12, 1), 1538u);
}

TEST_F(Edit_Test, PasswordsEnterAnEditOnlyEncoded) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    // A channel to be created: the text password and the flag it sets.
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 0, CHANNEL_NAME, "New"), 0u);
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 0, CHANNEL_PASSWORD, "secret"), 0u);
    ASSERT_EQ(vl3client_flushChannelCreation(id, 1, nullptr), 0u);
    // A number as password is its decimal text, encoded.
    ASSERT_EQ(vl3client_setChannelVariableAsInt(id, 0, CHANNEL_NAME, 7), 0u);
    ASSERT_EQ(vl3client_setChannelVariableAsInt(id, 0, CHANNEL_PASSWORD, 1234), 0u);
    ASSERT_EQ(vl3client_flushChannelCreation(id, 1, nullptr), 0u);
    // An empty password clears the flag.
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 0, CHANNEL_NAME, "Open"), 0u);
    ASSERT_EQ(vl3client_setChannelVariableAsString(id, 0, CHANNEL_PASSWORD, ""), 0u);
    ASSERT_EQ(vl3client_flushChannelCreation(id, 1, nullptr), 0u);
    // The server's password, whichever setter names it; server 7 is not the connected one: all is sent.
    ASSERT_EQ(vl3client_setServerVariableAsInt(id, 7, VIRTUALSERVER_PASSWORD, 1234), 0u);
    ASSERT_EQ(vl3client_flushServerUpdates(id, 7, nullptr), 0u);
    ASSERT_EQ(vl3client_setServerVariableAsString(id, 7, VIRTUALSERVER_PASSWORD, "secret"), 0u);
    ASSERT_EQ(vl3client_flushServerUpdates(id, 7, nullptr), 0u);

    const auto sent = record->commands();
    ASSERT_EQ(sent.size(), 5u);
    // The creation's word is written with its own blank, as the connection has always sent it.
    // Base64 of SHA-1 of "secret" and of "1234".
    EXPECT_EQ(sent[0].text,
              "channelcreate  cpid=1 channel_name=New channel_password=5en6G6MezRroT3XKqkdPOmY\\/BfQ= "
              "channel_flag_password=1");
    EXPECT_EQ(sent[1].text,
              "channelcreate  cpid=1 channel_name=7 channel_password=cRDtpNCeBiql5KOQsKVyrA0sAiA= "
              "channel_flag_password=1");
    EXPECT_EQ(sent[2].text, "channelcreate  cpid=1 channel_name=Open channel_password channel_flag_password=0");
    EXPECT_EQ(sent[3].text, "serveredit sid=7 virtualserver_password=cRDtpNCeBiql5KOQsKVyrA0sAiA=");
    EXPECT_EQ(sent[4].text, "serveredit sid=7 virtualserver_password=5en6G6MezRroT3XKqkdPOmY\\/BfQ=");
}

}  // namespace
}  // namespace com::velmora::client_test
