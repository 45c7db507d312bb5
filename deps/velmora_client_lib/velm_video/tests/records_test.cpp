/*
 * Pins down what the record readers and writers accept and produce: random labels, parsed numbers,
 * stream and peer identifiers, stream settings and chat call events. Input that makes no
 * identifier gives an empty variant (index 0, with 1 for a server and 2 for a chat), while the
 * settings and event readers throw the JSON library's exceptions, which errorId can turn into
 * numbers. Many rejection cases spoil one key of a valid object, so a failure points at a single
 * rule. Round trips write a record, read it back and compare the two.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "velmora_client_lib/velm_video/records/chat_call_events.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_settings.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

TEST(RandomLabels, DrawFromTheAlphabetUniformlyFromSeveralThreads)
{
    EXPECT_EQ(make_random_string(0), "");
    std::map<char, int> counts;
    std::vector<std::string> drawn(4);
    std::vector<std::thread> threads;
    // Each thread appends to its own string, so the one thing the threads share is
    // make_random_string itself. The references stay valid because drawn has its four elements
    // from the start and is never resized.
    for (auto& out : drawn) {
        threads.emplace_back([&out] {
            for (int i = 0; i < 2000; ++i) out += make_random_string(5);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& text : drawn) {
        ASSERT_EQ(text.size(), 10000u);
        for (char c : text) ++counts[c];
    }
    // The whole alphabet must turn up: with about 645 hits expected per character, a missing one
    // means it can't be drawn.
    ASSERT_EQ(counts.size(), 62u);
    for (const auto& [c, n] : counts) {
        EXPECT_NE(random_id_alphabet.find(c), std::string_view::npos);
        // Integer division makes the limits 322 and 1290. Under a uniform draw a count strays from
        // 645 by about 25 (one standard deviation), so chance alone practically never trips them,
        // while a badly skewed draw does.
        EXPECT_GT(n, 40000 / 62 / 2) << c;  // expected ~645 each
        EXPECT_LT(n, 40000 / 62 * 2) << c;
    }
}

TEST(NumberParsing, WholeTextMustBeANumber)
{
    struct Case {
        const char* text;
        uint64_t value;
        bool ok;
    };
    // A refused text does not always give 0: "42 " gives 42 with false, so the flag decides, not
    // the value. A leading blank or plus sign passes, a trailing blank does not.
    // 18446744073709551615 is 2^64 - 1; one more gives 0 with false instead of wrapping or
    // stopping at the maximum.
    for (const Case& c : std::vector<Case>{{"42", 42, true},
                                           {" 42", 42, true},
                                           {"42 ", 42, false},
                                           {"+7", 7, true},
                                           {"", 0, false},
                                           {"abc", 0, false},
                                           {"-1", 0, false},
                                           {"1-2", 0, false},
                                           {"18446744073709551615", UINT64_MAX, true},
                                           {"18446744073709551616", 0, false},
                                           {"0x10", 0, false}}) {
        EXPECT_EQ(parse_unsigned(c.text), std::make_pair(c.value, c.ok)) << c.text;
    }
    EXPECT_EQ(parse_signed("-5"), std::make_pair(int64_t{-5}, true));
    EXPECT_EQ(parse_signed("9223372036854775808"), std::make_pair(int64_t{0}, false));
}

TEST(StreamIdentifiers, ReadingPrefersServerThenChatThenEmpty)
{
    const json matrixKeys = {{"chatId", 3}, {"roomId", "!r"}, {"userId", "@u"}, {"id", "s"}};
    json both = matrixKeys;
    both["scHandlerId"] = 2;
    both["serverSessionId"] = "x";
    // A handler id given as text does not count as one, and the chat keys beside it are used
    // instead of refusing the whole object.
    json stringHandler = matrixKeys;
    stringHandler["scHandlerId"] = "2";
    stringHandler["serverSessionId"] = "x";
    json noId = matrixKeys;
    noId.erase("id");

    EXPECT_EQ(read_stream_identifier(both), StreamIdentifier(StreamIdentifierServer{2, "x"}));
    EXPECT_EQ(read_stream_identifier(stringHandler), StreamIdentifier(StreamIdentifierMatrix{3, "!r", "@u", "s"}));
    EXPECT_EQ(read_stream_identifier(noId).index(), 0u);
    EXPECT_EQ(read_stream_identifier(json::array()).index(), 0u);
    EXPECT_EQ(read_stream_identifier(json::object()).index(), 0u);
    EXPECT_EQ(stream_identifier_json(StreamIdentifier{}), json::object());

    json peer = matrixKeys;
    peer["otherUserId"] = "@o";
    EXPECT_EQ(read_peer_identifier(peer).index(), 0u) << "a chat peer needs otherDeviceId";
    peer["otherDeviceId"] = "D";
    const PeerIdentifier read = read_peer_identifier(peer);
    ASSERT_EQ(read.index(), 2u);
    EXPECT_EQ(peer_identifier_json(read), peer);

    PeerIdentifierServer server;
    // 2^63 does not fit a signed 64-bit integer, so this round trip breaks if the handler id
    // passes through one on the way.
    server.scHandlerId = 1ull << 63;
    server.serverSessionId = "q";
    server.clientId = 65535;
    EXPECT_EQ(read_peer_identifier(peer_identifier_json(server)), PeerIdentifier(server));
}

// A page's numbers are taken only where they fit the field: never wrapped, and never converted where the
// conversion is undefined (a value beyond every integer type arrives as a float).
TEST(StreamIdentifiers, NumbersThatDoNotFitTheirFieldMakeNoIdentifier)
{
    const json server = {{"scHandlerId", 2}, {"serverSessionId", "s5"}, {"clientId", 7}};
    ASSERT_EQ(read_peer_identifier(server).index(), 1u);
    const std::vector<std::pair<json, json>> cases = {
        {"clientId", 70000},
        {"clientId", -1},
        {"clientId", json::parse("333333333333333333333")},
        {"clientId", 1e300},
        {"scHandlerId", -2},
        {"scHandlerId", json::parse("1e20")},
    };
    for (const auto& [key, value] : cases) {
        json bad = server;
        bad[key.get<std::string>()] = value;
        EXPECT_EQ(read_peer_identifier(bad).index(), 0u) << bad.dump();
        // A stream identifier has no clientId, so a bad one leaves it a server identifier (index
        // 1); a bad scHandlerId spoils both readings.
        EXPECT_EQ(read_stream_identifier(bad).index(), key == "clientId" ? 1u : 0u) << bad.dump();
    }
    // The edge of a 32-bit field: 4294967296 is 2^32 and is refused, 4294967295 just fits.
    json chat = {{"chatId", json::parse("4294967296")}, {"roomId", "!r"}, {"userId", "@u"}, {"id", "s"}};
    EXPECT_EQ(read_stream_identifier(chat).index(), 0u);
    chat["chatId"] = 4294967295u;
    EXPECT_EQ(read_stream_identifier(chat).index(), 2u);
}

TEST(StreamIdentifiers, PixelFormatNames)
{
    EXPECT_STREQ(pixel_format_name(11), "MJPEG");
    EXPECT_STREQ(pixel_format_name(13), "NV12");
    EXPECT_STREQ(pixel_format_name(14), "unknown");
    EXPECT_STREQ(pixel_format_name(-1), "unknown");
    // Names and numbers map both ways for 0 to 13. A name that is not known gives 0, so 0 can't be
    // told from a failed lookup.
    for (int32_t type = 0; type <= 13; ++type) EXPECT_EQ(video_type_from_name(pixel_format_name(type)), type);
    EXPECT_EQ(video_type_from_name("nv12"), 0) << "names are matched exactly";
    EXPECT_EQ(video_type_from_name(""), 0);
}

// The JSON library's error id of a failed read, or 0.
template <class Read>
int errorId(Read read)
{
    try {
        read();
    } catch (const json::exception& e) {
        return e.id;
    }
    return 0;
}

TEST(StreamSettings, RoundTripsAndOptionalKeys)
{
    Stream_Config config{"s", 2, 1ull << 40, 1, 0, -1, std::nullopt, true};
    json written;
    write_json(written, config);
    // An unset matrixData leaves its key out instead of writing null.
    EXPECT_FALSE(written.contains("matrixData"));
    EXPECT_EQ(read_stream_config(written), config);
    config.matrixData = Matrix_Data{"dev", "i", -7};
    written = json();
    write_json(written, config);
    EXPECT_EQ(read_stream_config(written), config);

    // Keys missing from the input stay unset, and unset fields are not written, so an update
    // carries just what it changes.
    const Updated_Session nameOnly = read_updated_session(json{{"name", "n"}});
    json out;
    write_json(out, nameOnly);
    EXPECT_EQ(out, (json{{"name", "n"}}));

    Update_Session_Command command;
    command.session.id = 9;
    command.session.update.bitrate = 5;
    command.session.source = Capture_Source{3, "12", Capture_Quality{1, 2, 3, 4, 5, 6}, "NV12", false, true};
    command.sessionIdentifier = StreamIdentifierServer{4, "z"};
    out = json();
    write_json(out, command);
    EXPECT_EQ(read_update_session_command(out), command);

    Session_Ui_State state;
    state.volume = 1;
    out = json();
    write_json(out, state);
    // Compared as text because the library treats 1 and 1.0 as equal; the dump shows that the
    // volume is stored as a floating-point number.
    EXPECT_EQ(out.dump(), "{\"volume\":1.0}");
}

TEST(StreamSettings, StrictReading)
{
    const json config = {{"name", "s"}, {"type", 1},        {"bitrate", 5},
                         {"access", 0}, {"mode", 0},        {"viewerLimit", true}, {"audio", false}};
    EXPECT_EQ(read_stream_config(config).viewerLimit, 1) << "plain counts take booleans";
    struct Case {
        const char* what;
        json value;
        // The library's error ids: 302 for a value of the wrong type, 403 for a key that is not
        // there, 304 for at() on something that is no object; 0 stands for a read that succeeds.
        // The readers use 302 for numbers out of range too.
        int id;
    };
    auto with = [&](const char* key, json value) {
        json copy = config;
        // A discarded value serves as the mark for erasing the key; every other value replaces the
        // one in the copy.
        if (value.is_discarded()) copy.erase(key); else copy[key] = value;
        return copy;
    };
    for (const Case& c : std::vector<Case>{
             {"missing viewerLimit", with("viewerLimit", json::value_t::discarded), 403},
             {"enumeration as boolean", with("type", true), 302},
             {"float truncated", with("bitrate", 5.9), 0},
             {"32-bit field above range", with("viewerLimit", 1ll << 40), 302},
             {"negative bitrate", with("bitrate", -1), 302},
             {"bitrate as text", with("bitrate", "5"), 302},
             {"not an object", json::array(), 304},
         }) {
        EXPECT_EQ(errorId([&] { read_stream_config(c.value); }), c.id) << c.what;
    }
    // A fraction is cut, not rounded: 5.9 gives 5.
    EXPECT_EQ(read_stream_config(with("bitrate", 5.9)).bitrate, 5u);
    EXPECT_EQ(errorId([] { read_updated_session(json{{"bitrate", "1"}}); }), 302) << "optional but malformed";
    EXPECT_EQ(errorId([] { read_update_session(json::object()); }), 403) << "id is required";
    EXPECT_FALSE(read_update_session(json{{"id", 1}}).source.has_value());
}

TEST(ChatCallEvents, BatchesKeepTheirOrderAndArgumentsAsTheyCame)
{
    const auto batch = read_chat_event_batch(json::parse(
        R"({"events": [{"cmd": "a", "args": {"k": 1}, "sender": "@x"}, {"cmd": "b", "args": [1]}, {"cmd": "c", "args": "t"},
                       {"cmd": "d", "args": null}], "ownUserId": "@me"})"));
    ASSERT_EQ(batch.events.size(), 4u);
    EXPECT_EQ(batch.events[0], (Chat_Event{"a", {{"k", 1}}, "@x"}));
    EXPECT_EQ(batch.events[1].args, json::array({1}));
    EXPECT_FALSE(batch.events[1].sender.has_value());
    EXPECT_EQ(batch.events[2].args, "t");
    EXPECT_TRUE(batch.events[3].args.is_null());
    EXPECT_EQ(batch.ownUserId, "@me");
    EXPECT_TRUE(read_chat_event_batch(json{{"events", json::array()}}).events.empty());
    // Each text breaks one rule. A null sender is refused although a missing one is fine, so
    // optional means absent, not null.
    for (const char* bad : {R"({})", R"({"events": {}})", R"({"events": [{"cmd": "a"}]})", R"({"events": [{"args": 1}]})",
                            R"({"events": [{"cmd": 1, "args": 1}]})", R"({"events": [{"cmd": "a", "args": 1, "sender": null}]})",
                            R"({"events": [], "ownUserId": 5})", R"([])"}) {
        EXPECT_THROW(read_chat_event_batch(json::parse(bad)), json::exception) << bad;
    }
}

TEST(ChatCallEvents, ARoomsCallStateReadsWholeOrNotAtAll)
{
    const json stream = {{"name", "n"}, {"type", 2}, {"bitrate", 5}, {"access", 0}, {"mode", 0}, {"viewerLimit", 3}, {"audio", false}};
    const auto bare = read_room_call_state(json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 17}});
    EXPECT_EQ(bare, (Room_Call_State{"!r", 17, "@u", {}, {}, {}}));
    // The braces decide the JSON type: {{"a", stream}} becomes an object, {"c", "d"} an array of
    // two strings.
    const auto full = read_room_call_state(
        json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 1}, {"created", {{"a", stream}}}, {"updated", {{"b", stream}}}, {"deleted", {"c", "d"}}});
    EXPECT_EQ(full.created.at("a").viewerLimit, 3);
    EXPECT_EQ(full.updated.count("b"), 1u);
    EXPECT_EQ(full.deleted, (std::vector<std::string>{"c", "d"}));
    // One incomplete stream inside "created" must refuse the whole state, so a caller never gets
    // part of one.
    json no_limit = stream;
    no_limit.erase("viewerLimit");
    for (const json& bad : {json{{"roomId", "!r"}, {"userId", "@u"}},
                            json{{"roomId", "!r"}, {"userId", 3}, {"timestamp", 1}},
                            json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", "1"}},
                            json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", -1}},
                            json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 1}, {"created", {{"a", no_limit}}}},
                            json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 1}, {"deleted", {1}}},
                            json{{"roomId", "!r"}, {"userId", "@u"}, {"timestamp", 1}, {"created", json::array()}}}) {
        EXPECT_THROW(read_room_call_state(bad), json::exception) << bad.dump();
    }
}

}  // namespace
}  // namespace com::velmora::video
