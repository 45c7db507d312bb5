// The microphone has one owner, over a table of the roads that give a connection a capture, through the real
// sound device manager and capture manager on two microphones of the scripted backend: connections that open,
// reopen (a reconnect) or follow the default device, the host naming the connection in use (or none), and devices
// that go and come back or move. After every road at most one connection captures, whatever device each opened:
// the one the host named (before it names one, the last to open or activate), and the voice goes to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "capture_frames.h"
#include "mock/recording_connection.h"
#include "mock/recording_device_pipeline.h"
#include "mock/scripted_plugin.h"
#include "sound_device_fixture.h"
#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/sound_device_manager.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"

using namespace com::velmora::audio;
using velmora_test::Recording_Connection;

namespace {

constexpr char kMode[] = "Scripted";
constexpr uint32_t kMono = 0x40000000;

class CaptureOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* id : {"mic", "headset"}) plugin.add_device(DEVICETYPE_CAPTURE, id, id, 1, 16, 48000, kMono);
        plugin.set_default(DEVICETYPE_CAPTURE, "mic", "mic");
        devices = std::make_unique<Sound_Device_Manager>(pipeline.get(), &playback, nullptr, nullptr, plugin.folder(),
                                                         velmora_test::no_builtin());
        // A connection's own re-activation (its device came back) asks the capture side, as the library's does.
        for (Recording_Connection* connection : {&a, &b, &c})
            connection->reactivate = [this, connection] { return capture.activate_capture(connection); };
    }
    uint32_t open(Recording_Connection& connection, const std::string& device)
    {
        I_PreProcessor* preprocessor = nullptr;
        I_Encoder* encoder = nullptr;
        return devices->openCaptureForConnection(preprocessor, encoder, connection, CODEC_OPUS_VOICE, 5, kMode,
                                                 device);
    }
    void reopen(Recording_Connection& connection, const std::string& device)
    {
        devices->closeCaptureForConnection(connection);
        ASSERT_EQ(open(connection, device), 0u);
    }
    // The host's activation of the connection in use: it names it, then activates it.
    void use(Recording_Connection* connection)
    {
        capture.use_connection(connection ? connection->getServerConnectionHandlerID() : 0);
        if (connection) capture.activate_capture(connection);
    }
    void device_state(const std::string& id, int32_t state) { plugin.notify(NOTIFY_DEVICESTATECHANGED, id.c_str(), state); }
    // The connections that capture now, or the connection a device feeds, by their letters.
    std::string named(const std::set<I_Connection_Audio*>& connections)
    {
        std::string letters;
        for (const auto& [letter, connection] : {std::pair{"A", &a}, {"B", &b}, {"C", &c}})
            if (connections.count(connection)) letters += letter;
        return letters.empty() ? "nobody" : letters;
    }
    std::string named(I_Connection_Audio* connection)
    {
        return connection ? named(std::set<I_Connection_Audio*>{connection}) : "nobody";
    }
    // Whether a block of `device` reaches the connection as voice.
    bool flows(Recording_Connection& connection, const std::string& device)
    {
        const size_t before = connection.read(&Recording_Connection::frames).size();
        capture.enqueue_block(velmora_test::captured_block(kMode, device));
        return connection.wait_for_frames(before + 1, std::chrono::seconds(5));
    }

    // The connections outlive the managers, whose registrations end their transmissions as they go.
    Recording_Connection a{1}, b{2}, c{3};
    velmora_test::Scripted_Plugin plugin;
    Capture_Manager capture{{}, {}};
    std::unique_ptr<I_Capture_Devices> pipeline = make_capture_devices(capture);
    velmora_test::Recording_Playback_Devices playback;
    std::unique_ptr<Sound_Device_Manager> devices;
};

