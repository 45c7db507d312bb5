// The process-wide catalogue of the video coders the client may use, per codec and direction: the built-in
// software coders, OpenH264 while it is enabled, and the FFmpeg hardware coders a start-up probe finds on a
// thread of its own. It keeps the user's settings document ("ffmpeg_user_data": hardware switch, preferred
// coder, option values), answers the factories which coder to use, and publishes the capability document the
// page shows.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/codec/coder_info.h"

struct AVBufferRef;
struct AVCodec;

namespace com::velmora::video::codec {

// The layer's ids of the four video codecs, FFmpeg 8's numbers; the libavcodec 59 this build runs with numbers AV1
// 226, so the probe translates FFmpeg's ids into these.
constexpr int kCodecIdH264 = 27;
constexpr int kCodecIdVp8 = 139;
constexpr int kCodecIdVp9 = 167;
constexpr int kCodecIdAv1 = 225;

// FFmpeg's hardware configuration methods the probe can use.
constexpr int kHwConfigMethodDeviceCtx = 1;
constexpr int kHwConfigMethodFramesCtx = 2;

// One hardware configuration of an FFmpeg codec as the probe sees it.
struct ProbeHwConfig {
    int device_type = 0;
    int methods = 0;
    int pixel_format = -1;
    const AVCodecHWConfig* config = nullptr;  // FFmpeg's, not owned; handed on to the coder found
};

// One FFmpeg H.264 or AV1 encoder or decoder as the probe sees it.
struct ProbeCodec {
    const AVCodec* codec = nullptr;  // null for made-up codecs of tests
    std::string name;
    int codec_id = 0;
    bool is_encoder = false;
    std::vector<ProbeHwConfig> configs;
};

// Where the probe gets its facts: FFmpeg's device types, opening a device, the H.264 and AV1 codecs with their
// hardware configurations, and the test of one configuration (1920x1080), which gives the coder's description
// when it passes. Each has FFmpeg's real walk as default (`default_hw_probe_source`).
struct HwProbeSource {
    std::function<std::vector<int>()> device_types;
    std::function<AVBufferRef*(int device_type)> create_device;  // a new reference, or null
    std::function<std::vector<ProbeCodec>()> codecs;
    std::function<std::shared_ptr<CoderInfo>(const ProbeCodec&, AVBufferRef* device, const ProbeHwConfig&,
                                             int width, int height)>
        test_config;
};
HwProbeSource default_hw_probe_source();

// The probe's order of one codec's configurations: frames-context ones first; then an encoder favours yuv420p
// over nv12, a decoder nv12 over yuv420p.
int hardware_config_score(const ProbeHwConfig& config, bool is_encoder);

class FFmpegCodecManager : public std::enable_shared_from_this<FFmpegCodecManager> {
public:
    using CodersChangedCallback = std::function<void(nlohmann::json)>;

    explicit FFmpegCodecManager(HwProbeSource probe = default_hw_probe_source());
    // Joins a probe that is still running, unless the probe itself dropped the last reference.
    ~FFmpegCodecManager();
    FFmpegCodecManager(const FFmpegCodecManager&) = delete;
    FFmpegCodecManager& operator=(const FFmpegCodecManager&) = delete;

    // The first call registers the software coders, keeps `settings` and starts the probe thread (a failure
    // to start it leaves as an exception); later calls only log the version line again. Needs a shared owner.
    void Init(nlohmann::json settings);
    // Blocks until the probe thread has ended; at once when none was started or it was already joined.
    void WaitForProbe();
    void SetUserSettings(nlohmann::json settings);
    void SetOpenH264Enabled(bool enabled);
    // An empty callable clears it. It is called after each change, outside the manager's lock.
    void SetCodersChangedCallback(CodersChangedCallback callback);

    // The coder chosen for `codec_id` in that direction: nothing while no probe has finished or the codec has
    // no entry, a null description when none qualifies, else the chosen one. Any thread.
    std::optional<std::shared_ptr<CoderInfo>> GetCoder(int codec_id, bool is_encoder) const;

    // {"encoders": ..., "decoders": ...}: per codec name its coders, its id and the coder chosen now.
    nlohmann::json codec_capabilities_json() const;

private:
    using CoderMap = std::unordered_map<std::string, std::shared_ptr<CoderInfo>>;
    using CodecMap = std::unordered_map<int, CoderMap>;

    // Installs the FFmpeg log callback and logs the library version: the first Init has the probe thread do
    // it (the calls open the libraries), a later one does it at once.
    void AnnounceFFmpeg();
    void ProbeThread();
    void RegisterSoftwareCoder(int codec_id);
    void ApplyUserSettings(bool is_encoder);
    nlohmann::json CodersJson(bool is_encoder) const;
    std::shared_ptr<CoderInfo> ChooseLocked(int codec_id, bool is_encoder, const CoderMap& coders) const;
    bool SupportHwLocked() const;
    void ReportChange();

    const HwProbeSource probe_;
    mutable std::shared_mutex lock_;
    int state_ = 0;  // 0 not started, 1 probing, 2 ready
    CodecMap encoders_;
    CodecMap decoders_;
    nlohmann::json user_settings_ = nlohmann::json::object();
    CodersChangedCallback coders_changed_callback_;

    std::mutex thread_lock_;  // guards probe_thread_
    std::thread probe_thread_;
};

// The process-wide codec manager, made on the first call; later calls return the same object.
std::shared_ptr<FFmpegCodecManager> get_codec_manager();

// FFmpeg's log output into the client log: messages up to info, one trailing newline cut, 1023 bytes at most.
void ffmpeg_log_callback(void* context, int level, const char* format, va_list arguments);

}  // namespace com::velmora::video::codec
