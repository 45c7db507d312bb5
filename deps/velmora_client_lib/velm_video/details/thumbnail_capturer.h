// The source picker's lists: while one subscriber is registered, cycles one after another (the interval apart)
// list cameras, screens and windows, capture one frame of every screen and window on a pool of capture threads,
// fit each into the thumbnail box, compress it as WebP and hand the three lists with their thumbnails over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velmora_client_lib/src/servercon_neighbours.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "webrtc/api/thread.h"

namespace com::velmora::video {

// The thumbnail size of a W×H frame for a box of `box_w`×`box_h` (16383 at most each side); the frame's own size
// when the box has no positive side and the frame is below 16384 both ways.
webrtc::DesktopSize thumbnail_size(int32_t width, int32_t height, int32_t box_w, int32_t box_h);

class ThumbnailCapturer : public I_Thumbnail_Capturer {
public:
    // Disabled, it lists sources but never captures them. `processors` 0 takes the machine's count.
    explicit ThumbnailCapturer(bool disabled, SourceDiscoveryPlatform platform = SourceDiscoveryPlatform::System(),
                               int processors = 0);
    ~ThumbnailCapturer() override;

    void set_options(const Thumbnail_Options& options) override;
    void set_whitelists(bool screensEnabled, std::vector<uint64_t> screens, bool windowsEnabled,
                        std::vector<uint64_t> windows) override;
    void subscribe(Sources_Callback callback) override;
    bool unsubscribe() override;

    // For tests: whether it can capture, and its slot counts (window slots, all slots).
    bool disabled() const;
    std::pair<size_t, size_t> slots() const { return {window_slots_, slots_.size()}; }

private:
    struct Slot;
    class SlotCallback;
    using Token = std::shared_ptr<bool>;

    void StartPool(int processors);
    void StopPool();
    void StartCycle();
    void Dispatch(size_t slot, int64_t capture_id);
    void Capture(size_t slot, int64_t capture_id, uint64_t cycle);
    void OnCaptureResult(size_t slot, webrtc::DesktopCapturer::Result result, std::unique_ptr<webrtc::DesktopFrame> frame);
    // A capture of `cycle` ended; one of an earlier cycle than the current counts for nothing.
    void FinishCapture(uint64_t cycle);
    // Hands cycle `cycle` to the subscriber when it is the current one, nothing of it is pending and it was not
    // handed over before.
    void FinishCycleIfDone(uint64_t cycle);

    SourceDiscoveryPlatform platform_;
    mutable std::mutex mutex_;
    Thumbnail_Options options_;
    bool screens_whitelisted_ = false, windows_whitelisted_ = false;
    std::vector<uint64_t> screen_whitelist_, window_whitelist_;
    std::optional<Sources_Callback> subscriber_;
    bool disabled_;
    Source_List<SourceInfoCamera> cameras_ = uint32_t{0};
    Source_List<SourceInfoScreenOrWindow> screens_ = uint32_t{0}, windows_ = uint32_t{0};
    int pending_ = 0;
    // Numbers the cycles: a capture carries the number of the cycle that dispatched it, so one still running when
    // a new cycle starts (the picker opened again) neither counts nor leaves its thumbnail in the new one.
    uint64_t cycle_ = 0;
    uint64_t handed_over_ = 0;  // the last cycle handed to the subscriber
    Token token_ = std::make_shared<bool>(false);
    std::mutex screens_mutex_, windows_mutex_;
    std::unordered_map<int64_t, SourceScreenshot> screen_shots_, window_shots_;
    std::vector<std::unique_ptr<Slot>> slots_;
    size_t window_slots_ = 0;
    // The thread that plans cycles when there are no slots (and slot 0's otherwise).
    std::unique_ptr<webrtc::Thread> spare_thread_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace com::velmora::video