TEST_F(CaptureOwnerTest, OnlyTheConnectionInUseCapturesWhateverDeviceEachOpened)
{
    struct Road {
        std::string name;
        std::function<void()> take;
        Recording_Connection* captures;  // null: nobody
        std::string device;              // the device whose voice it gets
    };
    const std::vector<Road> roads = {
        {"A opens the microphone before the host names anyone", [&] { ASSERT_EQ(open(a, "mic"), 0u); }, &a, "mic"},
        {"B opens the headset before the host names anyone: the last to open takes over from A",
         [&] { ASSERT_EQ(open(b, "headset"), 0u); }, &b, "headset"},
        {"the host names A", [&] { use(&a); }, &a, "mic"},
        {"B opens the headset again in the background (it reconnects)", [&] { reopen(b, "headset"); }, &a, "mic"},
        {"C opens the default microphone in the background, the one A uses", [&] { ASSERT_EQ(open(c, ""), 0u); }, &a,
         "mic"},
        {"the host names B, on the other device", [&] { use(&b); }, &b, "headset"},
        {"the host names A again: the headset's capture ends", [&] { use(&a); }, &a, "mic"},
        {"the microphone goes while A talks", [&] { device_state("mic", DEVICESTATE_UNAVAILABLE); }, nullptr, ""},
        {"the host names C, on the microphone that is away", [&] { use(&c); }, nullptr, ""},
        {"the microphone comes back: to C, in use, not to A, which had it",
         [&] { device_state("mic", DEVICESTATE_AVAILABLE); }, &c, "mic"},
        {"the headset goes and comes back while C is in use: B on it stays without",
         [&] {
             device_state("headset", DEVICESTATE_UNAVAILABLE);
             device_state("headset", DEVICESTATE_AVAILABLE);
         },
         &c, "mic"},
        {"the default device moves to the headset: C follows it",
         [&] {
             plugin.set_default(DEVICETYPE_CAPTURE, "headset", "headset");
             plugin.notify(NOTIFY_DEFAULTDEVICECHANGED, "headset", DEVICETYPE_CAPTURE);
         },
         &c, "headset"},
        {"the host names none", [&] { use(nullptr); }, nullptr, ""},
        {"C opens again while none is in use", [&] { reopen(c, ""); }, nullptr, ""},
        {"the headset goes and comes back while none is in use",
         [&] {
             device_state("headset", DEVICESTATE_UNAVAILABLE);
             device_state("headset", DEVICESTATE_AVAILABLE);
         },
         nullptr, ""},
        {"the host names A", [&] { use(&a); }, &a, "mic"},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        road.take();
        if (HasFatalFailure()) return;
        EXPECT_EQ(named(capture.connections_capturing()), named(road.captures)) << "capturing";
        for (const char* id : {"mic", "headset"}) {
            EXPECT_EQ(named(capture.connection_of_device(kMode, id)), named(id == road.device ? road.captures : nullptr))
                << "fed by the " << id;
        }
        if (road.captures) {
            EXPECT_TRUE(flows(*road.captures, road.device));
        }
    }
}

// Who is told: a connection whose capture the host's naming ended learns it once (its server learns the microphone
// is off), and the connection named does not; an activation of one not in use is refused with the library's code.
TEST_F(CaptureOwnerTest, TheDisplacedAreToldAndAnActivationOutOfTurnIsRefused)
{
    ASSERT_EQ(open(a, "mic"), 0u);
    ASSERT_EQ(open(b, "headset"), 0u);
    EXPECT_EQ(a.read(&Recording_Connection::closed_calls), 1);
    use(&a);
    EXPECT_EQ(b.read(&Recording_Connection::closed_calls), 1);
    EXPECT_EQ(a.read(&Recording_Connection::closed_calls), 1);
    EXPECT_EQ(capture.activate_capture(&b), com::velmora::ERROR_sound_device_in_use);
    EXPECT_EQ(capture.connections_capturing(), std::set<I_Connection_Audio*>{&a});
    // Named again, the one in use keeps the capture it has.
    use(&a);
    EXPECT_EQ(a.read(&Recording_Connection::closed_calls), 1);
    EXPECT_TRUE(flows(a, "mic"));
}

}  // namespace
