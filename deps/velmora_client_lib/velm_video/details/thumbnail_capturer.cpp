/*
 * Lists cameras, screens and windows in repeating cycles, adds WebP thumbnails of the allowed
 * screens and windows, and hands the lists to one subscriber. StartCycle takes the lists and posts
 * captures to a pool of threads; OnCaptureResult scales and encodes a grab, and the last capture
 * to finish delivers the cycle and plans the next. mutex_ guards lists, options and counters,
 * while a cycle number and a shared token keep late work of an earlier cycle out of the current
 * one. A capture counted at dispatch has to be counted off again, or its cycle is not delivered.
 */
#include "velmora_client_lib/velm_video/details/thumbnail_capturer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <webp/encode.h>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/common_crypt_functions.h"

namespace com::velmora::video {
namespace {

// The largest width or height that WebP can encode.
constexpr int32_t kMaxSide = 16383;
// Takes the place of all three lists when a second subscriber is turned away.
constexpr uint32_t kCurrentlyNotPossible = 1796;
// How long the capture threads may take to make their capturers before the pool counts as failed.
constexpr auto kPoolStartLimit = std::chrono::seconds(10);

// A failed listing travels on as the error's number in place of the vector, so users of the result
// must check which of the two they hold.
template <class Source>
Source_List<Source> ToSourceList(std::variant<std::error_code, std::vector<Source>> listed) {
    if (auto* list = std::get_if<std::vector<Source>>(&listed)) return std::move(*list);
    return static_cast<uint32_t>(std::get<std::error_code>(listed).value());
}

// Names the source to the capturer and keys the screenshot maps, whereas the whitelists go by
// sourceId. Storing and looking up a shot must both use this id, or the shot would not find its
// source.
int64_t CaptureId(const SourceInfoScreenOrWindow& s) { return s.proxyId ? *s.proxyId : s.sourceId; }

// A whitelist that is switched on but empty lets nothing through; one that is switched off lets
// everything through.
bool Allowed(bool whitelisted, const std::vector<uint64_t>& list, int64_t id) {
    return !whitelisted || std::find(list.begin(), list.end(), static_cast<uint64_t>(id)) != list.end();
}

}  // namespace

// Fits the height first, then the width, keeping the aspect and rounding the other side up.
// 1920x1080 in a 300x200 box first becomes 356x200; 356 is too wide, so the result is 300x169
// (168.75 rounded up). The size comes back unchanged when neither box side is positive and the
// picture is within WebP's limit, or when the height is not positive, which also keeps the
// division below from dividing by zero.
webrtc::DesktopSize thumbnail_size(int32_t width, int32_t height, int32_t box_w, int32_t box_h) {
    if (!(box_w > 0 || box_h > 0 || width > kMaxSide || height > kMaxSide) || height <= 0) return {width, height};
    box_w = std::min(box_w, kMaxSide);
    box_h = std::min(box_h, kMaxSide);
    const double aspect = static_cast<double>(width) / height;
    int32_t w = width, h = height;
    if (height > box_h) {
        w = static_cast<int32_t>(std::ceil(box_h * aspect));
        h = box_h;
    }
    if (w > box_w) return {box_w, static_cast<int32_t>(std::ceil(box_w / aspect))};
    return {w, h};
}

// One capture thread with its capturer. The capturer was given a bare pointer to callback, so the
// two are kept together. source and cycle are set before a capture starts, so that its result can
// be matched to what was asked for.
struct ThumbnailCapturer::Slot {
    std::unique_ptr<webrtc::Thread> thread;
    std::unique_ptr<webrtc::DesktopCapturer> capturer;
    std::unique_ptr<webrtc::DesktopCapturer::Callback> callback;
    std::optional<int64_t> source;
    uint64_t cycle = 0;  // of the capture the slot runs
};

// Adds the slot number to a result, since the capturer itself does not say which slot it belongs
// to.
class ThumbnailCapturer::SlotCallback : public webrtc::DesktopCapturer::Callback {
public:
    SlotCallback(ThumbnailCapturer* owner, size_t slot) : owner_(owner), slot_(slot) {}
    void OnCaptureResult(webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame) override {
        owner_->OnCaptureResult(slot_, result, std::move(frame));
    }

private:
    ThumbnailCapturer* owner_;
    size_t slot_;
};

ThumbnailCapturer::ThumbnailCapturer(bool disabled, SourceDiscoveryPlatform platform, int processors)
    : platform_(std::move(platform)), disabled_(disabled) {
    StartPool(processors);
}

ThumbnailCapturer::~ThumbnailCapturer() {
    // Threads first: no task runs on what follows once they are joined.
    StopPool();
    if (spare_thread_) spare_thread_->Stop();
}

bool ThumbnailCapturer::disabled() const {
    std::lock_guard lock(mutex_);
    return disabled_;
}

void ThumbnailCapturer::StartPool(int processors) {
    const auto start_spare = [this] {
        spare_thread_ = webrtc::Thread::Create();
        spare_thread_->Start();
    };
    // Under Wayland there are no capture slots: the lists go out without thumbnails, and the spare
    // thread just times the cycles.
    if (platform_.under_wayland()) {
        start_spare();
        return;
    }
    // A positive argument overrides the processor count. At least two slots are made, so that
    // windows and screens can have one each.
    const long online = processors > 0 ? processors : sysconf(_SC_NPROCESSORS_ONLN);
    const size_t n = static_cast<size_t>(std::max(2L, online));
    ScreenOrWindowList windows = list_windows(platform_);
    const auto* listed = std::get_if<std::vector<SourceInfoScreenOrWindow>>(&windows);
    if (!listed) {
        logging::logMessage("Failed to list windows: thumbnails are off", logging::LogLevel_WARNING, "", 0);
        disabled_ = true;
        return;
    }
    // Windows get one slot each up to 90 percent of the pool, and at least one. With 8 slots, 20
    // windows get 7 and 3 windows get 3. As n is 2 or more, a slot is left for screens, which
    // StartCycle relies on when it divides by their number.
    window_slots_ = static_cast<size_t>(std::max(1.0, std::min<double>(listed->size(), n * 0.9)));
    std::mutex startup_mutex;
    std::condition_variable started;
    size_t left = n;
    for (size_t i = 0; i < n; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->thread = webrtc::Thread::Create();
        slot->thread->Start();
        slots_.push_back(std::move(slot));
    }
    // Tasks are posted after slots_ is complete, because they index it from other threads while
    // push_back could still move its contents.
    for (size_t i = 0; i < n; ++i) {
        slots_[i]->thread->PostTask([this, i, &startup_mutex, &started, &left] {
            auto callback = std::make_unique<SlotCallback>(this, i);
            std::unique_ptr<webrtc::DesktopCapturer> capturer =
                i < window_slots_ ? platform_.window_capturer() : platform_.screen_capturer();
            // The capturer is made and started on the thread that will use it. A null one leaves
            // the slot empty, which fails the whole pool below.
            if (capturer) capturer->Start(callback.get());
            std::lock_guard lock(startup_mutex);
            if (capturer) {
                slots_[i]->capturer = std::move(capturer);
                slots_[i]->callback = std::move(callback);
            }
            --left;
            // Notified with the mutex held, so StartPool cannot wake and leave, taking the
            // condition variable with it, while the call still uses it.
            started.notify_all();
        });
    }
    std::unique_lock lock(startup_mutex);
    // One missing capturer or a timeout is enough to give up the pool; it does not run with part
    // of its slots.
    const bool ready = started.wait_for(lock, kPoolStartLimit, [&] { return left == 0; }) &&
                       std::all_of(slots_.begin(), slots_.end(), [](const auto& s) { return s->capturer != nullptr; });
    // Start-up tasks need this mutex, so joining their threads in StopPool while holding it could
    // block for good.
    lock.unlock();
    if (ready) return;
    // The start-up tasks still queued reference this frame's counter: the threads stop (dropping them) first.
    disabled_ = true;
    StopPool();
    window_slots_ = 0;
    start_spare();
}

// Threads are stopped before the slots go, because a running task may still reach its slot through
// slots_.
void ThumbnailCapturer::StopPool() {
    for (auto& slot : slots_) slot->thread->Stop();
    slots_.clear();
}

// Sides are limited to -1 up to 16383 and quality to 0 up to 100. A capture copies the options
// when its result arrives, so a change can take effect within a running cycle.
void ThumbnailCapturer::set_options(const Thumbnail_Options& options) {
    std::lock_guard lock(mutex_);
    options_ = options;
    options_.maxWidth = std::clamp(options.maxWidth, -1, kMaxSide);
    options_.maxHeight = std::clamp(options.maxHeight, -1, kMaxSide);
    options_.quality = std::clamp(options.quality, 0.0f, 100.0f);
}

// Takes effect with the next cycle, since the lists are read while captures are dispatched.
void ThumbnailCapturer::set_whitelists(bool screensEnabled, std::vector<uint64_t> screens, bool windowsEnabled,
                                       std::vector<uint64_t> windows) {
    std::lock_guard lock(mutex_);
    screens_whitelisted_ = screensEnabled;
    screen_whitelist_ = std::move(screens);
    windows_whitelisted_ = windowsEnabled;
    window_whitelist_ = std::move(windows);
}

void ThumbnailCapturer::subscribe(Sources_Callback callback) {
    {
        std::lock_guard lock(mutex_);
        // There is room for one subscriber. A second is told so at once, with mutex_ held, and the
        // first stays in place.
        if (subscriber_) {
            callback(kCurrentlyNotPossible, kCurrentlyNotPossible, kCurrentlyNotPossible);
            return;
        }
        subscriber_ = std::move(callback);
    }
    StartCycle();
}

// Returns whether there was a subscriber. Captures already running still finish, but their cycle
// is not delivered and plans no successor.
bool ThumbnailCapturer::unsubscribe() {
    std::lock_guard lock(mutex_);
    const bool had = subscriber_.has_value();
    subscriber_.reset();
    return had;
}

void ThumbnailCapturer::StartCycle() {
    uint64_t cycle = 0;
    {
        std::lock_guard lock(mutex_);
        if (!subscriber_) return;
        // A token that is still true belongs to a cycle or a planned start that this one replaces.
        // Setting it to false and making a new one turns the tasks still holding the old token
        // into no-ops.
        if (*token_) {
            *token_ = false;
            token_ = std::make_shared<bool>(true);
        }
        cameras_ = ToSourceList(list_cameras(platform_));
        screens_ = ToSourceList(list_screens(platform_));
        windows_ = ToSourceList(list_windows(platform_));
        pending_ = 0;
        // The new number makes results of earlier cycles recognisable even when their capture was
        // already running.
        cycle = ++cycle_;
        *token_ = true;
        // When nothing is dispatched, pending_ stays 0 and the call at the end hands the lists
        // over straight away. The same holds for lists that are error numbers.
        if (!disabled_ && !slots_.empty()) {
            const size_t screen_slots = slots_.size() - window_slots_;
            if (auto* screens = std::get_if<std::vector<SourceInfoScreenOrWindow>>(&screens_)) {
                size_t k = 0;
                for (const auto& s : *screens) {
                    if (!Allowed(screens_whitelisted_, screen_whitelist_, s.sourceId)) continue;
                    // Screens share the slots after the window slots in turn. With 7 window slots
                    // out of 8, screens all go to slot 7.
                    Dispatch(window_slots_ + k++ % screen_slots, CaptureId(s));
                }
            }
            if (auto* windows = std::get_if<std::vector<SourceInfoScreenOrWindow>>(&windows_)) {
                size_t k = 0;
                for (const auto& w : *windows) {
                    if (!Allowed(windows_whitelisted_, window_whitelist_, w.sourceId)) continue;
                    // Windows go round the first window_slots_ slots: with 7 of them, the eighth
                    // window is queued behind the first on slot 0.
                    Dispatch(k++ % window_slots_, CaptureId(w));
                }
            }
        }
    }
    // Called after the lock is released, as it takes mutex_ itself. Because dispatch held the
    // mutex throughout, pending_ could not fall to 0 before the last capture was counted.
    FinishCycleIfDone(cycle);
}

// Called with the capturer's mutex held.
void ThumbnailCapturer::Dispatch(size_t slot, int64_t capture_id) {
    ++pending_;
    std::weak_ptr<bool> token = token_;
    slots_[slot]->thread->PostTask([this, slot, capture_id, token, cycle = cycle_] {
        // A task whose token is gone or false leaves without counting itself off; its cycle is
        // over and pending_ no longer includes it.
        const auto current = token.lock();
        if (!current || !*current) return;
        Capture(slot, capture_id, cycle);
    });
}

// Runs on the slot's own thread. Either the callback or the failure path below counts the capture
// off, not both.
void ThumbnailCapturer::Capture(size_t slot, int64_t capture_id, uint64_t cycle) {
    Slot& s = *slots_[slot];
    s.cycle = cycle;
    if (s.capturer->SelectSource(static_cast<webrtc::DesktopCapturer::SourceId>(capture_id))) {
        s.source = capture_id;
        s.capturer->CaptureFrame();   // reports through the slot's callback
        return;
    }
    // A source that cannot be selected, such as a window closed since the listing, ends here
    // without a thumbnail.
    s.source.reset();
    FinishCapture(cycle);
}

void ThumbnailCapturer::OnCaptureResult(size_t slot, webrtc::DesktopCapturer::Result result,
                                        std::unique_ptr<webrtc::DesktopFrame> frame) {
    if (disabled()) return;
    // Window slots come first in the pool, so the index alone tells windows from screens.
    const bool window = slot < window_slots_;
    const uint64_t cycle = slots_[slot]->cycle;
    if (result != webrtc::DesktopCapturer::Result::SUCCESS || !frame || frame->size().is_empty() ||
        !slots_[slot]->source) {
        logging::logMessage("Failed to capture frame of type " + std::to_string(window ? 3 : 2) + " with id " +
                                std::to_string(slot) + " (total: " + std::to_string(slots_.size()) +
                                "total_window_capture_threads: " + std::to_string(window_slots_) + ")",
                            logging::LogLevel_WARNING, "", 0);
        // The source goes without a thumbnail, but the capture still has to be counted off, as on
        // the other failure paths below.
        FinishCapture(cycle);
        return;
    }
    Thumbnail_Options options;
    {
        // Works on a copy, so the slow scaling and encoding run without the lock.
        std::lock_guard lock(mutex_);
        options = options_;
    }
    const int32_t width = frame->size().width(), height = frame->size().height();
    WebPPicture picture;
    WebPConfig config;
    if (!WebPPictureInit(&picture) || !WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, options.quality)) {
        FinishCapture(cycle);
        return;
    }
    picture.width = width;
    picture.height = height;
    picture.use_argb = 1;
    // Imported opaque: the grab leaves X's padding byte where alpha would be, and a thumbnail has no use for
    // a window's own transparency (the rescale would darken what is transparent).
    if (!WebPPictureImportBGRX(&picture, frame->data(), frame->stride())) {
        WebPPictureFree(&picture);
        FinishCapture(cycle);
        return;
    }
    // The import copied the pixels, so the full-size grab can go before the rescale and encode
    // need memory of their own.
    frame.reset();
    if (options.maxWidth > 0 || options.maxHeight > 0 || width > kMaxSide || height > kMaxSide) {
        const webrtc::DesktopSize target = thumbnail_size(width, height, options.maxWidth, options.maxHeight);
        // A target that is no size (a side of 0 or -1 from the options) leaves the picture as it is.
        if (target.width() > 0 && target.height() > 0) WebPPictureRescale(&picture, target.width(), target.height());
    }
    // These settings override the preset. Method 0 is WebP's fastest and least thorough.
    config.lossless = options.lossless ? 1 : 0;
    config.quality = options.quality;
    config.method = 0;
    config.alpha_compression = 0;
    config.alpha_filtering = 0;
    config.thread_level = 1;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture)) {
        logging::logMessage("failed to compress image with webp: " + std::to_string(picture.error_code),
                            logging::LogLevel_WARNING, "", 0);
        WebPMemoryWriterClear(&writer);
        WebPPictureFree(&picture);
        FinishCapture(cycle);
        return;
    }
    // Carries the thumbnail's size first, then the grab's: 300, 169, 1920, 1080 for the example at
    // thumbnail_size. The text is built before the writer's memory is released.
    SourceScreenshot shot{base64_encode(writer.mem, writer.size), picture.width, picture.height, width, height};
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    {
        // Both mutexes are taken in one step, which avoids a deadlock with FinishCycleIfDone, and
        // are released before FinishCapture locks mutex_ again.
        std::scoped_lock lock(mutex_, window ? windows_mutex_ : screens_mutex_);
        // The first thumbnail of a capture id stays; one of an earlier cycle has no place in this one.
        if (cycle == cycle_) (window ? window_shots_ : screen_shots_).try_emplace(*slots_[slot]->source, std::move(shot));
    }
    FinishCapture(cycle);
}

