// The signalling text between the ends of a stream: compact JSON with sorted keys, and texts from peers
// refused with a reason when they are not a command.
#include <gtest/gtest.h>

#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video::payload {
namespace {

TEST(SignalingText, IsCompactWithSortedKeysAndReadsBack)
{
    const Stream_Signaling_Commands_Base m{"iceCandidate", {{"sdp", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"mid", "0"}, {"mLine", 0}}};
    const std::string text = signaling_text(m);
    EXPECT_EQ(text, R"({"args":{"mLine":0,"mid":"0","sdp":"candidate:1 1 udp 1 127.0.0.1 9 typ host"},"cmd":"iceCandidate"})");
    EXPECT_EQ(read_signaling_text(text), m);
    // A command without arguments reads as one with an empty object.
    EXPECT_EQ(read_signaling_text(R"({"cmd":"reconnect"})"), (Stream_Signaling_Commands_Base{"reconnect", nlohmann::json::object()}));
}

TEST(SignalingText, RefusesWhatIsNotACommand)
{
    struct Case {
        std::string text;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"offer", "signaling text is not JSON"},
        {R"({"cmd":"offer","args":)", "signaling text is not JSON"},
        {R"(["offer"])", "signaling text is not a JSON object"},
        {"\"offer\"", "signaling text is not a JSON object"},
        {R"({"args":{}})", "signaling text has no string \"cmd\""},
        {R"({"cmd":7})", "signaling text has no string \"cmd\""},
        {R"({"cmd":"offer","args":{"offer":")" + std::string(kMaxSignalingTextBytes, 'x') + "\"}}", "signaling text too long"},
        {R"({"cmd":"offer","args":)" + std::string(100000, '[') + std::string(100000, ']') + "}", "signaling text nested too deep"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(read_signaling_text(c.text, &why)) << c.text.substr(0, 40);
        EXPECT_EQ(why, c.why) << c.text.substr(0, 40);
    }
}

// A text from a peer is refused by its size and its nesting before any value is made of it: copying or writing
// a value nested without bound would run off the stack.
TEST(BoundedJson, RefusesTextsPastEitherBoundAndCountsOnlyBracketsOutsideStrings)
{
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        const char* name;
        std::string text;
        const char* why;  // null: read
    };
    const std::vector<Case> cases = {
        {"eight levels", nested(8), nullptr},
        {"nine levels", nested(9), "nested too deep"},
        {"a hundred thousand levels", nested(100000), "nested too deep"},
        {"objects and arrays alike", R"({"a":[{"b":[{"c":[{"d":[{}]}]}]}]})", "nested too deep"},
        {"brackets inside strings", R"({"a":"[[[[[[[[[[{{{{{{{{\"[[[[[[["})", nullptr},
        {"an escaped backslash ends its string", R"(["\\",[[[[[[[[]]]]]]]])", "nested too deep"},
        {"at the size bound", "\"" + std::string(299998, 'x') + "\"", nullptr},
        {"a byte past it", "\"" + std::string(299999, 'x') + "\"", "too long"},
        {"not JSON", "[1,", "not JSON"},
        {"a comment", "[1] // x", "not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const auto read = read_bounded_json(c.text, 300000, 8, &why);
        if (!c.why) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, nlohmann::json::parse(c.text));
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(why, c.why);
        }
    }
}

// What is logged of an SDP keeps its lines but none of the ICE passwords, raw or inside a signalling text.
TEST(SignalingText, LoggedTextsLoseTheirIcePasswords)
{
    const std::string sdp = "v=0\r\na=ice-ufrag:Uf1\r\na=ice-pwd:Secret+One/23\r\nm=video 9\r\na=ice-pwd:SecondSecret\r\n";
    const std::string cut = "v=0\r\na=ice-ufrag:Uf1\r\na=ice-pwd:(cut)\r\nm=video 9\r\na=ice-pwd:(cut)\r\n";
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"SDP", sdp, cut},
        {"an offer's signalling text", signaling_text({"offer", {{"offer", sdp}}}), signaling_text({"offer", {{"offer", cut}}})},
        {"lines ended by LF alone", "a=ice-pwd:abc\na=x", "a=ice-pwd:(cut)\na=x"},
        {"a password ending the text", "a=ice-pwd:abc", "a=ice-pwd:(cut)"},
        {"an empty password", "a=ice-pwd:\r\n", "a=ice-pwd:(cut)\r\n"},
        {"the end of a JSON string", R"js({"pwd":"a=ice-pwd:abc","x":1})js", R"js({"pwd":"a=ice-pwd:(cut)","x":1})js"},
        {"no password", R"({"args":{"sdp":"candidate:1 1 udp 1 127.0.0.1 9 typ host ufrag Uf1"}})",
         R"({"args":{"sdp":"candidate:1 1 udp 1 127.0.0.1 9 typ host ufrag Uf1"}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_ice_passwords(c.text), c.logged) << c.name;
}

}  // namespace
}  // namespace com::velmora::video::payload
