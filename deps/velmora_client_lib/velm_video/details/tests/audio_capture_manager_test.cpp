#include "velmora_client_lib/velm_video/details/capture/audio_capture_manager.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace com::velmora::video {
namespace {

// Runs posted tasks when the test says so.
struct Hand_Queue : webrtc::TaskQueueBase {
    void Delete() override {}
    void PostTask(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void PostDelayedTask(std::function<void()> task, webrtc::TimeDelta) override { tasks.push_back(std::move(task)); }
    void run()
    {
        auto now = std::move(tasks);
        tasks.clear();
        for (auto& t : now) t();
    }
    std::vector<std::function<void()>> tasks;
};

struct Fake_Source : I_Process_Audio_Source {
    explicit Fake_Source(int32_t pid) : pid(pid) {}
    int32_t ProcessId() const override { return pid; }
    void Start(int32_t, bool f) override { started = true, flag = f; }
    void Stop() override { stopped = true; }
    void SetDataCallback(Data_Callback c) override { callback = std::move(c); }
    void block(int16_t first)
    {
        std::vector<int16_t> samples(960, first);
        callback(pid, samples);
    }
    int32_t pid;
    bool started = false, stopped = false, flag = false;
    Data_Callback callback;
};

struct Fixture {
    Fixture()
    {
        manager = AudioCaptureManager::Create(queue, [this](int32_t pid) {
            auto s = std::make_shared<Fake_Source>(pid);
            sources.push_back(s);
            return s;
        });
    }
    AudioCaptureManager::Audio_Callback recorder(std::vector<int16_t>& heard)
    {
        return [&heard](const void* data, int bits, int rate, size_t channels, size_t frames) {
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(rate, 48000);
            EXPECT_EQ(channels, 2u);
            EXPECT_EQ(frames, 480u);
            heard.push_back(static_cast<const int16_t*>(data)[0]);
        };
    }
    std::shared_ptr<Hand_Queue> queue = std::make_shared<Hand_Queue>();
    std::vector<std::shared_ptr<Fake_Source>> sources;
    std::shared_ptr<AudioCaptureManager> manager;
};

TEST(AudioCaptureManager, SubscribersOfOneProcessShareItsSourceUntilTheLastLeaves)
{
    Fixture f;
    std::vector<int16_t> first, second, other;
    EXPECT_EQ(f.manager->Subscribe(f.recorder(first), 40, true), 0);
    EXPECT_EQ(f.manager->Subscribe(f.recorder(other), 41, false), 1);
    EXPECT_EQ(f.manager->Subscribe(f.recorder(second), 40, false), 2);
    ASSERT_EQ(f.sources.size(), 2u);
    EXPECT_TRUE(f.sources[0]->started);
    EXPECT_TRUE(f.sources[0]->flag);  // the first subscriber's
    f.sources[0]->block(7);
    f.queue->run();
    EXPECT_EQ(first, (std::vector<int16_t>{7}));
    EXPECT_EQ(second, (std::vector<int16_t>{7}));
    EXPECT_TRUE(other.empty());

    f.manager->Unsubscribe(40, 0);
    EXPECT_FALSE(f.sources[0]->stopped);
    f.sources[0]->block(8);
    f.queue->run();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second, (std::vector<int16_t>{7, 8}));
    f.manager->Unsubscribe(40, 99);
    f.manager->Unsubscribe(77, 2);
    EXPECT_FALSE(f.sources[0]->stopped);
    f.manager->Unsubscribe(40, 2);
    EXPECT_TRUE(f.sources[0]->stopped);
    f.sources[0]->block(9);  // a block still in flight finds no subscriber
    f.queue->run();
    EXPECT_EQ(second.size(), 2u);
}

TEST(AudioCaptureManager, BlocksPostedBeforeTheManagerWentAreDropped)
{
    Fixture f;
    std::vector<int16_t> heard;
    f.manager->Subscribe(f.recorder(heard), 40, false);
    f.sources[0]->block(1);
    auto source = f.sources[0];
    f.manager = nullptr;
    EXPECT_TRUE(source->stopped);
    f.queue->run();
    EXPECT_TRUE(heard.empty());
}

TEST(AudioCaptureManager, ThisPlatformHasNoProcessAudioSoSubscribingFails)
{
    auto manager = AudioCaptureManager::Create(std::make_shared<Hand_Queue>());
    try {
        manager->Subscribe([](const void*, int, int, size_t, size_t) {}, 40, false);
        FAIL() << "subscribed";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    }
    manager->Unsubscribe(40, 0);
}

}  // namespace
}  // namespace com::velmora::video
