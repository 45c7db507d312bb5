// Reads through the plain interface on a recorded connection: names and indexes of the four property sets
// against the checked-in property tables, the unescaping entry against the escape, the readers' status
// thresholds and refusals, the talking and muted flags, connection figures before any answer, the decoder
// counters of the audio layer and the hidden callback table.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "clientlib_fixture.h"
#include "mock/recording_audio.h"
#include "test_tools.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/variables_groups.h"

namespace com::velmora::client_test {
namespace {

// Takes a text result and releases it.
std::string taken(char* text) {
    // A null result becomes "<null>" because building a std::string from a null pointer is
    // undefined; a missing text then shows up as a plain mismatch in the comparison.
    std::string out = text ? text : "<null>";
    // The copy above has to come first, since the block can't be read once it is released. Callers
    // give up their pointer here and must not use it again.
    freeMemory(text);
    return out;
}

using Flag_Function = uint32_t (*)(const char*, size_t*);
using Name_Function = uint32_t (*)(size_t, char**);

// One row ties a group of the property tables to its two lookups, name to index and index to name,
// and to the prototype that tells how many properties the group has. New groups can be tested by
// adding a row.
struct Property_Set {
    const char* group;  // as the property tables name it
    Flag_Function flag;
    Name_Function name;
    const VariablesPrototype& (*prototype)();
};

// The group strings are compared with the second field of the table rows. A row whose group has no
// entry here is passed over without a failure, so the spelling has to match the tables.
const Property_Set kSets[] = {
    {"virtual_server", vl3client_getServerPropertyFlag, vl3client_getServerPropertyName, virtualServerPrototype},
    {"channel", vl3client_getChannelPropertyFlag, vl3client_getChannelPropertyName, channelPrototype},
    {"client", vl3client_getClientPropertyFlag, vl3client_getClientPropertyName, clientPrototype},
    {"connection", vl3client_getConnectionPropertyFlag, vl3client_getConnectionPropertyName, connectionPrototype},
};

class Property_Read_Test : public Library_Test {};

// Goes from name to index and back to the name for the table rows of the four groups, so the two
// lookups are held against the checked-in tables and against one another.
TEST_F(Property_Read_Test, NamesAndIndexesAgreeWithThePropertyTables) {
    const std::string folder = std::string(VELMORA_SOURCE_DIR) + "/deps/velmora_common_lib/tests/tables";
    const auto rows = velmora_test::run_python_file(folder + "/read_rows.py", {folder});
    // Stops here with the script's error text, since without rows the loop below would have
    // nothing to compare.
    ASSERT_EQ(rows.exit_code, 0) << rows.err;
    ASSERT_EQ(init(), 0u);
    size_t checked = 0;
    for (const auto& fields : velmora_test::tab_fields(rows.out)) {
        // The field count is tested first, so a short row is skipped before fields[3] is touched
        // further down.
        if (fields.size() < 4 || fields[0] != "property") continue;
        for (const Property_Set& set : kSets) {
            if (fields[1] != set.group) continue;
            SCOPED_TRACE(fields[3]);
            size_t index = 0;
            EXPECT_EQ(set.flag(fields[3].c_str(), &index), 0u);
            // The expected index comes from the table, not from the library, so a change of order
            // in the library fails here even while its two lookups still agree with each other.
            EXPECT_EQ(index, std::stoul(fields[2]));
            char* name = nullptr;
            EXPECT_EQ(set.name(index, &name), 0u);
            EXPECT_EQ(taken(name), fields[3]);
            ++checked;
        }
    }
    // Guards against a run that passes by comparing nothing: if the row format changed and the
    // rows were skipped, checked would stay 0 and the loop alone would report no failure.
    EXPECT_GT(checked, 250u);
    for (const Property_Set& set : kSets) {
        SCOPED_TRACE(set.group);
        // The 5 is a marker. An unknown name must overwrite it with the largest size_t, so a
        // lookup that fails without writing would leave 5 and be noticed.
        size_t index = 5;
        EXPECT_EQ(set.flag("nickname", &index), 1540u);
        EXPECT_EQ(index, std::numeric_limits<size_t>::max());
        index = 5;
        // A null name gets the same answer as an unknown one. Just the result is compared here,
        // not the index written.
        EXPECT_EQ(set.flag(nullptr, &index), 1540u);
        // A made-up address that is compared but not dereferenced. A refused index must leave the
        // output pointer as it was; passing this value to taken() would release memory that was
        // never allocated.
        char* name = reinterpret_cast<char*>(0x1234);
        // Indexes start at 0, so with n properties the last one is n - 1 and n itself is the
        // nearest index that must be refused.
        EXPECT_EQ(set.name(set.prototype().getVariableCount(), &name), 1540u);
        EXPECT_EQ(name, reinterpret_cast<char*>(0x1234));
    }
}

// Sends texts through the escape and back. The case calls no init(), so the unescaping entry has
// to work without it.
TEST_F(Property_Read_Test, UnescapingUndoesTheCommandEscape) {
    // The samples mix separators of the command syntax, the backslash that is itself the escape
    // sign, control characters, base64 signs and multi-byte UTF-8, each of which has to come back
    // byte for byte.
    const std::string texts[] = {"plain",        "",         "a b|c/d\\e",          "tab\there\nnew\rline",
                                 "\a\b\f\v end", "5en6G6/=", "\xc3\xa4\xe2\x82\xac"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        char* out = nullptr;
        // The escaped text is a temporary that ends with this statement, so out must be a block of
        // its own by the time it is read and released below.
        ASSERT_EQ(vl3client_unescapeCommandValue(escapeCommandValue(text).c_str(), &out), 0u);
        EXPECT_EQ(taken(out), text);
    }
}

// Walks two connections through the readers: one that was created but not started, and one from
// connected() without the channel tree. The codes differ by the first condition that fails, so the
// order of the checks inside the readers is tested too.
TEST_F(Property_Read_Test, StatusThresholdsOfTheReaders) {
    ASSERT_EQ(init(), 0u);
    uint64_t idle = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &idle), 0u);
    char* text = nullptr;
    // Starts at -7 so that the 0 expected below proves the reader wrote its output.
    int32_t number = -7;
    // Status 0: client 0 is refused before the status; the own client answers.
    EXPECT_EQ(vl3client_getClientVariableAsString(idle, 0, CLIENT_NICKNAME, &text), 512u);
    EXPECT_EQ(vl3client_getClientSelfVariableAsInt(idle, CLIENT_AWAY, &number), 0u);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(vl3client_getServerVariableAsString(idle, VIRTUALSERVER_NAME, &text), 1794u);

