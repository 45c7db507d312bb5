// The plain C library's own audio layer: initialisation makes it over the host's resource folder, so the device
// catalog lists the plug-ins found there and the host hears the announcements; a connection opens the
// plug-in's devices through it; the host-fed devices answer as the device manager does; destruction closes the
// devices and unloads the plug-ins (the sanitizer build's leak check sees anything left behind). The host's
// voice-data members reach the audio layer with the pointers the playback hands them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mock/scripted_plugin.h"
#include "velmora_client_lib/host/clientlib_audio.h"
#include "velm_audio/velm_audio/private/sound_backend_plugin.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using velmora_test::Scripted_Plugin;

namespace {

// The built-in sound server mode is offered beside the plug-ins once its backend is up (its devices come and go
// with the server, which these tests do not start), so they look at the plug-ins' modes alone.
constexpr const char* kBuiltInMode = "PulseAudio";

// What the host's two device-list members received for the plug-ins' modes: "<mode> <direction>" and the JSON
// texts.
struct Heard {
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lists()
    {
        static std::vector<std::string> v;
        return v;
    }
    static std::vector<std::string>& json()
    {
        static std::vector<std::string> v;
        return v;
    }
    static void onSoundDeviceList(const char* mode, int32_t direction)
    {
        if (std::string(mode) == kBuiltInMode)
            return;
        std::lock_guard lock(mutex());
        lists().push_back(std::string(mode) + " " + std::to_string(direction));
    }
    static void onJson(const char* text)
    {
        if (std::string(text).find(std::string("\"") + kBuiltInMode + "\"") != std::string::npos)
            return;
        std::lock_guard lock(mutex());
        json().push_back(text);
    }
    static void clear()
    {
        std::lock_guard lock(mutex());
        lists().clear();
        json().clear();
    }
};

std::vector<std::string> take_texts(char** texts);

// The modes of a mode list but the built-in one, every text released.
std::vector<std::string> take_plugin_modes(char** texts)
{
    std::vector<std::string> modes = take_texts(texts);
    std::erase(modes, std::string(kBuiltInMode));
    return modes;
}

std::vector<std::string> take_texts(char** texts)
{
    std::vector<std::string> out;
    for (char** text = texts; *text != nullptr; ++text) {
        out.push_back(*text);
        freeMemory(*text);
    }
    freeMemory(texts);
    return out;
}

// (id, name) of each entry, every block released.
std::vector<std::string> take_device_list(char*** list)
{
    std::vector<std::string> out;
    for (char*** entry = list; *entry != nullptr; ++entry) {
        out.push_back(std::string((*entry)[1]) + "=" + (*entry)[0]);
        for (int i = 0; i < 3; ++i) freeMemory((*entry)[i]);
        freeMemory(*entry);
    }
    freeMemory(list);
    return out;
}

std::string take_text(char* text)
{
    std::string out = text;
    freeMemory(text);
    return out;
}

// The host's voice-data members: one line per call, pointers as the test named them.
struct Voice_Calls {
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> v;
        return v;
    }
    static inline const void* named[3] = {};  // speakers, fill mask, gain
    static std::string name(const void* pointer)
    {
        static const char* const kNames[] = {"speakers", "mask", "gain"};
        for (int i = 0; i < 3; ++i)
            if (pointer == named[i]) return kNames[i];
        return "other";
    }
    static void postProcess(uint64_t c, uint16_t client, int16_t*, int32_t n, int32_t ch, void* stage)
    {
        lines().push_back("post " + std::to_string(c) + " " + std::to_string(client) + " " + std::to_string(n) + " " +
                          std::to_string(ch) + " " + name(stage));
    }
    static void mixed(uint64_t c, int16_t*, int32_t n, int32_t ch, void* stage1, void* stage2)
    {
        lines().push_back("mix " + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(ch) + " " +
                          name(stage1) + " " + name(stage2));
    }
    static void clientStage(uint64_t c, uint16_t client, void* stage)
    {
        lines().push_back("client " + std::to_string(c) + " " + std::to_string(client) + " " + name(stage));
    }
    static void captured(uint64_t c, int16_t*, int32_t n, int32_t ch, int32_t* edited)
    {
        *edited = 1;
        lines().push_back("captured " + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(ch));
    }
};

class ClientLibAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Heard::clear();
        plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
        plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
        functions.onSoundDeviceListEvent = &Heard::onSoundDeviceList;
        functions.onJsonMessageEvent = &Heard::onJson;
        ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, plugin.folder().c_str()), 0u);
    }
    void TearDown() override { EXPECT_EQ(vl3client_destroyClientLib(), 0u); }

    Scripted_Plugin plugin;
    ClientUIFunctions functions{};
    ClientUIFunctionsRare rare{};
};

