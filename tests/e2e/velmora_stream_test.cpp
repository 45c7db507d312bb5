// A stream watched in the real velmora window: the test voice server's scripted sharer (Bob) shares a picture
// of one colour and a tone; the person finds the stream under Bob in the tree, watches it, sees its picture
// drawn in the stream view and hears its tone on the speakers, and leaves it again. Each step
// keeps its screenshot in the test's output.
#include <chrono>

#include "audio_fixtures.h"
#include "test_tools.h"
#include "ui_window.h"

namespace {

using namespace std::chrono_literals;
using namespace velmora_ui_window;
using velmora_e2e::eventually;

constexpr uint8_t kShared[3] = {200, 40, 40};  // the scripted sharer's picture

// The tone the sound server's sink plays over `seconds`, measured on its monitor; nothing while it is silent.
std::optional<velmora_test::audio::Tone> tone_played(const velmora_test::Pulse_Daemon& pulse, double seconds = 2.0) {
  constexpr int kRate = 48000;
  const std::string raw = pulse.read_client_output({"parecord", "--raw", "--device=spk.monitor", "--format=s16le",
                                                    "--rate=48000", "--channels=1", "--latency-msec=20"},
                                                   static_cast<size_t>(seconds * kRate) * 2, 60s);
  velmora_test::audio::Samples samples;
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8));
  }
  if (samples.size() < kRate / 2) return std::nullopt;
  const auto tone = velmora_test::audio::typical_tone(samples, kRate, 0, kRate / 10);
  if (tone.level_db < -60) return std::nullopt;
  return tone;
}

// How many pixels lie within `tolerance` of the shared colour in each channel: the picture went through a
// video coder and the page's colour conversion, so it arrives close to its colour, not at it.
size_t near_shared(const velmora_test::Screenshot& shot, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(int(shot.rgb[i + c]) - int(kShared[c])) <= tolerance;
    n += near;
  }
  return n;
}

class VelmoraUiStreams : public VelmoraUiOnServer {
 protected:
  void SetUp() override {
    if (!velmora_test::python_has_modules({"aiortc", "av", "numpy"})) GTEST_SKIP() << "python3-aiortc is not installed";
    VelmoraUiOnServer::SetUp();
  }
  // What the server logged of the streams, one event a line, for a failure's message.
  std::string stream_events() {
    std::string text;
    for (const auto& e : server->events()) {
      const std::string name = e.value("event", "");
      if (name.rfind("stream", 0) == 0) text += "\n  " + e.dump().substr(0, 400);
    }
    return text;
  }
  // The program's stream connections stay on loopback, where the sharer's publisher is.
  std::vector<std::string> environment() override {
    auto all = VelmoraUiOnServer::environment();
    all.push_back("VELMORA_ICE_ADDRESSES=127.0.0.1");
    // The media framework grows GLib's name table, whose old block stays behind on purpose: only the full
    // unwinder reaches the frame that tells it apart.
    all.push_back("ASAN_OPTIONS=fast_unwind_on_malloc=0");
    return all;
  }
  void configure(nlohmann::json& config) override {
    config["streams"] = {{"streamer", {{"client_id", 8}, {"name", "Pattern"}, {"max_seconds", 300}}}};
  }
};

// The first stream shown under Bob in the tree, or null.
nlohmann::json bobs_stream(const nlohmann::json& state) {
  const nlohmann::json bob = row(state, "client", "Bob");
  return bob.is_object() && !bob.value("streams", nlohmann::json::array()).empty() ? bob["streams"][0] : nlohmann::json();
}

TEST_F(VelmoraUiStreams, BobsStreamIsWatchedWithItsPictureAndSoundAndLeftAgain) {
  ASSERT_FALSE(connect("stream_connected").is_null());
  // The stream under its owner, with its way in; nothing of its colour shows yet.
  nlohmann::json listed = page_shows("Bob's stream", [](const nlohmann::json& s) {
    const auto stream = bobs_stream(s);
    return stream.is_object() && stream["action"].is_object() && stream["action"]["text"] == "Watch";
  });
  ASSERT_FALSE(listed.is_null());
  EXPECT_EQ(bobs_stream(listed)["name"], "Pattern");
  EXPECT_TRUE(screen("stream_listed", [](const auto& s) { return !s.empty() && near_shared(s, 12) < 500; }));

  // Watch: the view opens with its way out, and the tree's button turns to leaving.
  nlohmann::json watching;
  ASSERT_TRUE(eventually([&] {
    const auto stream = bobs_stream(page());
    if (!stream.is_object() || !stream["action"].is_object()) return false;
    if (stream["action"]["text"] == "Watch") click(stream["action"]["box"]);
    watching = page_shows("the stream's view", [](const nlohmann::json& s) {
      return !control(s, "Leave").is_null() && bobs_stream(s)["action"]["text"] == "Leave";
    }, 5s);
    return !watching.is_null();
  }, 60s)) << shown(page());
  const nlohmann::json bound = page_shows("the view bound to its session", [](const nlohmann::json& s) {
    const auto& views = entries(s, "streamViews");
    return views.size() == 1 && views[0]["session"] != "";
  });
  EXPECT_FALSE(bound.is_null()) << "the view draws no session";
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) { return e["word"] == "joinstreamrequest"; }))
      << "the join request never reached the server";
  EXPECT_TRUE(server->wait_for("streamer_peer_state", 60s, [](const nlohmann::json& e) { return e["state"] == "connected"; }))
      << "the sharer's publisher never connected to the program; the server's stream events: " << stream_events();
  // The picture fills the view (480 x 270 at the page's scale) in the sharer's colour.
  EXPECT_TRUE(screen("stream_watching", [](const auto& s) { return near_shared(s, 12) > 60000; }))
      << "the view never showed the shared picture: " << entries(page(), "streamViews").dump();
  // The sharer's tone plays on the speakers.
  std::optional<velmora_test::audio::Tone> heard;
  EXPECT_TRUE(eventually([&] {
    heard = tone_played(*pulse);
    return heard && std::abs(heard->frequency - 440.0) < 10.0;
  }, 60s)) << "the speakers played " << (heard ? std::to_string(heard->frequency) + " Hz" : std::string("nothing"));

  // Leaving through the view tells the server, and the picture goes.
  ASSERT_FALSE(click_until("Leave", "the stream left", [](const nlohmann::json& s) {
                 return bobs_stream(s)["action"]["text"] == "Watch";
               }).is_null());
  EXPECT_TRUE(server->wait_for("stream", 30s, [](const nlohmann::json& e) {
    return e["word"] == "joinstreamrequest" && e["params"]["is_remove"] == "1";
  })) << "the server never heard that the person left";
  EXPECT_TRUE(screen("stream_left", [](const auto& s) { return near_shared(s, 12) < 500; }));
}

}  // namespace