    // Status 2: the server, not yet the tree; another client's figures are not cached.
    const uint64_t id = connected();
    EXPECT_EQ(vl3client_getServerVariableAsString(id, VIRTUALSERVER_NAME, &text), 0u);
    EXPECT_EQ(taken(text), "Test");
    // The name is a text property, so reading it as a number is refused with the code that an
    // unknown property name gets above.
    EXPECT_EQ(vl3client_getServerVariableAsInt(id, VIRTUALSERVER_NAME, &number), 1540u);
    // The same mismatch of text and number gave 1540 for the server, but here the answer is 1794:
    // the status of the connection is what refuses, before the kind of the property matters.
    EXPECT_EQ(vl3client_getClientVariableAsInt(id, 5, CLIENT_NICKNAME, &number), 1794u);
    EXPECT_EQ(vl3client_getChannelVariableAsString(id, 1, CHANNEL_NAME, &text), 1794u);
    // 99 and the 9.5 below are markers. The refusal with 1795 still sets the output to zero,
    // unlike the 1794 refusal in the next test, which leaves the value alone.
    uint64_t figure = 99;
    EXPECT_EQ(vl3client_getConnectionVariableAsUInt64(id, 7, CONNECTION_PING, &figure), 1795u);
    EXPECT_EQ(figure, 0u);
    double deviation = 9.5;
    EXPECT_EQ(vl3client_getConnectionVariableAsDouble(id, 7, 1, &deviation), 1795u);
    EXPECT_EQ(deviation, 0.0);
    // Client 7 never entered on this connection, so there is nothing to clean up and the call says
    // so with 512.
    EXPECT_EQ(vl3client_cleanUpConnectionInfo(id, 7), 512u);
    // The server's own figures answer at this status although no figures have arrived yet; those
    // of client 7 did not.
    EXPECT_EQ(vl3client_getServerConnectionVariableAsUInt64(id, CONNECTION_PING, &figure), 0u);
}