TEST_F(ClientLibAudioTest, InitialisationLoadsThePluginsOfTheResourceFolderAndAnnouncesTheirDevices)
{
    char** modes = nullptr;
    ASSERT_EQ(vl3client_getPlaybackModeList(&modes), 0u);
    EXPECT_EQ(take_plugin_modes(modes), std::vector<std::string>{"Scripted"});
    ASSERT_EQ(vl3client_getCaptureModeList(&modes), 0u);
    EXPECT_EQ(take_plugin_modes(modes), std::vector<std::string>{"Scripted"});
    char*** devices = nullptr;
    ASSERT_EQ(vl3client_getPlaybackDeviceList("Scripted", &devices), 0u);
    EXPECT_EQ(take_device_list(devices), std::vector<std::string>{"spk=Speaker"});
    ASSERT_EQ(vl3client_getCaptureDeviceList("Scripted", &devices), 0u);
    EXPECT_EQ(take_device_list(devices), std::vector<std::string>{"mic=Microphone"});
    char* mode = nullptr;
    ASSERT_EQ(vl3client_getDefaultCaptureMode(&mode), 0u);
    const std::string default_mode = take_text(mode);
    EXPECT_TRUE(default_mode == "Scripted" || default_mode == kBuiltInMode) << default_mode;

    // The scan's announcements went to the host's own members.
    std::lock_guard lock(Heard::mutex());
    EXPECT_EQ(Heard::lists(), (std::vector<std::string>{"Scripted 0", "Scripted 1"}));
    ASSERT_EQ(Heard::json().size(), 2u);
    EXPECT_NE(Heard::json()[0].find("\"Speaker\""), std::string::npos) << Heard::json()[0];
    EXPECT_NE(Heard::json()[1].find("\"Microphone\""), std::string::npos) << Heard::json()[1];
}

TEST_F(ClientLibAudioTest, AConnectionOpensThePluginsDevicesAndDestructionClosesThemAndUnloadsIt)
{
    uint64_t connection = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    ASSERT_EQ(vl3client_openPlaybackDevice(connection, "Scripted", "spk"), 0u);
    ASSERT_EQ(vl3client_openCaptureDevice(connection, "Scripted", "mic"), 0u);
    bool started = false;
    EXPECT_NE(plugin.open_id(DEVICETYPE_PLAYBACK, "spk", &started), 0);
    EXPECT_TRUE(started);
    EXPECT_NE(plugin.open_id(DEVICETYPE_CAPTURE, "mic", &started), 0);
    EXPECT_TRUE(started);
    char* device = nullptr;
    int32_t followsDefault = -1;
    ASSERT_EQ(vl3client_getCurrentCaptureDevice(connection, &device, &followsDefault), 0u);
    EXPECT_EQ(take_text(device), "mic");
    EXPECT_EQ(followsDefault, 0);
    // The device thread's requests reach the connection's playback.
    std::vector<int16_t> period(480 * 2, 0x1234);
    EXPECT_EQ(plugin.playback("spk", 480, period.data(), 0), 0);

    plugin.calls();
    ASSERT_EQ(vl3client_destroyClientLib(), 0u);
    const std::string calls = plugin.calls();
    EXPECT_NE(calls.find("close 1 spk"), std::string::npos) << calls;
    EXPECT_NE(calls.find("close 2 mic"), std::string::npos) << calls;
    EXPECT_NE(calls.find("finalize"), std::string::npos) << calls;
    EXPECT_EQ(plugin.open_id(DEVICETYPE_PLAYBACK, "spk"), 0);

    // A new initialisation makes a new audio layer over its own folder.
    Scripted_Plugin other;
    other.add_device(DEVICETYPE_PLAYBACK, "hdmi", "HDMI", 2, 16, 48000, 3);
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, other.folder().c_str()), 0u);
    char*** devices = nullptr;
    ASSERT_EQ(vl3client_getPlaybackDeviceList("Scripted", &devices), 0u);
    EXPECT_EQ(take_device_list(devices), std::vector<std::string>{"hdmi=HDMI"});
}

TEST_F(ClientLibAudioTest, WithoutAResourceFolderNoPluginIsLoaded)
{
    ASSERT_EQ(vl3client_destroyClientLib(), 0u);
    plugin.calls();
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
    char** modes = nullptr;
    ASSERT_EQ(vl3client_getPlaybackModeList(&modes), 0u);
    EXPECT_TRUE(take_plugin_modes(modes).empty());
    EXPECT_EQ(plugin.calls(), "");
}

