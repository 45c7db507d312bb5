// The scripted session of the end-to-end event tests: what the test voice server sends after "initserver" and
// the notifications that follow, in the groups the tests send and wait for. The bridge's test runs it against
// its recording sink, the binding's test against the program's own sink; both compare with the same golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace com::velmora::client::ui::clientlib::testing::scripted {

// Three levels listed parents first but siblings out of display order; names that need escaping. The own
// client ("tester", id 2) sits in the default channel with Bob (8) and Carl (10).
inline const std::vector<std::string> kInitialView = {
    "channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1"
    "|cid=3 cpid=0 channel_name=Grüße\\s🎧 channel_flag_permanent=1 channel_order=2"
    "|cid=2 cpid=0 channel_name=Quiet\\sRoom channel_flag_permanent=1 channel_order=1"
    "|cid=9007199254740993 cpid=2 channel_name=A\\pB channel_flag_permanent=1 channel_order=5"
    "|cid=5 cpid=2 channel_name=First channel_flag_permanent=1"
    "|cid=4 cpid=9007199254740993 channel_name=back\\\\slash channel_flag_permanent=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=2 client_nickname=tester client_unique_identifier=me="
    " client_input_hardware=1",
    "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=8 client_nickname=Bob client_unique_identifier=bob="
    " client_input_hardware=1 client_talk_power=10|clid=10 client_nickname=Carl client_unique_identifier=carl="
    " client_input_hardware=1",
    "notifycliententerview cfid=0 ctid=4 reasonid=0 clid=9 client_nickname=Eve client_unique_identifier=eve="
    "|clid=11 client_nickname=Dan client_unique_identifier=dan= client_input_hardware=1",
    "channellistfinished",
};

inline const std::string kBob = " invokerid=8 invokername=Bob invokeruid=bob=";

// Channels: created by the own client (queued and subscribed) and by Bob, then moved, edited, deleted.
inline const std::string kOwnChannelCreated =
    "notifychannelcreated cid=20 cpid=1 channel_name=Mine invokerid=2 invokername=tester invokeruid=me=";
inline const std::string kOtherChannelCreated = "notifychannelcreated cid=21 cpid=0 channel_name=Theirs channel_order=3" + kBob;
inline const std::vector<std::string> kChannelChanges = {
    "notifychannelmoved cid=21 cpid=2 order=5" + kBob,
    "notifychanneledited cid=21 channel_name=Renamed reasonid=10" + kBob,
    "notifychanneldeleted" + kBob + " cid=21",
};
// Clients: moved by Bob, kicked from the channel and from the server, timed out, banned, updated.
inline const std::vector<std::string> kClientChanges = {
    "notifyclientmoved ctid=2 reasonid=1" + kBob + " clid=10",
    "notifyclientmoved ctid=1 reasonid=4" + kBob + " reasonmsg=out clid=11",
    "notifyclientleftview cfid=1 ctid=0 reasonid=5" + kBob + " reasonmsg=go\\saway clid=11",
    "notifyclientleftview cfid=2 ctid=0 reasonid=3 reasonmsg=lost clid=10",
    "notifyclientleftview cfid=4 ctid=0 reasonid=6" + kBob + " reasonmsg=banned bantime=600 clid=9",
    "notifyclientupdated clid=8 client_description=speaks\\sup client_nickname_phonetic=bob",
};
// The server edited, a text message to the server, a poke.
inline const std::vector<std::string> kServerAndMessages = {
    "notifyserveredited reasonid=10" + kBob + " virtualserver_name=Renamed\\sServer",
    "notifytextmessage targetmode=3 msg=Grüße\\s🎧" + kBob,
    "notifyclientpoke" + kBob + " msg=wake\\sup",
};
// One voice frame: first from Bob, then as a whisper from a client outside the channel (4242).
inline const std::string kVoiceFrameHex = "f8fffe";
// The server's echo of the own client's "outputOnlyMuted" once the client has flushed it.
inline const std::string kOwnOutputMutedEcho = "notifyclientupdated clid=2 client_outputonly_muted=1";

inline std::string goldenPath(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/src/browser/vl/voice_bridge/tests/golden/" + name;
}

// The lines of a golden file (empty when it cannot be read).
inline std::vector<std::string> goldenLines(const std::string& name) {
  std::ifstream in(goldenPath(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Compares the lines of `texts` with the golden file, or writes the file when VELMORA_WRITE_GOLDEN is set.
inline void expectGolden(const std::string& name, const std::vector<std::string>& texts) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  if (std::getenv("VELMORA_WRITE_GOLDEN")) {
    std::ofstream out(goldenPath(name));
    for (const auto& line : lines) out << line << "\n";
    return;
  }
  const std::vector<std::string> golden = goldenLines(name);
  ASSERT_FALSE(golden.empty()) << goldenPath(name);
  ASSERT_EQ(lines.size(), golden.size()) << name;
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], golden[i]) << name << " line " << i + 1;
}

}  // namespace com::velmora::client::ui::clientlib::testing::scripted
