// The plug-in boundary and the backend bindings: the scripted plug-in's exported functions reached directly,
// then through the plug-in binding (loading, variants, forwarding, callbacks) and the built-in binding.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "sound_device_fixture.h"
#include "velm_audio/velm_audio/private/sound_backend_interface.h"

using namespace com::velmora::audio;
using velmora_test::Recording_Sink;
using velmora_test::Scripted_Plugin;

namespace {

// What the binding forwards from the backend's threads.
struct Recording_Owner final : SoundBackendNotifyInterface {
    // Callbacks are flattened into one text line each, in argument order, so a test can compare
    // content and sequence in a single check. Mode "Scripted", kind 4, id "spk" and value 8 become
    // "notify Scripted 4 spk 8".
    void onDeviceNotify(const std::string& mode, int32_t kind, const std::string& id, int32_t value) override
    {
        events.push_back("notify " + mode + " " + std::to_string(kind) + " " + id + " " + std::to_string(value));
    }
    int32_t onPlaybackData(const std::string& mode, const std::string& id, BackendAudioBuffer* buffer) override
    {
        // The 7 is an arbitrary marker: the forwarding test expects it back from the plug-in's
        // side, which proves that the owner's return value travels through the binding.
        events.push_back("playback " + mode + " " + id + " " + std::to_string(buffer->frames));
        return 7;
    }
    void onCaptureData(const std::string&, const std::string&, const BackendAudioBuffer*,
                       const BackendAudioBuffer*) override
    {
    }
    void onBackendLog(const std::string& mode, const char* id, const std::string& message, int32_t level) override
    {
        // A null id prints as [null] and an empty one as [], so the expected text can tell the two
        // apart.
        events.push_back("log " + mode + " [" + (id ? id : "null") + "] " + message + " " + std::to_string(level));
    }
    std::vector<std::string> events;
};

// Looks up an exported function by name and casts it to the given pointer type. The caller has to
// name the type that matches the symbol, because dlsym returns an untyped address.
template <typename F>
F symbol(void* handle, const char* name)
{
    return reinterpret_cast<F>(dlsym(handle, name));
}

TEST(SoundBackendPluginTest, ErrorNamesComeFromTheTableAndUnknownCodesHaveOne)
{
    Scripted_Plugin plugin;
    auto get = symbol<vl3soundbackend_getErrorString_t>(plugin.handle(), "vl3soundbackend_getErrorString");
    // Mixes codes that have a name with codes that lack one. Positive values and gaps between
    // known codes must all give "unknown error", not a null pointer.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "OK"}, {-3, "unknown error"}, {-16, "unknown error"}, {-145, "ECHO_DEV_NOT_OPEN"},
        {-200, "SOUNDBACKEND"}, {-2572, "unknown error"}, {7, "unknown error"},
    };
    for (const auto& [code, name] : cases) {
        const char* stored = nullptr;
        const char* returned = get(code, &stored);
        // The text is compared by content here, while the next check compares the addresses: the
        // out parameter and the return value must be the same string.
        EXPECT_STREQ(stored, name) << code;
        EXPECT_EQ(stored, returned) << code;
    }
}

TEST(SoundBackendPluginTest, OpenWithANullOutPointerIsInvalidAndOpensNothing)
{
    Scripted_Plugin plugin;
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    auto open = symbol<vl3soundbackend_openDevice_t>(plugin.handle(), "vl3soundbackend_openDevice");
    int32_t ch = 0, bits = 0, rate = 0;
    // The final null is the out pointer under test. The other arguments are valid for the device
    // added above, so nothing else can cause the refusal.
    EXPECT_EQ(open(nullptr, DEVICETYPE_PLAYBACK, "spk", 1, &ch, &bits, &rate, nullptr), SOUNDBACKEND_INVALID_PARAM);
    // An open id of 0 means that the device is not open.
    EXPECT_EQ(plugin.open_id(DEVICETYPE_PLAYBACK, "spk"), 0);
}

