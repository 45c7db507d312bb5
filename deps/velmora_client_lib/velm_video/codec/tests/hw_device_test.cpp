/*
 * Tests how create_hw_device goes through drivers and keeps its callers apart, without real
 * hardware. The fixture installs a creation function that records each attempt and fails except at
 * a chosen index; a test sets the file-level variables, calls create_hw_device and then reads the
 * recorded list. SetUp resets these shared variables, and TearDown removes the replacement and
 * restores LIBVA_DRIVER_NAME. Tests read the list without a lock, so threads that make attempts
 * must be joined first.
 */
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "scoped_environment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
}

namespace com::velmora::video::codec {
namespace {

// Keeps the driver option apart from the environment variable, so that tests can tell which of the
// two carried a driver name. An empty optional means not set, which differs from an empty string.
struct Attempt {
    int type;
    std::string path;
    std::optional<std::string> driver;       // the attempt's option "driver"
    std::optional<std::string> environment;  // LIBVA_DRIVER_NAME as the attempt saw it
    std::thread::id caller;
};
std::vector<Attempt> attempts;
// Counts from the last time attempts was cleared, since the index is worked out from the size of
// the list.
int succeed_at = -1;  // the attempt (from 0) that opens a device; -1 none
// The recording has its own lock, so that overlapping attempts are counted rather than corrupting the list.
std::mutex attempts_lock;
std::atomic<int> running{0};
int most_running = 0;
std::chrono::milliseconds attempt_time{0};

std::optional<std::string> text_of(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

int recording_create(AVBufferRef** device, int type, const char* path, AVDictionary* options, int)
{
    // Counted before the lock is taken, so a second caller that is still waiting for the lock
    // already raises the number to 2.
    const int now = ++running;
    std::unique_lock guard(attempts_lock);
    most_running = std::max(most_running, now);
    const AVDictionaryEntry* driver = av_dict_get(options, "driver", nullptr, 0);
    attempts.push_back({type, path ? path : "", text_of(driver ? driver->value : nullptr),
                        text_of(std::getenv("LIBVA_DRIVER_NAME")), std::this_thread::get_id()});
    // The size gives this attempt's own index only while the lock is held; after the unlock
    // another caller could have added an entry.
    const bool opens = static_cast<int>(attempts.size()) - 1 == succeed_at;
    guard.unlock();
    // Long enough for another caller to get in, were the callers not kept apart.
    std::this_thread::sleep_for(attempt_time);
    --running;
    if (!opens) return AVERROR(ENODEV);
    *device = av_buffer_alloc(1);
    return 0;
}

class CreateHwDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        attempts.clear();
        succeed_at = -1;
        most_running = 0;
        attempt_time = std::chrono::milliseconds(0);
        // saved_ stays empty if the variable was unset, which tells TearDown to unset it again and
        // not to leave a test's value behind.
        if (const char* value = std::getenv("LIBVA_DRIVER_NAME")) saved_ = value;
        set_hw_device_create_for_testing(recording_create);
    }
    void TearDown() override
    {
        set_hw_device_create_for_testing(nullptr);
        if (saved_)
            velmora_test::set_environment_variable("LIBVA_DRIVER_NAME", saved_->c_str());
        else
            unsetenv("LIBVA_DRIVER_NAME");
    }
    std::optional<std::string> saved_;
};

// The environment is never written: other threads of the program read it meanwhile, and a setenv that grows
// it frees the array they read.
TEST_F(CreateHwDevice, VaapiTriesTheEnvironmentsDriverThenIhdThenI915AsOptionsLeavingTheEnvironmentAlone)
{
    // Runs once with the variable set and once without. In both runs the first attempt must carry
    // no driver option, so the variable's value is not copied into the options.
    for (const auto& before : {std::optional<std::string>("other"), std::optional<std::string>()}) {
        SCOPED_TRACE(before.value_or("(unset)"));
        attempts.clear();
        if (before)
            velmora_test::set_environment_variable("LIBVA_DRIVER_NAME", before->c_str());
        else
            unsetenv("LIBVA_DRIVER_NAME");
        EXPECT_EQ(create_hw_device(kHwDeviceTypeVaapi), nullptr);
        ASSERT_EQ(attempts.size(), 3u);
        EXPECT_EQ(attempts[0].driver, std::nullopt);  // libva's own choice, or the environment's
        EXPECT_EQ(attempts[1].driver, "iHD");
        EXPECT_EQ(attempts[2].driver, "i915");
        for (const auto& a : attempts) {
            EXPECT_EQ(a.path, "");
            EXPECT_EQ(a.environment, before);
        }
        EXPECT_EQ(text_of(std::getenv("LIBVA_DRIVER_NAME")), before);
    }
}

TEST_F(CreateHwDevice, StopsAtTheFirstDeviceThatOpens)
{
    // Index 1 is the second attempt, so iHD opens and i915 must not be tried.
    succeed_at = 1;
    AVBufferRef* device = create_hw_device(kHwDeviceTypeQsv);
    EXPECT_NE(device, nullptr);
    // The returned reference belongs to the caller, who has to release it.
    av_buffer_unref(&device);
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].driver, "iHD");
}

