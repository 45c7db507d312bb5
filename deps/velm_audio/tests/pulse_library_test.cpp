/*
 * Checks that the PulseAudio client library is bound at run time: loadPulseAudioLibrary returns 0
 * once its functions are bound and 1 when the library is absent or incomplete. A recording log
 * sink and captured stderr show what each failure reports.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/pulseaudio/pulse_library.h"

namespace com::velmora::audio::pulse {
namespace {

TEST(PulseLibraryTest, MissingLibraryIsAbsentAndOnlyVerboseModeSaysWhy)
{
    velmora_test::Recording_Sink sink;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadPulseAudioLibrary(false, "libvelmora-no-such-sound.so.0"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadPulseAudioLibrary(true, "libvelmora-no-such-sound.so.0"), 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("libvelmora-no-such-sound.so.0"), std::string::npos);
    EXPECT_TRUE(sink.snapshot().empty());
}

TEST(PulseLibraryTest, LibraryLackingACalledFunctionCountsAsAbsent)
{
    // The maths library opens fine but has none of the functions: the first one missing is named, once.
    velmora_test::Recording_Sink sink;
    EXPECT_EQ(loadPulseAudioLibrary(false, "libm.so.6"), 1);
    EXPECT_EQ(sink.messages(4, "SoundBckndIntf"),
              std::vector<std::string>{"PulseAudio library lacks pa_threaded_mainloop_new, not using it"});
}

TEST(PulseLibraryTest, RealLibraryBindsEveryFunctionWithoutBeingLinked)
{
    if (loadPulseAudioLibrary(false) != 0)
        GTEST_SKIP() << "libpulse.so.0 is not installed";
    EXPECT_EQ(pulseFunctionCount(), 51);
#define VELMORA_EXPECT_BOUND(name) EXPECT_NE(reinterpret_cast<void*>(name), nullptr) << #name;
    VELMORA_PULSE_FUNCTIONS(VELMORA_EXPECT_BOUND)
#undef VELMORA_EXPECT_BOUND
    const auto first = pa_stream_new;
    // A second load succeeds too and must leave the pointers already in use unchanged.
    EXPECT_EQ(loadPulseAudioLibrary(false), 0);
    EXPECT_EQ(pa_stream_new, first);
    EXPECT_EQ(std::string(pa_strerror(PA_ERR_NOENTITY)), "No such entity");

    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the spared last byte supply it. The
    // path is resolved here because /proc/self/exe inside the readelf process would name readelf
    // itself.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto dynamic = velmora_test::run_process({"readelf", "-d", self});
    ASSERT_EQ(dynamic.exit_code, 0);
    EXPECT_EQ(dynamic.out.find("libpulse"), std::string::npos);
}

}  // namespace
}  // namespace com::velmora::audio::pulse