// Ids and names use all 248 bytes of their record fields, unterminated, and come back unchanged.
TEST(SoundBackendPluginTest, AFullLengthIdSurvivesTheRecord)
{
    Scripted_Plugin plugin;
    std::string id(248, 'i'), name(248, 'n');
    // Distinct first and last characters reveal a shifted or shortened id, which a run of equal
    // letters could hide.
    id[0] = 'A';
    id[247] = 'Z';
    plugin.add_device(DEVICETYPE_CAPTURE, id.c_str(), name.c_str(), 2, 16, 48000, 3);
    Recording_Owner owner;
    auto backend = createDynamicBackend(plugin.path(), &owner);
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(backend->initialize());
    const auto devices = backend->enumDevices(DEVICETYPE_CAPTURE);
    ASSERT_EQ(devices.value.size(), 1u);
    EXPECT_EQ(devices.value[0].id, id);
    EXPECT_EQ(devices.value[0].name, name);
    // Opens with the id as enumerated, so the full 248 characters also have to make the trip back
    // into the plug-in and match there.
    EXPECT_TRUE(backend->openDevice(DEVICETYPE_CAPTURE, devices.value[0].id, 3).ok());
    EXPECT_EQ(plugin.open_id(DEVICETYPE_CAPTURE, id), 3);
}

// The variants are refused at load or support time, each with its own line, and none is initialized.
TEST(SoundBackendBindingTest, VariantsAreRefusedWithTheirLines)
{
    struct Case {
        const char* variant;
        int32_t level;
        std::string line;  // "<path>" stands for the library's path; empty: no line
    };
    // One variant lacks an exported function and is reported as an error, one is refused without a
    // line, and one loads but reports no support, which is logged at level 3.
    const Case cases[] = {
        {"missing", 1, "Could not load \"vl3soundbackend_waitForClosedDevices\" from backend dynamic library"},
        {"api2", 1, ""},
        {"unsupported", 3, "<path> reports no support"},
    };
    for (const Case& c : cases) {
        // The sink is set up before the plug-in and the binding, so that messages written during
        // loading are captured.
        Recording_Sink sink;
        Scripted_Plugin plugin(c.variant);
        Recording_Owner owner;
        EXPECT_EQ(createDynamicBackend(plugin.path(), &owner), nullptr) << c.variant;
        std::string expected = c.line;
        // The library's path is known only at run time, so it replaces the 6 characters of the
        // placeholder here.
        if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, plugin.path());
        const auto written = sink.messages(c.level, "SoundBckndIntf");
        // Without an expected line, the sink has to be empty at all levels and on all channels.
        // Otherwise the one line must be the only one at its level on this channel.
        if (expected.empty())
            EXPECT_TRUE(sink.snapshot().empty()) << c.variant;
        else
            EXPECT_EQ(written, std::vector<std::string>{expected}) << c.variant;
        // An empty call list also shows that asking for support is not recorded as a call;
        // initialize would be.
        EXPECT_EQ(plugin.calls(), "") << c.variant;  // never initialized
    }
}

TEST(SoundBackendBindingTest, AFileThatIsNoLibraryIsRefusedWithTheLoaderText)
{
    Recording_Sink sink;
    velmora_test::Temp_Dir dir;
    const std::string path = (dir.path() / "broken_linux_amd64.so").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(path) << "not a library";
    Recording_Owner owner;
    EXPECT_EQ(createDynamicBackend(path, &owner), nullptr);
    const auto errors = sink.messages(1, "SoundBckndIntf");
    ASSERT_EQ(errors.size(), 1u);
    // Only the path is looked for, because the rest of the text comes from the system's loader and
    // can differ between systems.
    EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
}