TEST_F(Property_Read_Test, TheServersFiguresNeedAnAcceptedConnection) {
    ASSERT_EQ(init(), 0u);
    uint64_t id = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &id), 0u);
    ASSERT_EQ(vl3client_startConnection(id, newIdentity().c_str(), "127.0.0.1", 9987, "me", nullptr, 0, "", "", "hw"),
              0u);
    // The server reader takes a float pointer where the reader for clients above takes a double.
    // 0.25 and 1.5 are exact in binary, so plain equality is enough in this test.
    float value = 0.25f;
    // The connection has been started but the server has not accepted it, so the read is refused
    // and 0.25 must survive.
    EXPECT_EQ(vl3client_getServerConnectionVariableAsDouble(id, CONNECTION_PING, &value), 1794u);
    EXPECT_EQ(value, 0.25f);
    (void)static_cast<I_Handshake_Host&>(*handler(id)).sendClientInit();
    // The server's init is delivered after the client's own has been sent, in the order of a real
    // handshake. The figures that follow are readable because this step has moved the connection
    // on.
    deliver(id, kLibraryInitserver);
    // The ping arrives as the text 1.5000 and is read back as the number 1.5.
    deliver(id, "notifyserverconnectioninfo connection_ping=1.5000 connection_packets_sent_total=12");
    EXPECT_EQ(vl3client_getServerConnectionVariableAsDouble(id, CONNECTION_PING, &value), 0u);
    EXPECT_EQ(value, 1.5f);
}

// Reads values of three kinds on one connection: those the server sent for channels and clients,
// those kept on this side, and those of a client that has left.
TEST_F(Property_Read_Test, TheTreeReadersAndTheLocalFlags) {
    ASSERT_EQ(init(), 0u);
    // With true the channel tree is there as well: channel 1 answers below, whereas the same read
    // after a plain connected() gives 1794.
    const uint64_t id = connected(true);
    deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Bob client_away=1");
    char* text = nullptr;
    ASSERT_EQ(vl3client_getChannelVariableAsString(id, 1, CHANNEL_NAME, &text), 0u);
    EXPECT_EQ(taken(text), "Lobby");
    uint64_t wide = 0;
    EXPECT_EQ(vl3client_getChannelVariableAsUInt64(id, 1, CHANNEL_FLAG_DEFAULT, &wide), 0u);
    EXPECT_EQ(wide, 1u);
    // Channel 9 is not in the tree. A missing channel has a code of its own, 768, distinct from
    // the 512 of a missing client.
    EXPECT_EQ(vl3client_getChannelVariableAsString(id, 9, CHANNEL_NAME, &text), 768u);
    int32_t number = 0;
    ASSERT_EQ(vl3client_getClientVariableAsInt(id, 7, CLIENT_AWAY, &number), 0u);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(vl3client_getClientVariableAsString(id, 8, CLIENT_NICKNAME, &text), 512u);
    ASSERT_EQ(vl3client_getClientVariableAsString(id, 7, CLIENT_NICKNAME, &text), 0u);
    EXPECT_EQ(taken(text), "Bob");
    // Talking and locally muted are this side's records.
    ASSERT_EQ(vl3client_getClientVariableAsString(id, 7, CLIENT_IS_MUTED, &text), 0u);
    EXPECT_EQ(taken(text), "0");
    // The list has no length argument; the 0 marks its end.
    const uint16_t bob[] = {7, 0};
    // No answer from the server is delivered after this call, yet the next read already gives 1,
    // so the flag changes with the request itself.
    ASSERT_EQ(vl3client_clientMute(id, bob, nullptr), 0u);
    ASSERT_EQ(vl3client_getClientVariableAsString(id, 7, CLIENT_IS_MUTED, &text), 0u);
    EXPECT_EQ(taken(text), "1");
    // number still holds the 1 of the away flag read earlier, so the 0 expected next shows that
    // this call wrote it.
    EXPECT_EQ(vl3client_getClientVariableAsInt(id, 7, CLIENT_FLAG_TALKING, &number), 0u);
    EXPECT_EQ(number, 0);
    // The server's init named the own client.
    ASSERT_EQ(vl3client_getClientSelfVariableAsString(id, CLIENT_NICKNAME, &text), 0u);
    EXPECT_EQ(taken(text), "accepted");
    // A client that left answers nothing any more, and one entering again under its id answers as itself.
    deliver(id, "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=7");
    EXPECT_EQ(vl3client_getClientVariableAsString(id, 7, CLIENT_NICKNAME, &text), 512u);
    EXPECT_EQ(vl3client_getClientVariableAsInt(id, 7, CLIENT_AWAY, &number), 512u);
    deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Bobby");
    ASSERT_EQ(vl3client_getClientVariableAsString(id, 7, CLIENT_NICKNAME, &text), 0u);
    EXPECT_EQ(taken(text), "Bobby");
}

