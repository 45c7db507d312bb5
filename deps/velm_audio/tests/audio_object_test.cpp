// The audio object: the input-deactivation hang-over that every connection counts on its own, and the one object that
// makes the three managers over a resources folder and serves the connections' seam with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "quiet_connection_audio.h"
#include "sound_device_fixture.h"
#include "velm_audio/velm_audio/private/audio_object.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace velmora_test;

namespace {

// In these vectors 1 stands for a deactivated input and 0 for an active one. The 50 ms delay is
// five periods of 10 ms: after a 0, four 1s are still reported as 0 and the fifth comes through.
// In the last case three 1s are not enough, the next 0 refills the count, and the output turns to
// 1 at the fifth 1 after it.
TEST(InputDeactivationDelayTest, DeactivationWaitsForTheDelayAndAnActivePeriodStartsItAgain)
{
    struct Case {
        const char* name;
        bool active;
        std::vector<int32_t> input;
        std::vector<int32_t> expected;
    };
    // A delay of 50 ms: five periods.
    const Case cases[] = {
        {"off: the raw value", false, {1, 0, 1, 1, 0}, {1, 0, 1, 1, 0}},
        {"fresh: deactivated at once", true, {1, 1}, {1, 1}},
        {"after an active period: from the fifth call on", true, {0, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 1, 1}},
        {"an active period restarts the count", true, {0, 1, 1, 1, 0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input_Deactivation_Delay delay;
        delay.set_active(c.active);
        delay.set_delay_ms(50);
        // New for each case, since the count lives here and not in the delay. A fresh one has
        // nothing to run down, which is why the second case reports 1 at once.
        Input_Deactivation_Countdown countdown;
        std::vector<int32_t> out;
        for (int32_t v : c.input) out.push_back(delay.update(v, countdown));
        EXPECT_EQ(out, c.expected);
    }
}

// Two connections on the one delay, called in turn: the one whose input stays active does not hold the other's
// deactivation off.
TEST(InputDeactivationDelayTest, EachConnectionCountsDownOnItsOwn)
{
    Input_Deactivation_Delay delay;
    delay.set_active(true);
    delay.set_delay_ms(50);
    Input_Deactivation_Countdown talking, shut;
    // An active period first, to fill this connection's countdown; without it the first 1 would
    // pass straight through.
    EXPECT_EQ(delay.update(0, shut), 0);
    std::vector<int32_t> out;
    for (int period = 0; period < 7; ++period) {
        // If the count were kept in the shared delay, this active call would refill it each round
        // and `shut` would never reach 1.
        EXPECT_EQ(delay.update(0, talking), 0);
        out.push_back(delay.update(1, shut));
    }
    // Four periods are held back and the fifth gets through, the same as for a connection alone.
    EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0, 0, 1, 1, 1}));
}

TEST(InputDeactivationDelayTest, DefaultsToThirtyPeriodsAndStoresWholePeriods)
{
    Input_Deactivation_Delay delay;
    delay.set_active(true);
    // The same object through the interface, so both ways of asking work on the same settings.
    I_Voice_Activation_Gate& gate = delay;
    Input_Deactivation_Countdown countdown;
    // Fills the countdown with the default delay of 30 periods.
    EXPECT_FALSE(gate.isInputDeactivated(false, countdown));
    for (int call = 1; call < 30; ++call) ASSERT_FALSE(gate.isInputDeactivated(true, countdown)) << call;
    EXPECT_TRUE(gate.isInputDeactivated(true, countdown));  // the 30th
    EXPECT_TRUE(gate.isInputDeactivated(true, countdown));

    // The setter returns the previous delay in periods and stores the new one rounded down: 255 ms
    // becomes 25, and 9 ms becomes 0.
    EXPECT_EQ(delay.set_delay_ms(255), 30);
    EXPECT_EQ(delay.delay(), 25);
    EXPECT_EQ(delay.set_delay_ms(9), 25);
    EXPECT_EQ(delay.update(0, countdown), 0);
    EXPECT_EQ(delay.update(1, countdown), 1);  // no delay left: at once
}

class AudioObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Host_Announcements is reached through static functions, so whatever an earlier test left
        // there is dropped before this one records.
        Host_Announcements::take();
        // The devices have to be scripted before Audio is created, because creation already looks
        // through the plugin folder and announces the lists.
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
        plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
        Audio_Host_Callbacks callbacks;
        callbacks.device_list_json = &Host_Announcements::json;
        callbacks.device_list_changed = &Host_Announcements::changed;
        audio = std::make_unique<Audio>(plugin.folder(), callbacks, no_builtin());
    }

    // Declared before `audio` so that it is destroyed after it: members go in reverse order, and
    // the plugin folder must last as long as the object using it.
    Scripted_Plugin plugin;
    std::unique_ptr<Audio> audio;
    Quiet_Connection_Audio connection{1};
};

TEST_F(AudioObjectTest, FindsThePluginsUnderTheResourcesPathAndAnnouncesAgainOnRefresh)
{
    EXPECT_EQ(audio->get_sound_device_manager()->getModeList(MODE_PLAYBACK), std::vector<std::string>{"Scripted"});
    // take() also empties the record, so the later call returns only what the refresh announced.
    const std::vector<std::string> at_creation = Host_Announcements::take();
    ASSERT_EQ(at_creation.size(), 4u);
    EXPECT_EQ(at_creation[0], "changed Scripted 0");
    EXPECT_EQ(at_creation[2], "changed Scripted 1");

    static_cast<I_Audio&>(*audio).refreshAllDeviceLists();
    // Nothing has changed in between, so a refresh announces every list again, in the same order,
    // and not just the differences.
    EXPECT_EQ(Host_Announcements::take(), at_creation);
}

TEST_F(AudioObjectTest, AConnectionPlaysAndCapturesThroughTheSeam)
{
    I_Audio& seam = *audio;
    I_Playback* playback = nullptr;
    I_Decode_Manager* decoder = nullptr;
    // Success is 0, and the two pointers are filled in by reference. ASSERT stops the test here
    // because the later steps need an open device.
    ASSERT_EQ(seam.soundDeviceManager()->openPlaybackForConnection(playback, decoder, connection, "Scripted", "spk"),
              0u);
    EXPECT_NE(playback, nullptr);
    EXPECT_NE(decoder, nullptr);
    I_PreProcessor* preprocessor = nullptr;
    I_Encoder* encoder = nullptr;
    ASSERT_EQ(seam.soundDeviceManager()->openCaptureForConnection(preprocessor, encoder, connection, 4, 5, "Scripted",
                                                                  "mic"),
              0u);
    EXPECT_NE(preprocessor, nullptr);
    EXPECT_NE(encoder, nullptr);

    std::string mode, device;
    EXPECT_EQ(seam.playbackSide()->getConnectionPlaybackDevice(connection, mode, device), 0u);
    EXPECT_EQ(mode + "/" + device, "Scripted/spk");
    EXPECT_EQ(seam.captureSide()->getConnectionCaptureDevice(connection, mode, device), 0u);
    EXPECT_EQ(mode + "/" + device, "Scripted/mic");
    int32_t value = -1;
    // The two calls differ only in the statistic's name. A known name gets as far as the client
    // lookup and fails there, while an unknown one is refused as a parameter, so the name is
    // checked before the client.
    EXPECT_EQ(seam.playbackSide()->getDecoderStatistic(1, 5, "requested_drops", value), ERROR_client_invalid_id);
    EXPECT_EQ(seam.playbackSide()->getDecoderStatistic(1, 5, "drops", value), ERROR_parameter_invalid);
    // The second connection's playback is served by the same engine and decoders.
    Quiet_Connection_Audio other{2};
    I_Playback* other_playback = nullptr;
    I_Decode_Manager* other_decoder = nullptr;
    ASSERT_EQ(seam.soundDeviceManager()->openPlaybackForConnection(other_playback, other_decoder, other, "Scripted",
                                                                   "spk"),
              0u);
    // Both connections opened the same mode and device, so they get the same pointers; neither may
    // treat them as its own.
    EXPECT_EQ(other_playback, playback);
    EXPECT_EQ(other_decoder, decoder);

    // The gate is the one delay record of the library.
    audio->get_input_deactivation_delay().set_active(true);
    Input_Deactivation_Countdown countdown;
    EXPECT_FALSE(seam.voiceActivationGate()->isInputDeactivated(false, countdown));
    // Still held back: the delay was left at its default of 30 periods and this is the first
    // deactivated one.
    EXPECT_FALSE(seam.voiceActivationGate()->isInputDeactivated(true, countdown));

    EXPECT_EQ(seam.soundDeviceManager()->closePlaybackForConnection(other), 0u);
    // The first connection can still close after the second has, so closing one leaves the shared
    // playback in place for the other.
    EXPECT_EQ(seam.soundDeviceManager()->closePlaybackForConnection(connection), 0u);
    EXPECT_EQ(seam.soundDeviceManager()->closeCaptureForConnection(connection), 0u);
    // With nothing open for the connection, the lookup reports an error instead of the last
    // device.
    EXPECT_EQ(seam.playbackSide()->getConnectionPlaybackDevice(connection, mode, device),
              ERROR_sound_no_playback_device_available);
    EXPECT_EQ(seam.captureSide()->getConnectionCaptureDevice(connection, mode, device),
              ERROR_sound_no_capture_device_available);
}

