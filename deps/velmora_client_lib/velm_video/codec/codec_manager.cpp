#include "velmora_client_lib/velm_video/codec/codec_manager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_registry.h"
#include "velmora_client_lib/velm_video/codec/hw_codec_test.h"
#include "velmora_client_lib/velm_video/codec/hw_device.h"
#include "velmora_client_lib/velm_video/codec/option_documents.h"

namespace com::velmora::video::codec {

namespace {

void debug(const std::string& text) { logging::logMessage(text, logging::LogLevel_DEBUG, "", 0); }

const char* direction_key(bool is_encoder) { return is_encoder ? "encoders" : "decoders"; }

// The layer numbers the codecs as FFmpeg 8 does; the libavcodec we run with may number AV1 apart, so the
// names come from our own table and the probe translates FFmpeg's ids.
std::string codec_name(int codec_id)
{
    switch (codec_id) {
    case kCodecIdH264:
        return "h264";
    case kCodecIdVp8:
        return "vp8";
    case kCodecIdVp9:
        return "vp9";
    case kCodecIdAv1:
        return "av1";
    default:
        return avcodec_get_name(static_cast<AVCodecID>(codec_id));
    }
}

std::optional<int> layer_codec_id(AVCodecID id)
{
    if (id == AV_CODEC_ID_H264) return kCodecIdH264;
    if (id == AV_CODEC_ID_AV1) return kCodecIdAv1;
    return std::nullopt;
}

std::vector<int> ffmpeg_device_types()
{
    std::vector<int> types;
    for (auto type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
         type = av_hwdevice_iterate_types(type))
        types.push_back(type);
    return types;
}

std::vector<ProbeCodec> ffmpeg_hw_codecs()
{
    std::vector<ProbeCodec> codecs;
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        const bool is_encoder = av_codec_is_encoder(codec) != 0;
        if (!is_encoder && !av_codec_is_decoder(codec)) continue;
        const auto codec_id = layer_codec_id(codec->id);
        if (!codec_id) continue;
        ProbeCodec probe{codec, codec->name, *codec_id, is_encoder, {}};
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (!config) break;
            probe.configs.push_back({config->device_type, config->methods, config->pix_fmt, config});
        }
        codecs.push_back(std::move(probe));
    }
    return codecs;
}

std::shared_ptr<CoderInfo> run_test(const ProbeCodec& codec, AVBufferRef* device, const ProbeHwConfig& config,
                                    int width, int height)
{
    return test_hw_config(codec.codec, device, config.config, width, height);
}

std::string config_text(const ProbeCodec& codec, const ProbeHwConfig& config)
{
    const char* type = av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(config.device_type));
    const char* format =
        config.pixel_format == -1 ? nullptr : av_get_pix_fmt_name(static_cast<AVPixelFormat>(config.pixel_format));
    return std::string(codec.is_encoder ? "en" : "de") + "coder " + codec.name + " with device type " +
           (type ? type : "unknown") + " and hw pixel format " + (format ? format : "NONE");
}

// `value[key]` when `value` is an object holding it, else null.
const nlohmann::json* member(const nlohmann::json& value, const char* key)
{
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

}  // namespace

HwProbeSource default_hw_probe_source()
{
    return {ffmpeg_device_types, create_hw_device, ffmpeg_hw_codecs, run_test};
}

int hardware_config_score(const ProbeHwConfig& config, bool is_encoder)
{
    int score = (config.methods & kHwConfigMethodFramesCtx) ? 10 : 0;
    if (config.pixel_format == AV_PIX_FMT_YUV420P) score += is_encoder ? 2 : 1;
    if (config.pixel_format == AV_PIX_FMT_NV12) score += is_encoder ? 1 : 2;
    return score;
}

FFmpegCodecManager::FFmpegCodecManager(HwProbeSource probe) : probe_(std::move(probe)) {}

FFmpegCodecManager::~FFmpegCodecManager()
{
    std::lock_guard guard(thread_lock_);
    if (!probe_thread_.joinable()) return;
    if (probe_thread_.get_id() == std::this_thread::get_id())
        probe_thread_.detach();  // the probe held the last reference and is ending
    else
        probe_thread_.join();
}

void FFmpegCodecManager::Init(nlohmann::json settings)
{
    {
        std::unique_lock write(lock_);
        if (state_ != 0) {
            write.unlock();
            AnnounceFFmpeg();
            return;
        }
        state_ = 1;
        RegisterSoftwareCoder(kCodecIdVp8);
        RegisterSoftwareCoder(kCodecIdVp9);
        RegisterSoftwareCoder(kCodecIdAv1);
        user_settings_ = std::move(settings);
    }
    std::lock_guard guard(thread_lock_);
    probe_thread_ = std::thread([self = shared_from_this()]() mutable {
        self->ProbeThread();
        self.reset();
    });
}