TEST(SoundBackendBindingTest, ForwardsCallsAndCallbacksWithTheBackendName)
{
    Recording_Sink sink;
    Scripted_Plugin plugin;
    plugin.add_device(DEVICETYPE_CAPTURE, "mic", "Microphone", 2, 16, 48000, 3);
    plugin.add_device(DEVICETYPE_PLAYBACK, "spk", "Speaker", 2, 16, 48000, 3);
    Recording_Owner owner;
    {
        // The inner scope ends the backend's life before the checks below, which expect "finalize"
        // as the last recorded call.
        auto backend = createDynamicBackend(plugin.path(), &owner);
        ASSERT_NE(backend, nullptr);
        // Creating the binding loads the plug-in but does not initialize it; that takes the
        // explicit call that follows.
        EXPECT_FALSE(backend->isInitialized());
        ASSERT_TRUE(backend->initialize());
        EXPECT_EQ(backend->getName(), "Scripted");

        const auto devices = backend->enumDevices(DEVICETYPE_CAPTURE);  // the plug-in also reports a null record
        // One exact entry is expected, so the null record must be skipped and not turned into an
        // empty device.
        EXPECT_EQ(devices.value, (std::vector<BackendDevice>{{"mic", "Microphone"}}));
        // The 9 is the open id chosen by the caller. The echo association below passes the same
        // id, while the later attempts with 10 and 11 do not match the open device and fail.
        const auto opened = backend->openDevice(DEVICETYPE_CAPTURE, "mic", 9);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(opened.value.channel_mask, 3);
        // An empty echo id reaches the plug-in as a null pointer.
        EXPECT_TRUE(backend->associateAECDevice("mic", "", 9).ok());
        // A failure is logged with the backend's name and the code's name; 0 writes nothing.
        EXPECT_EQ(backend->logBackendError(0), 0);
        // The device is still open under id 9, so a second open fails even with a new id.
        EXPECT_EQ(backend->openDevice(DEVICETYPE_CAPTURE, "mic", 10).code, SOUNDBACKEND_DEVICE_ALREADY_OPEN);
        // This code has no entry in the plug-in's name table, so its log line reads "unknown
        // error", while the failed open above is logged as DEVICE_ALREADY_OPEN.
        EXPECT_EQ(backend->closeDevice(DEVICETYPE_CAPTURE, "mic", 11), SOUNDBACKEND_WRONG_OPEN_ID);

        plugin.open_id(DEVICETYPE_PLAYBACK, "spk");
        ASSERT_TRUE(backend->openDevice(DEVICETYPE_PLAYBACK, "spk", 12).ok());
        // Room for 64 frames of two channels.
        std::vector<int16_t> out(2 * 64);
        EXPECT_EQ(plugin.playback("spk", 64, out.data(), 0), 7);
        plugin.notify(NOTIFY_DEVICESTATECHANGED, "spk", DEVICESTATE_NEED_REOPEN);
        // The null id arrives at the owner as an empty string, recorded as [] and not as [null].
        plugin.log(nullptr, "no device", 4);
        plugin.log("spk", "with device", 2);
    }
    // The order is part of the check. Direction 2 is capture and 1 is playback, and failed calls
    // are listed too, since they do reach the plug-in.
    EXPECT_EQ(plugin.calls(),
              "initialize\nenum 2\nopen 2 mic 9\naec mic (null) 9\nopen 2 mic 10\nclose 2 mic 11\nopen 1 spk 12\n"
              "finalize\n");
    // Two lines for two failures: logBackendError(0) and the successful calls add nothing at this
    // level.
    EXPECT_EQ(sink.messages(1, "SoundBckndIntf"),
              (std::vector<std::string>{"Scripted error: DEVICE_ALREADY_OPEN", "Scripted error: unknown error"}));
    EXPECT_EQ(owner.events, (std::vector<std::string>{"playback Scripted spk 64", "notify Scripted 4 spk 8",
                                                      "log Scripted [] no device 4",
                                                      "log Scripted [spk] with device 2"}));
}

TEST(SoundBackendBindingTest, BuiltInFactoryFailuresAreLoggedOnce)
{
    struct Case {
        int32_t code;
        int32_t level;
        const char* line;
    };
    // A system without PulseAudio is an ordinary case and gets a level 4 line with its own
    // wording. Other failures, such as INIT_IMPL, are level 1 errors that carry the code's name.
    const Case cases[] = {
        {SOUNDBACKEND_NOTSUPPORTED, 4, "PulseAudio not present on system, skipping."},
        {SOUNDBACKEND_INIT_IMPL, 1, "PulseAudio error: INIT_IMPL"},
    };
    for (const Case& c : cases) {
        Recording_Sink sink;
        Recording_Owner owner;
        const int32_t code = c.code;
        // The factory returns the code and leaves its output pointer empty, as one that failed
        // would. The binding must then give back null.
        auto backend = createStaticBackend(&owner, [code](const BackendCallbacks*, std::unique_ptr<I_Sound_Backend>&) {
            return code;
        });
        EXPECT_EQ(backend, nullptr);
        const auto entries = sink.snapshot();
        // The snapshot covers all levels and channels, so a second line anywhere would fail the
        // test.
        ASSERT_EQ(entries.size(), 1u) << c.code;
        EXPECT_EQ(entries[0].level, c.level);
        EXPECT_EQ(entries[0].channel, "SoundBckndIntf");
        EXPECT_EQ(entries[0].message, c.line);
    }
}

}  // namespace
