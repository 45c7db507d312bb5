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
        {server, "", "client 12"},
        {chat, "", "@bea:example.org"},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_display_name(c.peer, c.name), c.shown) << c.name;
}

}  // namespace
