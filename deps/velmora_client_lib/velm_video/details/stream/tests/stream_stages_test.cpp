// The lines a person's log keeps of a stream: one per stage change, none after its end, and a peer's name that
// cannot break a line.
#include <gtest/gtest.h>

#include "log_lines.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/details/stream/stream_stages.h"

namespace {

using namespace com::velmora::video;
using stream_test::g_log;

std::vector<std::string> StageLines(const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& line : g_log.At(com::velmora::logging::LogLevel_INFO))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

TEST(StreamStages, EachChangeIsOneLineAndNothingFollowsTheEnd)
{
    Stream_Stages stages("41", true, "amy");
    stages.Lost();  // never up: no loss
    stages.Connected("VP9");
    stages.Connected("VP9");
    stages.FirstPicture(640, 360);
    stages.Lost();
    stages.Lost();
    stages.Connected("VP9");
    stages.FirstPicture(640, 360);
    stages.Ended("left");
    stages.Ended("the view closed");
    stages.Connected("VP9");
    EXPECT_EQ(StageLines("Stream 41 watched from amy: "),
              (std::vector<std::string>{"connected, VP9", "first picture, VP9 640x360", "lost", "back, VP9", "ended, left"}));
}

TEST(StreamStages, APeersNameCannotStartALineAndAMissingOneIsTheIdentifiers)
{
    const PeerIdentifier server = PeerIdentifierServer{{1, "s"}, 12};
    PeerIdentifierMatrix chat;
    chat.otherUserId = "@bea:example.org";
    const struct {
        PeerIdentifier peer;
        std::string name;
        std::string shown;
    } cases[] = {
        {server, "Bob", "Bob"},
        {server, "Bob\n[info] forged\r", "Bob [info] forged "},
        // The separators and NEL, which some readers split lines on, and the bidirectional controls, which turn
        // what follows around on the screen; other text beyond ASCII stays.
        {server, "Bob\u2028[info] a\u2029b\u0085c\u0080d", "Bob [info] a b c d"},
        {server, "Bob\u202e]ofni[\u202a\u202c\u2066x\u2069", "Bob ]ofni[   x "},
        {server, "Zo\u00eb \u2027\u202f\u2065 \u00c2", "Zo\u00eb \u2027\u202f\u2065 \u00c2"},
        {server, "", "client 12"},
        {chat, "", "@bea:example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_display_name(c.peer, c.name), c.shown) << c.name;
}

}  // namespace
