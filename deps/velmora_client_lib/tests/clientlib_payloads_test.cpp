// The session payloads that go to peers and the object-store requests of channel files: what a writer makes, the
// reader takes back unchanged, and a payload of the wrong shape raises the JSON library's own error ids, which
// the message dispatcher answers with 1540.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velmora_client_lib/src/clientlib_payloads.h"

namespace com::velmora::client_test {
namespace {

using nlohmann::json;
using namespace com::velmora::clientlib;

// Each value passes through text, written, dumped and parsed again before the reader sees it, so
// the comparison also covers what JSON text does to large numbers, signs and quoting, not only the
// member names.
TEST(Payloads, WhatTheWritersMakeTheReadersTakeBack)
{
    Publish_Session publish;
    // This is 2^64 - 1, the largest 64-bit value. A detour through a signed or floating type on
    // either side would change it.
    publish.id = 18446744073709551615u;
    publish.sessionIdentifier = video::StreamIdentifierServer{7, "s-1"};
    publish.name = "Ünïcode \"name\"";
    publish.type = 2;
    publish.bitrate = 6000000;
    publish.access = 1;
    publish.mode = -1;
    publish.viewerLimit = 10;
    publish.audio = true;
    EXPECT_EQ(read_publish_session(json::parse(payload_json(publish).dump())), publish);

    Stream_Client_Kick kick;
    // The identifier's JSON carries no tag for its kind, so the reader has to pick the chat or the
    // server form from the members present. The kick is therefore tested once with each form.
    video::PeerIdentifierMatrix peer;
    peer.chatId = 3;
    peer.roomId = "!room";
    peer.userId = "@me";
    peer.id = "call";
    peer.otherUserId = "@you";
    peer.otherDeviceId = "DEV";
    kick.streamIdentifier = peer;
    kick.reason = 4;
    EXPECT_EQ(read_stream_client_kick(json::parse(payload_json(kick).dump())), kick);

    Stream_Client_Kick server_kick;
    video::PeerIdentifierServer on_server;
    on_server.scHandlerId = 1;
    on_server.serverSessionId = "abc";
    on_server.clientId = 65535;
    server_kick.streamIdentifier = on_server;
    EXPECT_EQ(read_stream_client_kick(json::parse(payload_json(server_kick).dump())), server_kick);
}

TEST(Payloads, ObjectStoreRequestsReadOptionalMembersAsEmpty)
{
    // The channel password is left out and must read as empty instead of raising an error. The
    // length is again 2^64 - 1 to cover the full unsigned range.
    const auto urls = read_s3_get_presigned_urls(json::parse(
        R"({"channelId":"42","objectRequests":[{"objectKey":"a/b","verb":"PUT","contentLength":18446744073709551615}]})"));
    EXPECT_EQ(urls.channelId, "42");
    EXPECT_EQ(urls.channelPassword, "");
    ASSERT_EQ(urls.objectRequests.size(), 1u);
    EXPECT_EQ(urls.objectRequests[0].objectKey, "a/b");
    EXPECT_EQ(urls.objectRequests[0].verb, "PUT");
    EXPECT_EQ(urls.objectRequests[0].contentLength, 18446744073709551615u);
    // A missing list reads as no requests, whereas a list of the wrong kind raises 302 in the next
    // test.
    EXPECT_TRUE(read_s3_get_presigned_urls(json::object()).objectRequests.empty());

    const auto rename = read_s3_rename_file(json::parse(R"({"oldObjectKey":"x","newObjectKey":"y"})"));
    EXPECT_EQ(rename.channelId, "");
    EXPECT_EQ(rename.oldObjectKey, "x");
    EXPECT_EQ(rename.newObjectKey, "y");
    EXPECT_EQ(read_s3_upload_done(json::parse(R"({"channelId":"9"})")).channelId, "9");
}

TEST(Payloads, WrongShapesRaiseTheJsonLibrarysErrorIds)
{
    using Reader = std::function<void(const json&)>;
    // The wrappers drop the results, so readers with different return types fit the one Reader
    // type.
    const Reader publish = [](const json& j) { read_publish_session(j); };
    const Reader kick = [](const json& j) { read_stream_client_kick(j); };
    const Reader ban = [](const json& j) { read_ban_entry_request(j); };
    const Reader decision = [](const json& j) { read_join_stream_decision(j); };
    const Reader urls = [](const json& j) { read_s3_get_presigned_urls(j); };
    const Reader list = [](const json& j) { read_s3_list_files(j); };
    const Reader done = [](const json& j) { read_s3_upload_done(j); };
    // These are the members of a publish payload except "id" and "type", so each case below spoils
    // just one of those two and the rest stays valid.
    const std::string session =
        R"("sessionIdentifier":{"scHandlerId":1,"serverSessionId":"s"},"name":"n","bitrate":1,"access":0,"mode":0,"viewerLimit":0,"audio":false)";
    struct Case {
        const char* what;
        Reader reader;
        std::string payload;
        int id;
    };
    // The ids tell the failures apart: 302 is a wrong type, 304 is at() on a non-object, 306 is
    // value() on a non-object and 403 is a missing key. 4294967296 is 2^32, which the library's
    // plain conversion to 32 bits would turn into 0 without an error, so the reader has to check
    // the range itself and raise 302.
    const Case cases[] = {
        {"missing member", publish, "{\"id\":1," + session + "}", 403},  // no "type"
        {"number as text", publish, "{\"id\":1,\"type\":\"2\"," + session + "}", 302},
        {"number beyond 32 bits", publish, "{\"id\":1,\"type\":4294967296," + session + "}", 302},
        {"negative for unsigned", publish, "{\"id\":-1,\"type\":2," + session + "}", 302},
        {"text as flag", decision, R"({"id":1,"streamIdentifier":{},"decision":"yes","sendToPeer":false})", 302},
        {"payload not an object", kick, "[1,2]", 304},
        {"missing nested object", ban, R"({"id":1})", 403},
        {"nested member of wrong kind", ban, R"({"id":1,"ban":{"id":5,"type":1,"username":"u"}})", 302},
        {"request list not an array", urls, R"({"objectRequests":"x"})", 302},
        {"request without its length", urls, R"({"objectRequests":[{"objectKey":"k","verb":"GET"}]})", 403},
        {"optional member read from a non-object", list, "\"text\"", 306},
        {"required channel missing", done, "{}", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.reader(json::parse(c.payload));
            // Without this line a reader that accepts the bad payload would leave the case
            // unchecked and passing.
            ADD_FAILURE() << "no error";
        } catch (const json::exception& e) {
            // json::exception is the base of the library's type and range errors, so one catch
            // serves both 302 and 403 and only the id tells them apart.
            EXPECT_EQ(e.id, c.id) << e.what();
        }
    }
}

}  // namespace
}  // namespace com::velmora::client_test
