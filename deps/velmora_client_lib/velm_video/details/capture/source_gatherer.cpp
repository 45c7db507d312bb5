/*
 * Watches windows and cameras by polling and tells subscribers what changed. A subscription is
 * stored in the maps and posts a scheduling task; that task arms one delayed poll for its kind,
 * and the poll compares a fresh list with the maps, calls the subscribers and schedules the next
 * one, so polling ends once nothing is watched. maps_lock_ guards the subscriptions,
 * schedule_lock_ the two flags that keep polls of one kind from piling up. Callbacks run on the
 * task queue with neither lock held.
 */
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"

#include <algorithm>
#include <mutex>

namespace com::velmora::video {
namespace {

bool ChangedState(const SourceWithProxy& last, const SourceWithProxy& now) {
    // Title, display, focus and listed id alone are not worth a notification.
    return last.minimized != now.minimized || last.proxy_id != now.proxy_id;
}

}  // namespace

std::shared_ptr<SourceGatherer> SourceGatherer::Create(std::shared_ptr<webrtc::TaskQueueBase> queue,
                                                       SourceDiscoveryPlatform platform) {
    return std::shared_ptr<SourceGatherer>(new SourceGatherer(std::move(queue), std::move(platform)));
}

SourceGatherer::SourceGatherer(std::shared_ptr<webrtc::TaskQueueBase> queue, SourceDiscoveryPlatform platform)
    : queue_(std::move(queue)), platform_(std::move(platform)) {}

// Tasks hold the gatherer weakly: one still queued when the gatherer goes does nothing.
void SourceGatherer::Post(void (SourceGatherer::*method)(), int64_t delay_us) {
    std::weak_ptr<SourceGatherer> weak = weak_from_this();
    auto task = [weak, method] {
        if (auto self = weak.lock()) (self.get()->*method)();
    };
    if (delay_us == 0) queue_->PostTask(std::move(task));
    else queue_->PostDelayedTask(std::move(task), webrtc::TimeDelta::Micros(delay_us));
}

// The initial state only seeds the first subscription to a window. Without it, the first poll that
// finds the window reports it; with it, only a difference is reported. A later subscriber shares
// the stored state and gets no notification of its own.
uint64_t SourceGatherer::subscribe_window(int64_t window, WindowCallback callback,
                                          std::optional<SourceWithProxy> initial) {
    uint64_t id = 0;
    {
        std::unique_lock lock(maps_lock_);
        id = next_id_++;
        auto [entry, created] = windows_.try_emplace(window);
        if (created) entry->second.last = std::move(initial);
        entry->second.subscribers.push_back({id, std::move(callback)});
        window_of_subscription_[id] = window;
    }
    Post(&SourceGatherer::ScheduleWindowPoll, 0);
    return id;
}

// The id is not checked here: one that matches no device is reported as gone by the next poll.
uint64_t SourceGatherer::subscribe_camera(const std::string& unique_id, CameraCallback callback) {
    uint64_t id = 0;
    {
        std::unique_lock lock(maps_lock_);
        id = next_id_++;
        cameras_[unique_id].subscribers.push_back({id, std::move(callback)});
        camera_of_subscription_[id] = unique_id;
    }
    Post(&SourceGatherer::ScheduleCameraPoll, 0);
    return id;
}

namespace {
// Works on either pair of maps; the caller holds maps_lock_ exclusively. False for an id that is
// unknown, already removed, or dropped by a poll because its source went away.
template <typename Key, typename Entries>
bool Unsubscribe(std::unordered_map<uint64_t, Key>& of_subscription, Entries& entries, uint64_t id) {
    auto found = of_subscription.find(id);
    if (found == of_subscription.end()) return false;
    // Copied, since erasing the subscription destroys the stored key.
    const Key key = found->second;
    of_subscription.erase(found);
    auto entry = entries.find(key);
    if (entry == entries.end()) return false;
    auto& subscribers = entry->second.subscribers;
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(), [id](const auto& s) { return s.id == id; }),
                      subscribers.end());
    // The last subscriber takes the entry and its stored state along, which also lets polling end.
    if (subscribers.empty()) entries.erase(entry);
    return true;
}
}  // namespace

bool SourceGatherer::unsubscribe_window(uint64_t id) {
    std::unique_lock lock(maps_lock_);
    return Unsubscribe(window_of_subscription_, windows_, id);
}