void FFmpegCodecManager::AnnounceFFmpeg()
{
    av_log_set_callback(ffmpeg_log_callback);
    // Null when libavcodec could not be loaded: the manager then finds no FFmpeg coders.
    const char* license = avcodec_license();
    debug("AVCodec Version: " + std::to_string(avcodec_version()) + " license: " + (license ? license : "none"));
}

void FFmpegCodecManager::WaitForProbe()
{
    std::lock_guard guard(thread_lock_);
    if (probe_thread_.joinable()) probe_thread_.join();
}

void FFmpegCodecManager::RegisterSoftwareCoder(int codec_id)
{
    auto info = make_software_coder_info();
    encoders_[codec_id][info->name] = info;
    decoders_[codec_id][info->name] = info;
}

void FFmpegCodecManager::ProbeThread()
{
    // The first FFmpeg calls open its libraries, which takes a while: here, not on the thread that starts the
    // program. Nothing runs an FFmpeg coder before the probe has begun.
    AnnounceFFmpeg();
    const auto start = std::chrono::steady_clock::now();
    std::map<int, AVBufferRef*> devices;
    for (const int type : probe_.device_types()) {
        if (devices.count(type)) continue;
        if (AVBufferRef* device = probe_.create_device(type)) devices[type] = device;
    }
    for (const auto& codec : probe_.codecs()) {
        std::vector<ProbeHwConfig> kept;
        for (const auto& config : codec.configs)
            if (devices.count(config.device_type) &&
                (config.methods & (kHwConfigMethodDeviceCtx | kHwConfigMethodFramesCtx)))
                kept.push_back(config);
        if (kept.empty()) {
            debug("Codec " + codec.name + " does not support any hardware configurations, skipping");
            continue;
        }
        std::stable_sort(kept.begin(), kept.end(), [&](const ProbeHwConfig& a, const ProbeHwConfig& b) {
            return hardware_config_score(a, codec.is_encoder) > hardware_config_score(b, codec.is_encoder);
        });
        for (const auto& config : kept) {
            const std::string text = config_text(codec, config);
            debug("Testing " + text);
            auto info = probe_.test_config(codec, devices[config.device_type], config, 1920, 1080);
            if (!info) continue;
            debug(">> Found " + text);
            std::unique_lock write(lock_);
            (codec.is_encoder ? encoders_ : decoders_)[codec.codec_id][info->name] = info;
            break;
        }
    }
    {
        std::unique_lock write(lock_);
        ApplyUserSettings(true);
        ApplyUserSettings(false);
        state_ = 2;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    debug("FFmpegCodecManager initialized in " + std::to_string(elapsed.count()) + "ms");
    ReportChange();
    for (auto& [type, device] : devices) av_buffer_unref(&device);
}

void FFmpegCodecManager::ApplyUserSettings(bool is_encoder)
{
    const nlohmann::json* direction = member(user_settings_, direction_key(is_encoder));
    for (auto& [id, coders] : is_encoder ? encoders_ : decoders_) {
        const nlohmann::json* codec = direction ? member(*direction, codec_name(id).c_str()) : nullptr;
        const nlohmann::json* coder_values = codec ? member(*codec, "coders") : nullptr;
        for (auto& [name, info] : coders) {
            nlohmann::json visible = info->visible_options;
            nlohmann::json merged = info->merged_options;
            for (auto* document : {&visible, &merged}) {
                if (!document->is_object()) continue;
                for (auto& [option, entry] : document->items())
                    if (entry.is_object() && entry.contains("defaultValue")) entry["value"] = entry["defaultValue"];
            }
            if (const nlohmann::json* values = coder_values ? member(*coder_values, name.c_str()) : nullptr) {
                update_option_values(merged, *values, info->hidden_option_names, false);
                update_option_values(visible, *values, info->hidden_option_names, false);
            }
            if (visible == info->visible_options && merged == info->merged_options) continue;
            // A description once handed out is never written again (coders copy its options without this
            // lock): the new values go into a new description in its place.
            auto fresh = std::make_shared<CoderInfo>(*info);
            fresh->visible_options = std::move(visible);
            fresh->merged_options = std::move(merged);
            info = std::move(fresh);
        }
    }
}

bool FFmpegCodecManager::SupportHwLocked() const
{
    const nlohmann::json* support = member(user_settings_, "supportHw");
    return !(support && support->is_boolean()) || support->get<bool>();
}

std::shared_ptr<CoderInfo> FFmpegCodecManager::ChooseLocked(int codec_id, bool is_encoder,
                                                            const CoderMap& coders) const
{
    const bool support_hw = SupportHwLocked();
    const auto order = get_default_coder_preference(codec_id, is_encoder);

    const nlohmann::json* direction = member(user_settings_, direction_key(is_encoder));
    const nlohmann::json* codec = direction ? member(*direction, codec_name(codec_id).c_str()) : nullptr;
    const nlohmann::json* preferred = codec ? member(*codec, "preferred") : nullptr;
    if (preferred && preferred->is_string() && !preferred->get<std::string>().empty()) {
        const auto found = coders.find(preferred->get<std::string>());
        if (found != coders.end() && (support_hw || !found->second->hw_config)) return found->second;
    }

    const auto rank_of = [&](const std::string& name) -> int {
        const int n = static_cast<int>(order.size());
        auto at = std::find(order.begin(), order.end(), name);
        if (at == order.end()) at = std::find(order.begin(), order.end(), "*");
        return at == order.end() ? 0 : n - static_cast<int>(at - order.begin());
    };
    std::shared_ptr<CoderInfo> choice;
    int choice_rank = 0;
    for (const auto& [name, info] : coders) {
        if (!support_hw && info->hw_config) continue;
        const int rank = rank_of(name);
        if (!choice || rank > choice_rank) {
            choice = info;
            choice_rank = rank;
        }
    }
    return choice;
}

std::optional<std::shared_ptr<CoderInfo>> FFmpegCodecManager::GetCoder(int codec_id, bool is_encoder) const
{
    {
        std::shared_lock read(lock_);
        if (state_ != 2) return std::nullopt;
    }
    std::shared_lock read(lock_);
    const auto& codecs = is_encoder ? encoders_ : decoders_;
    const auto codec = codecs.find(codec_id);
    if (codec == codecs.end()) return std::nullopt;
    return ChooseLocked(codec_id, is_encoder, codec->second);
}

nlohmann::json FFmpegCodecManager::CodersJson(bool is_encoder) const
{
    std::shared_lock read(lock_);
    const bool support_hw = SupportHwLocked();
    auto result = nlohmann::json::object();
    for (const auto& [id, coders] : is_encoder ? encoders_ : decoders_) {
        auto listed = nlohmann::json::object();
        for (const auto& [name, info] : coders) {
            if (!support_hw && info->hw_config) continue;
            listed[name] = {{"defaultOptions", info->visible_options},
                            {"longName", info->display_name},
                            {"name", info->name}};
        }
        std::string preferred;
        if (state_ == 2)
            if (const auto choice = ChooseLocked(id, is_encoder, coders)) preferred = choice->name;
        const std::string name = codec_name(id);
        result[name] = {{"coders", std::move(listed)}, {"id", name}, {"preferred", preferred}};
    }
    return result;
}

nlohmann::json FFmpegCodecManager::codec_capabilities_json() const
{
    return {{"encoders", CodersJson(true)}, {"decoders", CodersJson(false)}};
}

void FFmpegCodecManager::ReportChange()
{
    CodersChangedCallback callback;
    {
        std::shared_lock read(lock_);
        callback = coders_changed_callback_;
    }
    if (callback) callback(codec_capabilities_json());
}

void FFmpegCodecManager::SetUserSettings(nlohmann::json settings)
{
    {
        std::unique_lock write(lock_);
        user_settings_ = std::move(settings);
        ApplyUserSettings(true);
        ApplyUserSettings(false);
    }
    ReportChange();
}

void FFmpegCodecManager::SetOpenH264Enabled(bool enabled)
{
    {
        std::unique_lock write(lock_);
        if (enabled) {
            encoders_[kCodecIdH264].try_emplace(kOpenH264EncoderInfo->name, kOpenH264EncoderInfo);
            decoders_[kCodecIdH264].try_emplace(kOpenH264DecoderInfo->name, kOpenH264DecoderInfo);
        } else {
            if (const auto found = encoders_.find(kCodecIdH264); found != encoders_.end())
                found->second.erase(kOpenH264EncoderInfo->name);
            if (const auto found = decoders_.find(kCodecIdH264); found != decoders_.end())
                found->second.erase(kOpenH264DecoderInfo->name);
        }
    }
    ReportChange();
}

void FFmpegCodecManager::SetCodersChangedCallback(CodersChangedCallback callback)
{
    std::unique_lock write(lock_);
    coders_changed_callback_ = std::move(callback);
}

std::shared_ptr<FFmpegCodecManager> get_codec_manager()
{
    static const auto manager = std::make_shared<FFmpegCodecManager>();
    return manager;
}

void ffmpeg_log_callback(void*, int level, const char* format, va_list arguments)
{
    if (level >= AV_LOG_VERBOSE || !format) return;
    char text[1024];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0) return;
    std::string message(text);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    debug(message);
}

}  // namespace com::velmora::video::codec
