// The stream commands' text: parameter order, escaping, the number form, and no command for streams that
// do not live on a voice server.
#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"

namespace com::velmora::video {
namespace {

// Fills request records by hand, runs them through Stream_Commands and compares the resulting text
// with literals. server_peer and server_stream make identifiers on connection 1, for which a
// command can be built, while chat_peer makes a Matrix one, which must yield none. A refused
// request comes back as an empty optional; text() turns it into a printable word, so a row that
// loses its command fails with both texts shown. The last test checks the narrowing to 16 bits,
// first alone and then inside a setupstream command.
PeerIdentifier server_peer(std::string session, uint16_t client)
{
    PeerIdentifierServer peer;
    peer.scHandlerId = 1;
    peer.serverSessionId = std::move(session);
    peer.clientId = client;
    return peer;
}

StreamIdentifier server_stream(std::string session)
{
    return StreamIdentifierServer{1, std::move(session)};
}

PeerIdentifier chat_peer()
{
    PeerIdentifierMatrix peer;
    peer.roomId = "!room";
    peer.id = "s1";
    return peer;
}

std::string text(const std::optional<CommandBuilder>& command)
{
    return command ? command->toString() : std::string("<none>");
}

TEST(StreamCommands, EveryCommandWritesItsParametersInOrderWithTextEscaped)
{
    Stream_Commands commands;
    clientlib::Publish_Session publish;
    // The space is sent as \s and the bar as \p; a bare bar would end the parameter group, as it
    // does between the clients of requeststreaminfo.
    publish.name = "my screen|1";
    publish.type = 2;
    publish.bitrate = 8'000'000;  // 64-bit in the settings: sent whole
    publish.access = 1;
    publish.mode = 3;
    publish.viewerLimit = 10;
    publish.audio = true;

    Update_Session_Command rename;
    rename.session.update.name = "new name";
    rename.sessionIdentifier = server_stream("s\\7");
    // Copied before the other settings are filled in, so rename keeps only its name and its text
    // shows that unset settings are left out rather than sent as zero.
    Update_Session_Command withSource = rename;
    withSource.session.source = Capture_Source{};
    // This 2 is the type=2 of the expected text; it differs from the 9 below so that the row tells
    // which of the two was written.
    withSource.session.source->type = 2;
    withSource.session.update.audio = false;
    withSource.session.update.viewerLimit = 4;
    withSource.session.update.type = 9;  // the settings' own type is never sent
    // Filled in, yet absent from the expected text: updatestream carries no Matrix data.
    withSource.session.update.matrixData = Matrix_Data{"d", "i", 5};

    clientlib::Stream_Join_Request join{server_peer("s1", 7), "let me in", true, {}};
    // An empty text is written as its bare key without an equals sign: offer here, msg in the
    // accepting answer.
    clientlib::Join_Stream_Response answer{server_peer("s1", 7), "no", "", false};
    clientlib::Join_Stream_Response accept{server_peer("s1", 7), "", "v=0 offer", true};

    const struct {
        std::string got;
        std::string want;
    } rows[] = {
        {text(commands.build(publish)),
         "setupstream name=my\\sscreen\\p1 type=2 bitrate=8000000 accessibility=1 mode=3 viewer_limit=10 audio=1"},
        {text(commands.build(rename)), "updatestream id=s\\\\7 name=new\\sname"},
        {text(commands.build(withSource)), "updatestream id=s\\\\7 name=new\\sname type=2 viewer_limit=4 audio=0"},
        {text(commands.build(clientlib::Stop_Stream{server_stream("s1"), 3})), "stopstream id=s1 reason=3"},
        {text(commands.build(clientlib::Stream_Client_Leave{server_stream("s1"), 1})),
         "removeclientfromstream id=s1 reason=1"},
        {text(commands.build(clientlib::Stream_Client_Kick{server_peer("s1", 9), 4})),
         "removeclientfromstream id=s1 clid=9 reason=4"},
        {text(commands.build(join)), "joinstreamrequest id=s1 clid=7 msg=let\\sme\\sin is_remove=1"},
        {text(commands.build(answer)), "respondjoinstreamrequest id=s1 clid=7 msg=no offer decision=0"},
        {text(commands.build(accept)), "respondjoinstreamrequest id=s1 clid=7 msg offer=v=0\\soffer decision=1"},
        {text(commands.stream_signalling(server_peer("s1", 7), "{\"cmd\":\"a b\"}")),
         "streamsignaling id=s1 clid=7 json={\"cmd\":\"a\\sb\"}"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.got, row.want);
}

TEST(StreamCommands, StreamInfoRequestEndsEveryGroupAndAnEmptyListIsTheBareWord)
{
    Stream_Commands commands;
    const CommandBuilder two = commands.request_stream_info({5, 7});
    EXPECT_EQ(two.toString(), "requeststreaminfo clid=5|clid=7");
    // toString() leaves that bar out: 31 characters here against a size() of 32.
    EXPECT_EQ(two.size(), two.toString().size() + 1);  // the last group's '|' is written too
    const CommandBuilder none = commands.request_stream_info({});
    EXPECT_EQ(none.toString(), "requeststreaminfo");
    EXPECT_TRUE(none.isBare());
}

TEST(StreamCommands, NoCommandForAStreamOutsideAVoiceServer)
{
    Stream_Commands commands;
    for (const PeerIdentifier& peer : {PeerIdentifier{}, chat_peer()}) {
        EXPECT_FALSE(commands.build(clientlib::Stream_Client_Kick{peer, 1}));
        EXPECT_FALSE(commands.build(clientlib::Stream_Join_Request{peer, "m", false, {}}));
        EXPECT_FALSE(commands.build(clientlib::Join_Stream_Response{peer, "m", "o", true}));
        EXPECT_FALSE(commands.stream_signalling(peer, "{}"));
    }
    const StreamIdentifier chatStream = StreamIdentifierMatrix{1, "!room", "@u", "s1"};
    for (const StreamIdentifier& stream : {StreamIdentifier{}, chatStream}) {
        Update_Session_Command update;
        update.sessionIdentifier = stream;
        // With a name to change, the update has something to send, so only its identifier can be
        // the reason for the missing command.
        update.session.update.name = "x";
        EXPECT_FALSE(commands.build(update));
        EXPECT_FALSE(commands.build(clientlib::Stop_Stream{stream, 1}));
        EXPECT_FALSE(commands.build(clientlib::Stream_Client_Leave{stream, 1}));
    }
}

TEST(StreamCommands, NumbersOutsideSixteenBitsAreSentAsNoneInsteadOfTheirRemainder)
{
    const struct {
        // 70000 - 65536 is 4464, so a plain cast would turn 70000 into a believable number; the
        // last row shows that a real 4464 still passes. A cast of -70000 would give 61072.
        int64_t value;
        uint16_t sent;
    } rows[] = {{0, 0}, {65535, 65535}, {70000, 65535}, {-1, 65535}, {-70000, 65535}, {4464, 4464}};
    for (const auto& row : rows) EXPECT_EQ(command_number(row.value), row.sent) << row.value;

    Stream_Commands commands;
    clientlib::Publish_Session publish;
    publish.name = "n";
    // The same 70000 as the bitrate below: the 16-bit limit becomes 65535 while the bitrate goes
    // out whole.
    publish.viewerLimit = 70000;
    publish.type = -1;
    publish.bitrate = 70000;
    EXPECT_EQ(text(commands.build(publish)),
              "setupstream name=n type=65535 bitrate=70000 accessibility=0 mode=0 viewer_limit=65535 audio=0");
}

}  // namespace
}  // namespace com::velmora::video