// The network side changes a client's away message, lets the client leave and brings it back while the host
// reads the message: each read answers either no client or one whole message, never a torn text or one whose
// block was released meanwhile (the address sanitizer build catches the latter).
TEST_F(Property_Read_Test, ATextReadWhileTheNetworkChangesTheClientIsWhole) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    // The first message is a single letter, so it already passes the reader's test that all
    // characters are equal.
    deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Bob client_away_message=B");
    std::atomic<bool> done{false};
    // The lambda works on this function's locals by reference, so the thread has to be joined
    // before the function is left.
    std::thread network([&] {
        // Each message repeats one letter, so a mix of two neighbouring messages shows as two
        // different letters. Round 27, for example, sends 28 times 'b': the length is 1 + 27 and
        // the letter is 'a' + 1.
        for (int round = 0; round < 400; ++round) {
            // Lengths from 1 to 40 move the message between text blocks of different sizes.
            deliver(id, "notifyclientupdated clid=7 client_away_message=" +
                            std::string(1 + round % 40, static_cast<char>('a' + round % 26)));
            // In rounds 9, 19, 29 and so on the client leaves and enters again, 40 times in all,
            // which gives the reader the moments without a client. The last round, 399, is one of
            // them, so the client ends up present with the message B.
            if (round % 10 == 9) {
                deliver(id, "notifyclientleftview cfid=1 ctid=0 reasonid=8 reasonmsg=bye clid=7");
                deliver(id, "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=7 client_nickname=Bob "
                            "client_away_message=B");
            }
        }
        done = true;
    });
    size_t messages = 0;
    bool last = false;
    while (!last) {
        // The flag is taken before the read, not after it. Even if the thread is done before the
        // first read starts, one read still follows, finds the client present and makes the count
        // below greater than 0.
        last = done.load();  // one more read once the network side has finished
        char* text = nullptr;
        const uint32_t error = vl3client_getClientVariableAsString(id, 7, CLIENT_AWAY_MESSAGE, &text);
        // The client is between leaving and entering again. Going on is fine in the last pass too,
        // because the loop condition looks at last.
        if (error == 512u) continue;
        EXPECT_EQ(error, 0u);
        // Leaves the loop instead of the function: a return from here would destroy a thread that
        // is still joinable, which ends the whole program.
        if (error != 0u) break;
        const std::string message = taken(text);
        // Looks for a character that differs from the first one. The "<null>" that taken() gives
        // for a missing text fails this as well.
        EXPECT_TRUE(!message.empty() && message.find_first_not_of(message[0]) == std::string::npos) << message;
        ++messages;
    }
    network.join();
    EXPECT_GT(messages, 0u);
}