TEST_F(CreateHwDevice, OtherTypesTryOnceAndDrmOpensTheRenderNode)
{
    EXPECT_EQ(create_hw_device(kHwDeviceTypeDrm), nullptr);
    EXPECT_EQ(create_hw_device(AV_HWDEVICE_TYPE_CUDA), nullptr);
    // Both types fail to open, so two attempts in all means one for each, with no second driver
    // tried.
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].path, "/dev/dri/renderD128");
    EXPECT_EQ(attempts[1].path, "");
    EXPECT_EQ(attempts[1].type, AV_HWDEVICE_TYPE_CUDA);
}

TEST_F(CreateHwDevice, CallersOnSeveralThreadsTakeTurnsAndEachSeesTheWholeDriverSequence)
{
    velmora_test::set_environment_variable("LIBVA_DRIVER_NAME", "other");
    attempt_time = std::chrono::milliseconds(5);
    constexpr int kCallers = 6;
    std::vector<std::thread> callers;
    // Odd callers ask for VAAPI and even ones for QSV, so the test also shows that the two types
    // wait for each other.
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back(
            [i] { EXPECT_EQ(create_hw_device(i % 2 ? kHwDeviceTypeVaapi : kHwDeviceTypeQsv), nullptr); });
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(most_running, 1);
    ASSERT_EQ(attempts.size(), 3u * kCallers);
    // Each caller's three attempts come together, in their order, with the variable as that caller set it.
    for (size_t call = 0; call < kCallers; ++call) {
        SCOPED_TRACE(call);
        // Which caller goes first is left open, so only the groups of three are checked: call 2
        // covers attempts 6 to 8, and all three must come from one thread.
        const Attempt* a = &attempts[3 * call];
        EXPECT_EQ(a[0].driver, std::nullopt);
        EXPECT_EQ(a[1].driver, "iHD");
        EXPECT_EQ(a[2].driver, "i915");
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a[i].environment, "other");
        EXPECT_EQ(a[1].caller, a[0].caller);
        EXPECT_EQ(a[2].caller, a[0].caller);
    }
    const char* after = std::getenv("LIBVA_DRIVER_NAME");
    EXPECT_EQ(after ? std::string(after) : "(unset)", "other");

    // With the variable unset, no caller sets it.
    unsetenv("LIBVA_DRIVER_NAME");
    attempts.clear();
    std::thread a([] { create_hw_device(kHwDeviceTypeVaapi); });
    std::thread b([] { create_hw_device(kHwDeviceTypeVaapi); });
    a.join();
    b.join();
    // Two callers with three attempts each.
    ASSERT_EQ(attempts.size(), 6u);
    for (const auto& attempt : attempts) EXPECT_FALSE(attempt.environment);
    EXPECT_EQ(std::getenv("LIBVA_DRIVER_NAME"), nullptr);
}

}  // namespace
}  // namespace com::velmora::video::codec
