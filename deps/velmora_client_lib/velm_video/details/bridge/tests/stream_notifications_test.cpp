// The stream notifications read into their payloads, and the payload objects of the stream events.
#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_event_payloads.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_notifications.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::video::payload {
namespace {

// Feeds notification texts through ParameterParser into the parse functions and checks what comes
// out; the last test instead compares payload objects with the JSON made from them. A parse result
// holds either an error code, read by error_of(), or a success with a return code and a
// type-erased payload, read by payload_of(). The connection id is not part of a text: parse()
// passes it alongside, and it comes back in the payload's identifier. Texts are written as sent,
// with spaces inside values escaped as \s.
constexpr uint64_t kConnection = 3;

Command_Parse_Result parse(Notify_Parse_Function function, const std::string& text, uint64_t connection = kConnection)
{
    bool ok = false;
    ParameterParser command(text, ok);
    EXPECT_TRUE(ok);
    return function(command, connection);
}

// get_if gives null for a success, so 0 stands for one. Only the code's value is compared, not its
// category.
int error_of(const Command_Parse_Result& result)
{
    const auto* error = std::get_if<std::error_code>(&result);
    return error ? error->value() : 0;
}

// Payload must be exactly the type the parse function stored, as any_cast throws even for a base
// class of it. std::get throws when the result is an error, so a refused text fails the test here.
// The payload is copied out, so the result may be a temporary. A given returnCode is overwritten
// even when the command had none.
template <class Payload>
Payload payload_of(const Command_Parse_Result& result, std::string* returnCode = nullptr)
{
    const auto& success = std::get<Any_Successful_Parse_Result>(result);
    if (returnCode) *returnCode = success.returnCode;
    return std::any_cast<Payload>(success.payload);
}

PeerIdentifier peer(const std::string& session, uint16_t client, uint64_t connection = kConnection)
{
    PeerIdentifierServer p;
    p.scHandlerId = connection;
    p.serverSessionId = session;
    p.clientId = client;
    return p;
}

// The bitrate is above 4294967295, so it survives only in a 64-bit field. audio stands last so
// that a test can cut it off and leave the other parameters whole.
const std::string kStarted =
    "notifystreamstarted clid=7 id=s\\s1 name=My\\sScreen type=2 access=1 mode=0 bitrate=5000000000 viewer_limit=3 "
    "audio=1";

TEST(StreamNotifications, RequiredParametersDecideAndOptionalOnesDoNot)
{
    const struct {
        Notify_Parse_Function function;
        std::string text;
        // In these rows 1541 goes with a missing parameter and 1538 with a json that is present
        // but unusable: no JSON at all or, as with [1,2], valid JSON that is not an object. One
        // attendees group without an id refuses the whole notification, whereas stream info skips
        // an incomplete group.
        int error;
    } rows[] = {
        {parse_stream_started, kStarted, 0},
        {parse_stream_started, kStarted.substr(0, kStarted.find(" audio=1")), 1541},
        {parse_stream_updated, "notifystreamupdated clid=7 id=s1", 0},
        {parse_stream_updated, "notifystreamupdated id=s1 name=x", 1541},
        {parse_stream_stopped, "notifystreamstopped clid=7 id=s1 reason=2", 0},
        {parse_stream_stopped, "notifystreamstopped clid=7 id=s1", 1541},
        {parse_stream_client_left, "notifystreamclientleft clid=7 reason=2", 1541},
        {parse_join_stream_request, "notifyjoinstreamrequest clid=7 id=s1 msg=hi is_remove=0", 0},
        {parse_join_stream_request, "notifyjoinstreamrequest clid=7 id=s1 is_remove=0", 1541},
        {parse_respond_join_stream_request, "notifyrespondjoinstreamrequest clid=7 id=s1 msg=x offer=y", 1541},
        {parse_stream_client_joined, "notifystreamclientjoined clid=7", 1541},
        {parse_stream_signaling, "notifystreamsignaling clid=7 id=s1 json=[1,2]", 1538},
        {parse_stream_signaling, "notifystreamsignaling clid=7 id=s1 json=nojson", 1538},
        {parse_stream_signaling, "notifystreamsignaling clid=7 id=s1", 1541},
        {parse_stream_attendees, "notifystreamattendees id=a|id=b|name=c", 1541},
    };
    for (const auto& row : rows) EXPECT_EQ(error_of(parse(row.function, row.text)), row.error) << row.text;
}

// A peer's signalling is bounded before a value is made of it: the text by the size of a signalling text and
// its nesting by the few levels a command has. Past either bound it is refused, with a line saying why.
TEST(StreamNotifications, SignallingPastItsSizeOrNestingIsRefused)
{
    // The object is the first level, so nested(8) is the object around seven arrays. depth must be
    // at least 2: at 1, args would have no value and the text would not be JSON.
    const auto nested = [](int depth) {
        return "{\"cmd\":\"x\",\"args\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // The text around the x's takes 8 bytes, 6 before and 2 after, so the result has exactly the
    // asked size. Below 8 the unsigned subtraction would wrap.
    const auto sized = [](size_t bytes) { return "{\"a\":\"" + std::string(bytes - 8, 'x') + "\"}"; };
    const struct {
        const char* name;
        std::string json;
        int error;
        const char* logged;  // the debug line's end
    } rows[] = {
        {"eight levels", nested(8), 0, nullptr},
        {"nine levels", nested(9), 1538, "nested too deep"},
        {"a hundred thousand levels", nested(100000), 1538, "nested too deep"},
        {"a signalling text's size", sized(kMaxSignalingTextBytes), 0, nullptr},
        {"a byte more", sized(kMaxSignalingTextBytes + 1), 1538, "too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so that the count of lines below covers this row's parse alone.
        velmora_test::Recording_Sink log;
        const auto result = parse(parse_stream_signaling, "notifystreamsignaling clid=7 id=s1 json=" + row.json);
        EXPECT_EQ(error_of(result), row.error);
        const auto lines = log.messages(logging::LogLevel_DEBUG, "");
        if (!row.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("notifystreamsignaling of client 7 refused: its json is ") + row.logged);
    }
}

TEST(StreamNotifications, StartedFillsTheSettingsAndTheOwnersIdentifier)
{
    // Starts as "unset" so that the empty string expected below proves that a text without a
    // return code still overwrites it.
    std::string returnCode = "unset";
    const auto started = payload_of<Stream_Started>(parse(parse_stream_started, kStarted), &returnCode);
    EXPECT_EQ(started.name, "My Screen");
    EXPECT_EQ(started.type, 2);
    EXPECT_EQ(started.access, 1);
    EXPECT_EQ(started.bitrate, 5'000'000'000u);
    EXPECT_EQ(started.viewerLimit, 3);
    EXPECT_TRUE(started.audio);
    EXPECT_FALSE(started.matrixData);
    EXPECT_EQ(started.identifier, peer("s 1", 7));
    EXPECT_EQ(returnCode, "");

    // A "clid" that is no number is present all the same, as client 0; the return code comes along.
    std::string text = kStarted + " return_code=ab1";
    text.replace(text.find("clid=7"), 6, "clid=x");
    const auto zero = payload_of<Stream_Started>(parse(parse_stream_started, text), &returnCode);
    EXPECT_EQ(zero.identifier, peer("s 1", 0));
    EXPECT_EQ(returnCode, "ab1");

    // The same notification on another connection differs only in the connection id.
    EXPECT_EQ(payload_of<Stream_Started>(parse(parse_stream_started, kStarted, 9)).identifier, peer("s 1", 7, 9));
}

TEST(StreamNotifications, UpdatedSetsExactlyThePresentSettings)
{
    const auto bare = payload_of<Updated_Session_Notify>(parse(parse_stream_updated, "notifystreamupdated clid=7 id=s1"));
    // The cast limits the comparison to the settings, leaving out what Updated_Session_Notify adds
    // to them. Equal to a default Updated_Session means that no setting was marked as present.
    EXPECT_EQ(static_cast<const Updated_Session&>(bare), Updated_Session{});
    const auto audio =
        payload_of<Updated_Session_Notify>(parse(parse_stream_updated, "notifystreamupdated clid=7 id=s1 audio=0"));
    Updated_Session want;
    // A present audio=0 is a setting of false, which must stay distinct from the unset audio of
    // the bare update.
    want.audio = false;
    EXPECT_EQ(static_cast<const Updated_Session&>(audio), want);
}

TEST(StreamNotifications, StreamInfoKeepsCompleteGroupsInOrderWithTheWholeCommandsReturnCode)
{
    // The access value is named "accessibility" here but "access" in notifystreamstarted; both end
    // up in the field access.
    const std::string group = "clid=5 id=a name=A type=2 accessibility=1 mode=0 viewer=4 bitrate=9 viewer_limit=0 audio=0";
    std::string returnCode;
    // Of the three groups the middle one is dropped without an error, and a and c keep their
    // order. The return code stands in the last group but counts for the whole command.
    const auto info = payload_of<Stream_Info>(
        parse(parse_stream_info, "notifystreaminfo " + group + "|clid=6 id=b name=B type=1 access=1 mode=0 viewer=0 "
                                                               "bitrate=1 viewer_limit=0 audio=1|" +
                                     "clid=8 id=c name=C type=3 accessibility=2 mode=1 viewer=1 bitrate=2 "
                                     "viewer_limit=5 audio=1 return_code=r1"),
        &returnCode);
    ASSERT_EQ(info.entries.size(), 2u);  // the group with "access" but no "accessibility" is skipped
    EXPECT_EQ(info.entries[0].identifier, peer("a", 5));
    EXPECT_EQ(info.entries[0].access, 1);
    EXPECT_EQ(info.entries[0].viewer, 4);
    EXPECT_EQ(info.entries[1].identifier, peer("c", 8));
    EXPECT_EQ(info.entries[1].viewerLimit, 5);
    EXPECT_EQ(returnCode, "r1");

    std::string noViewer = group;
    noViewer.erase(noViewer.find(" viewer=4"), 9);
    // A list whose only group is incomplete is still a success, with no entries; on an error
    // payload_of would throw.
    EXPECT_TRUE(payload_of<Stream_Info>(parse(parse_stream_info, "notifystreaminfo " + noViewer)).entries.empty());
}

TEST(StreamNotifications, AttendeesReadTheCamelCaseReturnCode)
{
    std::string returnCode = "unset";
    auto attendees = payload_of<Stream_Attendees>(
        parse(parse_stream_attendees, "notifystreamattendees id=a|id=b returnCode=rc"), &returnCode);
    EXPECT_EQ(attendees.ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(returnCode, "rc");
    // returnCode still holds "rc" from the first parse, so the empty string below shows that this
    // notification ignores the return_code spelling that the others read.
    attendees = payload_of<Stream_Attendees>(
        parse(parse_stream_attendees, "notifystreamattendees id=a return_code=rc"), &returnCode);
    EXPECT_EQ(returnCode, "");
}

TEST(StreamNotifications, JoinAnswersAndSignalling)
{
    // msg and offer are absent and read as empty texts; decision is the one that may not be
    // missing.
    const auto answer = payload_of<Join_Stream_Response>(
        parse(parse_respond_join_stream_request, "notifyrespondjoinstreamrequest clid=7 id=s1 decision=1"));
    EXPECT_EQ(answer.msg, "");
    EXPECT_EQ(answer.offer, "");
    EXPECT_TRUE(answer.decision);

    const auto request = payload_of<Stream_Join_Request>(
        parse(parse_join_stream_request, "notifyjoinstreamrequest clid=7 id=s1 msg=hi\\sthere is_remove=1"));
    EXPECT_EQ(request.msg, "hi there");
    EXPECT_TRUE(request.is_remove);

    EXPECT_EQ(payload_of<Stream_Signaling_Parsed>(parse(parse_stream_signaling, "notifystreamsignaling clid=7 id=s1 json={}"))
                  .signaling,
              nlohmann::json::object());
    // The \s has to become a space before the text is read as JSON, where \s is an invalid escape.
    const auto signaling = payload_of<Stream_Signaling_Parsed>(
        parse(parse_stream_signaling, "notifystreamsignaling clid=7 id=s1 json={\"cmd\":\"offer\",\"args\":{\"sdp\":\"v=0\\sx\"}}"));
    EXPECT_EQ(signaling.signaling["args"]["sdp"], "v=0 x");
}

TEST(StreamEventPayloads, ObjectsCarryExactlyTheirKeys)
{
    // mode and audio are not set here, yet appear as 0 and false in entryJson; matrixData is set,
    // yet has no key there.
    Stream_Info_Entry entry;
    entry.name = "A";
    entry.type = 2;
    entry.bitrate = 5'000'000'000u;
    entry.access = 1;
    entry.viewerLimit = 3;
    entry.matrixData = Matrix_Data{"d", "i", 1};
    entry.identifier = peer("a", 5);
    entry.viewer = 4;
    Stream_Info_Entry second = entry;
    // Differs from entry in viewer alone, so swapped or repeated entries show up in the info row.
    second.viewer = 9;
    const nlohmann::json identifier = peer_identifier_json(entry.identifier);
    const nlohmann::json entryJson = {{"name", "A"}, {"type", 2}, {"bitrate", 5'000'000'000u}, {"access", 1},
                                      {"mode", 0}, {"viewerLimit", 3}, {"streamIdentifier", identifier},
                                      {"viewer", 4}, {"audio", false}};
    nlohmann::json secondJson = entryJson;
    secondJson["viewer"] = 9;

    Stream_Client_Left left;
    left.identifier = entry.identifier;
    left.reason = 5;
    Stream_Client_Joined joined;
    joined.identifier = entry.identifier;

    const struct {
        nlohmann::json got;
        nlohmann::json want;
    } rows[] = {
        {event_payload(Stream_Info{{entry, second}}), {{"info", {entryJson, secondJson}}}},
        {event_payload(Stream_Info{}), {{"info", nlohmann::json::array()}}},
        {event_payload(Stream_Attendees{}), {{"ids", nlohmann::json::array()}}},
        {event_payload(Stream_Attendees{{"x", "y"}}), {{"ids", {"x", "y"}}}},
        {event_payload(left), {{"streamIdentifier", identifier}, {"reason", 5}}},
        {event_payload(joined), {{"streamIdentifier", identifier}}},
        {stream_info_replace_payload({}, {1, 65535}), {{"info", nlohmann::json::array()}, {"clientIds", {1, 65535}}}},
        {join_response_payload(false, ""), {{"decision", false}, {"offer", ""}}},
    };
    // Whole objects are compared, so an extra or missing key fails the row. Empty lists must be
    // there as empty arrays, not left out.
    for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.got.dump();
}

}  // namespace
}  // namespace com::velmora::video::payload