TEST_F(ClientLibAudioTest, TheHostsVoiceDataMembersGetThePointersThePlaybackHandsThem)
{
    ASSERT_EQ(vl3client_destroyClientLib(), 0u);
    functions.onPostProcessVoiceDataEvent = &Voice_Calls::postProcess;
    functions.onMixedPlaybackVoiceDataEvent = &Voice_Calls::mixed;
    functions.onClientPlaybackStageEvent = &Voice_Calls::clientStage;
    functions.onCapturedVoiceDataEvent = &Voice_Calls::captured;
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
    const com::velmora::audio::Audio_Host_Callbacks callbacks = com::velmora::clientlib::audio_host_callbacks(functions);
    // Null members install nothing.
    EXPECT_EQ(callbacks.playback.sender_voice, nullptr);
    EXPECT_EQ(callbacks.playback.wave_rolloff, nullptr);
    EXPECT_FALSE(callbacks.preprocessed_voice);
    EXPECT_EQ(callbacks.device_list_json, &Heard::onJson);

    int16_t samples[4] = {};
    const uint32_t speakers[2] = {1, 2};
    uint32_t mask = 0;
    float gain = 1.0f;
    int32_t edited = 0;
    Voice_Calls::named[0] = speakers;
    Voice_Calls::named[1] = &mask;
    Voice_Calls::named[2] = &gain;
    Voice_Calls::lines().clear();
    callbacks.playback.sender_output(7, 3, samples, 2, 2, speakers, &mask);
    callbacks.playback.connection_mix(7, samples, 2, 2, speakers, &mask);
    callbacks.playback.client_rolloff(7, 3, 12.5f, &gain);
    callbacks.captured_voice(7, samples, 2, 2, &edited);
    EXPECT_EQ(Voice_Calls::lines(), (std::vector<std::string>{"post 7 3 2 2 speakers", "mix 7 2 2 speakers mask",
                                                              "client 7 3 gain", "captured 7 2 2"}));
    EXPECT_EQ(edited, 1);

    // Once the library is being destroyed no member is called any more.
    ASSERT_EQ(vl3client_destroyClientLib(), 0u);
    Voice_Calls::lines().clear();
    callbacks.playback.client_rolloff(7, 3, 12.5f, &gain);
    callbacks.playback.connection_mix(7, samples, 2, 2, speakers, &mask);
    EXPECT_TRUE(Voice_Calls::lines().empty());
}

// A host-fed device is open from its registration on: frames fed while no connection captures from it are taken,
// and a fetch while no connection plays on it gets the playback side's answer that no device of its plays there,
// with the buffer untouched. A direction the device does not serve is refused.
TEST_F(ClientLibAudioTest, HostFedDevicesAnswerForTheDirectionsTheyServe)
{
    ASSERT_EQ(vl3client_registerCustomDevice("both", "Both", 48000, 2, 48000, 2), 0u);
    ASSERT_EQ(vl3client_registerCustomDevice("in", "In", 16000, 1, 0, 1), 0u);
    ASSERT_EQ(vl3client_registerCustomDevice("out", "Out", 0, 1, 44100, 1), 0u);
    constexpr int16_t kUnwritten = 0x2222;
    std::vector<int16_t> samples(480 * 2, kUnwritten);

    struct Case {
        const char* device;
        bool feed;
        uint32_t expected;
    };
    const Case cases[] = {
        {"both", true, 0},       {"in", true, 0},         {"out", true, 2313},  {"nope", true, 2321},
        {"both", false, 2309},   {"out", false, 2309},    {"in", false, 2314},  {"nope", false, 2321},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.feed ? " feed" : " fetch"));
        std::fill(samples.begin(), samples.end(), kUnwritten);
        const uint32_t answer = c.feed ? vl3client_feedCustomCaptureData(c.device, samples.data(), 480)
                                       : vl3client_fetchCustomPlaybackData(c.device, samples.data(), 480);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(std::count(samples.begin(), samples.end(), kUnwritten), 960);
    }

    // Once a connection plays on it, a fetch with nothing to play is silence.
    uint64_t connection = 0;
    ASSERT_EQ(vl3client_createServerConnectionHandler(0, &connection), 0u);
    ASSERT_EQ(vl3client_openPlaybackDevice(connection, "custom", "both"), 0u);
    EXPECT_EQ(vl3client_fetchCustomPlaybackData("both", samples.data(), 480), 2327u);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 0), 960);
    EXPECT_EQ(vl3client_unregisterCustomDevice("both"), 2319u);
    ASSERT_EQ(vl3client_closePlaybackDevice(connection), 0u);
    EXPECT_EQ(vl3client_unregisterCustomDevice("both"), 0u);
    EXPECT_EQ(vl3client_feedCustomCaptureData("both", samples.data(), 480), 2321u);
}

}  // namespace
