// The device manager in front of the real capture manager: a connection opens a capture on a custom device and
// the host's samples come out of the connection as encoded voice.
#include <gtest/gtest.h>

#include <cmath>

#include "mock/recording_connection.h"
#include "mock/recording_device_pipeline.h"
#include "velm_audio/velm_audio/private/capture_manager.h"
#include "velm_audio/velm_audio/private/sound_device_manager.h"

using namespace com::velmora::audio;

namespace {

// A tone is pushed into a registered custom device block by block and must come out of the
// connection as encoded frames, with the real capture manager in between. The device has to be
// registered before the capture opens, and the capture closed before the device can be
// unregistered.
TEST(SoundDeviceCapturePipelineTest, CustomDeviceSamplesReachTheConnectionAsVoice)
{
    Capture_Manager capture_manager{{}, {}};
    // The manager keeps raw pointers to this object and the playback recorder, so both are
    // declared before it and outlive it.
    auto capture = make_capture_devices(capture_manager);
    velmora_test::Recording_Playback_Devices playback;
    Sound_Device_Manager manager(capture.get(), &playback, nullptr, nullptr, "nosound");
    ASSERT_EQ(manager.registerCustomDevice("host", "Host", 48000, 0x3, 0, 0), 0u);

    velmora_test::Recording_Connection connection;
    I_PreProcessor* preprocessor = nullptr;
    I_Encoder* encoder = nullptr;
    ASSERT_EQ(manager.openCaptureForConnection(preprocessor, encoder, connection, 4, 5, "custom", "host"), 0u);
    EXPECT_NE(preprocessor, nullptr);
    EXPECT_NE(encoder, nullptr);
    // Refused while the capture is open; the same call succeeds after the close.
    EXPECT_EQ(manager.unregisterCustomDevice("host"), com::velmora::ERROR_sound_device_in_use);

    std::vector<int16_t> period(2 * 480);
    for (int block = 0; block < 10; ++block) {
        // Counting frames across blocks keeps the sine continuous: block 1 starts at frame 480.
        for (int f = 0; f < 480; ++f)
            period[2 * f] = period[2 * f + 1] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (block * 480 + f) / 48000.0));
        ASSERT_EQ(manager.processCustomCaptureData("host", period.data(), 480), 0u);
    }
    EXPECT_TRUE(connection.wait_for_frames(2, std::chrono::seconds(10)));

    EXPECT_EQ(manager.closeCaptureForConnection(connection), 0u);
    EXPECT_EQ(manager.unregisterCustomDevice("host"), 0u);
}

}  // namespace