TEST_F(AudioObjectTest, TheCatalogListsDevicesAndCustomDevicesAndTheSettingsDriveTheGate)
{
    I_Audio& seam = *audio;
    I_Sound_Device_Catalog* catalog = seam.soundDeviceCatalog();
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->modeList(kModePlayback), std::vector<std::string>{"Scripted"});
    EXPECT_EQ(catalog->defaultMode(kModeCapture), "Scripted");
    EXPECT_EQ(catalog->deviceList(kModePlayback, "Scripted"),
              (std::vector<Sound_Device_Entry>{{"spk", "Speaker"}}));
    EXPECT_EQ(catalog->deviceList(kModeCapture, "Scripted"),
              (std::vector<Sound_Device_Entry>{{"mic", "Microphone"}}));
    // An unknown mode is no error here: the list is empty and the default device is a
    // default-constructed entry.
    EXPECT_TRUE(catalog->deviceList(kModeCapture, "nope").empty());
    EXPECT_EQ(catalog->defaultDevice(kModeCapture, "nope"), Sound_Device_Entry{});

    ASSERT_EQ(catalog->registerCustomDevice("host", "Host device", 48000, 0x40000000, 48000, 3), 0u);
    // The id alone decides: a different display name does not make it a new device.
    EXPECT_EQ(catalog->registerCustomDevice("host", "Again", 48000, 3, 48000, 3),
              ERROR_sound_device_already_registerred);
    const std::vector<std::string> modes = catalog->modeList(kModeCapture);
    // Searched for rather than compared with a whole list, so the test does not depend on where
    // "custom" stands among the modes.
    EXPECT_NE(std::find(modes.begin(), modes.end(), "custom"), modes.end());
    // One registration shows up on both the capture and the playback side, still under its first
    // name, so the refused second call changed nothing.
    EXPECT_EQ(catalog->deviceList(kModeCapture, "custom"), (std::vector<Sound_Device_Entry>{{"host", "Host device"}}));
    EXPECT_EQ(catalog->deviceList(kModePlayback, "custom"), (std::vector<Sound_Device_Entry>{{"host", "Host device"}}));
    int16_t samples[4] = {1, 2, 3, 4};
    // "other" was never registered, although a custom device does exist at this point.
    EXPECT_EQ(catalog->fetchCustomPlayback("other", samples, 2), ERROR_sound_unknown_device);
    EXPECT_EQ(catalog->unregisterCustomDevice("host"), 0u);
    // The "custom" mode goes away together with its last device.
    EXPECT_EQ(catalog->modeList(kModeCapture), std::vector<std::string>{"Scripted"});
    EXPECT_EQ(catalog->unregisterCustomDevice("host"), ERROR_sound_unknown_device);

    // The library interface's writes are what the capture side's gate counts with.
    Input_Deactivation_Settings* settings = seam.inputDeactivationSettings();
    ASSERT_NE(settings, nullptr);
    settings->active.store(true);
    // Counted in periods, not milliseconds: with 2, one deactivated period is held back and the
    // second is reported.
    settings->delaySteps.store(2);
    I_Voice_Activation_Gate* gate = seam.voiceActivationGate();
    Input_Deactivation_Countdown countdown;
    EXPECT_FALSE(gate->isInputDeactivated(false, countdown));
    EXPECT_FALSE(gate->isInputDeactivated(true, countdown));
    EXPECT_TRUE(gate->isInputDeactivated(true, countdown));  // the second period: the delay has run down
    settings->active.store(false);
    // Would refill the countdown if the delay were on; the next call shows that it no longer
    // matters.
    EXPECT_FALSE(gate->isInputDeactivated(false, countdown));
    EXPECT_TRUE(gate->isInputDeactivated(true, countdown));  // switched off: the raw value at once
}

}  // namespace