// An audio layer whose playback side answers decoder counters as the playback manager does.
class Counting_Playback_Side : public Recording_Playback_Side {
public:
    using Recording_Playback_Side::Recording_Playback_Side;
    uint32_t getDecoderStatistic(uint64_t connectionId, uint16_t clientId, const std::string& name,
                                 int32_t& value) override {
        // Noted before the checks, so refused questions are on record too. An entry reads like "77
        // 7 requested_drops": connection, client, counter.
        asked.push_back(std::to_string(connectionId) + " " + std::to_string(clientId) + " " + name);
        // The name is judged before the client, so a wrong name for an unknown client answers
        // 1538. value is written on success alone.
        if (name != "requested_drops") return 1538;
        if (clientId != 7) return 512;
        value = 42;
        return 0;
    }
    std::vector<std::string> asked;
};

class Counting_Audio : public Recording_Audio {
public:
    audio::I_Playback_Side* playbackSide() override { return &counting; }
    Counting_Playback_Side counting{journal};
};

// The playback side itself has to answer here, so its codes and its number are expected unchanged
// at the plain interface.
TEST_F(Property_Read_Test, DecoderCountersComeFromThePlaybackSideWithoutALookUp) {
    Counting_Audio audio;
    clientlib::Client_Lib_Neighbours neighbours;
    neighbours.transport = recording_transport_factory(record);
    neighbours.audio = &audio;
    // Starts the library directly instead of through init(), because this test brings its own
    // audio layer. The transport remains the recording one.
    ASSERT_EQ(clientlib::init_client_lib(&ui, &uiRare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
    int32_t value = -1;
    // No connection 77 was ever created, yet the counter comes back. The library passes the ids on
    // without checking them, which the record at the end confirms.
    EXPECT_EQ(vl3client_getDecoderStatistic(77, 7, "requested_drops", &value), 0u);
    EXPECT_EQ(value, 42);
    // Set back to -1 once for the two refused calls that follow; the check after them shows that
    // neither wrote a value.
    value = -1;
    EXPECT_EQ(vl3client_getDecoderStatistic(77, 8, "requested_drops", &value), 512u);
    // The name lacks its last letter and is passed on as it is; the playback side refuses it, not
    // the interface.
    EXPECT_EQ(vl3client_getDecoderStatistic(77, 7, "requested_drop", &value), 1538u);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(audio.counting.asked,
              (std::vector<std::string>{"77 7 requested_drops", "77 8 requested_drops", "77 7 requested_drop"}));
}

TEST_F(Property_Read_Test, WithoutPlaybackThereAreNoDecoderCounters) {
    ASSERT_EQ(init(), 0u);
    int32_t value = -1;
    EXPECT_EQ(vl3client_getDecoderStatistic(1, 7, "requested_drops", &value), 2309u);
    EXPECT_EQ(value, -1);
}

// Global because the callback below is a plain function pointer: a lambda converts to one only
// when it captures nothing, so it can't reach a local list.
std::vector<std::string> g_private;

TEST_F(Property_Read_Test, TheHiddenTableReachesTheConnections) {
    ASSERT_EQ(init(), 0u);
    const uint64_t id = connected(true);
    // A global outlives the test, so entries from an earlier run in the same process have to go.
    g_private.clear();
    ClientUIFunctionsHidden hidden{};
    hidden.onPrivateChannelCreatedEvent = [](uint64_t, uint64_t channelId, const char* password, uint16_t invokerId,
                                             const char* name, const char*) {
        g_private.push_back(std::to_string(channelId) + " " + password + " " + std::to_string(invokerId) + " " + name);
    };
    // The same notice is delivered twice, before and after the table is set, so the table is the
    // only difference between the two deliveries.
    const char* notice = "notifychannelprivatecreated cid=40 spw=pw invokerid=7 invokername=Bob invokeruid=bob=";
    deliver(id, notice);
    EXPECT_TRUE(g_private.empty());
    // The table is set while the connection already exists, and the next notice on that connection
    // has to reach it.
    ASSERT_EQ(vl3client_setHiddenFunctions(&hidden), 0u);
    deliver(id, notice);
    EXPECT_EQ(g_private, std::vector<std::string>{"40 pw 7 Bob"});
}

}  // namespace
}  // namespace com::velmora::client_test