bool SourceGatherer::unsubscribe_camera(uint64_t id) {
    std::unique_lock lock(maps_lock_);
    return Unsubscribe(camera_of_subscription_, cameras_, id);
}

// With the state cleared, the next poll that finds the window notifies its subscribers even if
// nothing changed.
void SourceGatherer::forget_window_state(int64_t window) {
    std::unique_lock lock(maps_lock_);
    if (auto entry = windows_.find(window); entry != windows_.end()) entry->second.last.reset();
}

void SourceGatherer::SchedulePoll(bool watching, bool& scheduled, void (SourceGatherer::*poll)()) {
    if (!watching) return;
    std::unique_lock lock(schedule_lock_);
    // Three quick subscriptions post three scheduling tasks, but the first sets the flag and the
    // other two return here, so one poll is queued.
    if (scheduled) return;
    scheduled = true;
    Post(poll, kPollIntervalUs);
}

void SourceGatherer::ScheduleWindowPoll() {
    bool watching = false;
    {
        std::shared_lock lock(maps_lock_);
        watching = !windows_.empty();
    }
    SchedulePoll(watching, window_poll_scheduled_, &SourceGatherer::PollWindows);
}

void SourceGatherer::ScheduleCameraPoll() {
    bool watching = false;
    {
        std::shared_lock lock(maps_lock_);
        watching = !cameras_.empty();
    }
    SchedulePoll(watching, camera_poll_scheduled_, &SourceGatherer::PollCameras);
}

void SourceGatherer::PollWindows() {
    const std::vector<SourceWithProxy> listed = list_window_sources(platform_);
    struct Notification {
        std::optional<SourceWithProxy> state;
        std::vector<Subscriber<WindowCallback>> subscribers;
    };
    std::vector<Notification> notifications;
    {
        std::unique_lock lock(maps_lock_);
        for (auto entry = windows_.begin(); entry != windows_.end();) {
            const int64_t window = entry->first;
            auto now = std::find_if(listed.begin(), listed.end(),
                                    [window](const SourceWithProxy& s) { return static_cast<int64_t>(s.source.id) == window; });
            WindowEntry& e = entry->second;
            // A window missing from the list ends its subscriptions: the subscribers, copied
            // before the entry is erased, get one last call with an empty state.
            if (now == listed.end()) {
                notifications.push_back({std::nullopt, e.subscribers});
                for (const auto& s : e.subscribers) window_of_subscription_.erase(s.id);
                entry = windows_.erase(entry);
                continue;
            }
            // The state is stored only when it is reported, so a new title alone is neither stored
            // nor reported.
            if (!e.last || ChangedState(*e.last, *now)) {
                e.last = *now;
                notifications.push_back({*now, e.subscribers});
            }
            ++entry;
        }
    }
    // Called on copies without a lock, so a callback may subscribe or unsubscribe; a removal made
    // after the copying does not stop a call.
    for (const auto& n : notifications)
        for (const auto& s : n.subscribers) s.callback(n.state);
    {
        std::unique_lock lock(schedule_lock_);
        // Cleared before scheduling again: with the flag still set, SchedulePoll would return
        // early and polling would stop.
        window_poll_scheduled_ = false;
    }
    ScheduleWindowPoll();
}

void SourceGatherer::PollCameras() {
    // No device list counts as no cameras.
    std::vector<std::string> present;
    CameraList listed = list_cameras(platform_);
    if (auto* cameras = std::get_if<std::vector<SourceInfoCamera>>(&listed))
        for (auto& camera : *cameras) present.push_back(std::move(camera.uniqueName));
    std::vector<std::vector<Subscriber<CameraCallback>>> gone;
    {
        std::unique_lock lock(maps_lock_);
        for (auto entry = cameras_.begin(); entry != cameras_.end();) {
            // A camera has no state to compare: nothing is said while it is listed, and its
            // absence is reported once.
            if (std::find(present.begin(), present.end(), entry->first) != present.end()) {
                ++entry;
                continue;
            }
            gone.push_back(entry->second.subscribers);
            for (const auto& s : entry->second.subscribers) camera_of_subscription_.erase(s.id);
            entry = cameras_.erase(entry);
        }
    }
    for (const auto& subscribers : gone)
        for (const auto& s : subscribers) s.callback();
    {
        std::unique_lock lock(schedule_lock_);
        camera_poll_scheduled_ = false;
    }
    ScheduleCameraPoll();
}

}  // namespace com::velmora::video