void ThumbnailCapturer::FinishCapture(uint64_t cycle) {
    {
        std::lock_guard lock(mutex_);
        // A late result must not lower the count of the cycle that has replaced its own.
        if (cycle != cycle_) return;
        --pending_;
    }
    FinishCycleIfDone(cycle);
}

void ThumbnailCapturer::FinishCycleIfDone(uint64_t cycle) {
    // The shot maps have their own mutexes, so the three are held together while shots are joined
    // to the lists.
    std::scoped_lock lock(mutex_, screens_mutex_, windows_mutex_);
    // Two captures ending together both find nothing pending: the first hands the cycle over, the second finds
    // it handed over already.
    if (cycle != cycle_ || pending_ != 0 || handed_over_ == cycle) return;
    handed_over_ = cycle;
    const auto with_shots = [](Source_List<SourceInfoScreenOrWindow>& list,
                               std::unordered_map<int64_t, SourceScreenshot>& shots) {
        if (auto* sources = std::get_if<std::vector<SourceInfoScreenOrWindow>>(&list))
            for (auto& s : *sources)
                if (auto shot = shots.find(CaptureId(s)); shot != shots.end()) s.screenshot = std::move(shot->second);
    };
    with_shots(screens_, screen_shots_);
    with_shots(windows_, window_shots_);
    // Runs with the three mutexes held, so the lists cannot change meanwhile; a slow callback
    // holds up captures that want to store a shot or count themselves off.
    if (subscriber_) (*subscriber_)(cameras_, screens_, windows_);
    screen_shots_.clear();
    window_shots_.clear();
    // The number alternative replaces the vectors, which frees the sources and their images until
    // the next cycle.
    cameras_ = uint32_t{0};
    screens_ = uint32_t{0};
    windows_ = uint32_t{0};
    // The first capture thread doubles as the timer; the spare one stands in when there are no
    // slots. With neither, no further cycle is planned.
    webrtc::Thread* planner = !slots_.empty() ? slots_[0]->thread.get() : spare_thread_.get();
    if (!subscriber_ || !planner) {
        *token_ = false;
        return;
    }
    // A negative interval starts the next cycle as soon as this one ends.
    const int64_t interval_ms = std::max(0, options_.intervalMs);
    // The delayed task holds the token weakly: if subscribe has started another cycle meanwhile,
    // this start does nothing and two chains of cycles do not run side by side.
    std::weak_ptr<bool> token = token_;
    planner->PostDelayedTask(
        [this, token] {
            {
                std::lock_guard lock(mutex_);
                const auto current = token.lock();
                if (!current || !*current) return;
                *current = false;
            }
            // The lock is released by now, as StartCycle takes mutex_ itself. The interval
            // therefore runs from the end of one cycle to the start of the next.
            StartCycle();
        },
        webrtc::TimeDelta::Millis(interval_ms));
}

}  // namespace com::velmora::video
