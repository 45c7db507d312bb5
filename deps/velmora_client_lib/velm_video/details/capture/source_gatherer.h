// Watches captured windows and cameras for the outgoing sessions: once a second, while anybody watches, it
// lists the windows (the cameras) on the given task queue and tells each window's subscribers when it was
// minimised or restored, got another proxy or was closed, and each camera's subscribers when it was unplugged.
// Callbacks run on the queue, outside the gatherer's locks, so they may subscribe and unsubscribe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "webrtc/api/task_queue.h"

namespace com::velmora::video {

class SourceGatherer : public std::enable_shared_from_this<SourceGatherer> {
public:
    // The window's new state, or none once it is gone (its subscriptions then end with it).
    using WindowCallback = std::function<void(const std::optional<SourceWithProxy>&)>;
    using CameraCallback = std::function<void()>;
    static constexpr int64_t kPollIntervalUs = 1'000'000;

    static std::shared_ptr<SourceGatherer> Create(std::shared_ptr<webrtc::TaskQueueBase> queue,
                                                  SourceDiscoveryPlatform platform = SourceDiscoveryPlatform::System());

    // Subscription ids start at 1 and are shared by windows and cameras. A second subscriber of a window keeps
    // the state the first one gave.
    uint64_t subscribe_window(int64_t window, WindowCallback callback, std::optional<SourceWithProxy> initial = {});
    bool unsubscribe_window(uint64_t id);
    // The next poll reports the window's state to all its subscribers, changed or not.
    void forget_window_state(int64_t window);
    uint64_t subscribe_camera(const std::string& unique_id, CameraCallback callback);
    bool unsubscribe_camera(uint64_t id);

private:
    SourceGatherer(std::shared_ptr<webrtc::TaskQueueBase> queue, SourceDiscoveryPlatform platform);

    template <typename Callback>
    struct Subscriber {
        uint64_t id;
        Callback callback;
    };
    struct WindowEntry {
        std::optional<SourceWithProxy> last;
        std::vector<Subscriber<WindowCallback>> subscribers;
    };
    struct CameraEntry {
        std::vector<Subscriber<CameraCallback>> subscribers;
    };

    // Plans `poll` a second from now unless nothing is watched or it is already planned (`scheduled`).
    void SchedulePoll(bool watching, bool& scheduled, void (SourceGatherer::*poll)());
    void ScheduleWindowPoll();
    void ScheduleCameraPoll();
    void PollWindows();
    void PollCameras();
    void Post(void (SourceGatherer::*method)(), int64_t delay_us);

    std::shared_ptr<webrtc::TaskQueueBase> queue_;
    SourceDiscoveryPlatform platform_;
    std::shared_mutex maps_lock_;
    uint64_t next_id_ = 1;
    std::unordered_map<int64_t, WindowEntry> windows_;
    std::unordered_map<uint64_t, int64_t> window_of_subscription_;
    std::unordered_map<std::string, CameraEntry> cameras_;
    std::unordered_map<uint64_t, std::string> camera_of_subscription_;
    std::shared_mutex schedule_lock_;
    bool window_poll_scheduled_ = false;
    bool camera_poll_scheduled_ = false;
};

}  // namespace com::velmora::video
