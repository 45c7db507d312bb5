// The fixed table of how each coder of the four video codecs is created, which of its FFmpeg options are
// hidden or added, the default coder preferences the codec manager ranks by, and the built-in "software"
// description. Built during static initialisation, read without locks afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"
#include "webrtc/codecs/builtin_coders.h"

namespace com::velmora::video::codec {

// One direction (encoder or decoder) of a registry entry.
template <typename FactoryFunction>
struct SingleCoderFactoryInfo {
    FactoryFunction factory;  // may be empty: the codec's plain FFmpeg class serves the coder
    std::function<std::vector<std::string>()> hidden_option_names;
    std::function<nlohmann::json()> extra_options;
};

using H264EncoderFactoryFunction = std::function<std::unique_ptr<webrtc::VideoEncoder>(
    std::shared_ptr<CoderInfo>, const webrtc::Environment&, const webrtc::H264EncoderSettings&)>;
using Av1EncoderFactoryFunction =
    std::function<std::unique_ptr<webrtc::VideoEncoder>(std::shared_ptr<CoderInfo>, const webrtc::Environment&)>;
using Vp9EncoderFactoryFunction = std::function<std::unique_ptr<webrtc::VideoEncoder>(
    std::shared_ptr<CoderInfo>, const webrtc::Environment&, const webrtc::Vp9EncoderSettings&)>;
using Vp8EncoderFactoryFunction = std::function<std::unique_ptr<webrtc::VideoEncoder>(
    std::shared_ptr<CoderInfo>, const webrtc::Environment&, const webrtc::Vp8EncoderSettings&)>;
using DecoderFactoryFunction = std::function<std::unique_ptr<webrtc::VideoDecoder>(std::shared_ptr<CoderInfo>)>;

template <typename EncoderFactoryFunction>
struct CoderFactoryEntry {
    std::optional<SingleCoderFactoryInfo<EncoderFactoryFunction>> encoder;
    std::optional<SingleCoderFactoryInfo<DecoderFactoryFunction>> decoder;
};

// Coder name (byte for byte) to entry, one map per codec.
extern const std::map<std::string, CoderFactoryEntry<H264EncoderFactoryFunction>> h264_coder_factories;
extern const std::map<std::string, CoderFactoryEntry<Av1EncoderFactoryFunction>> av1_coder_factories;
extern const std::map<std::string, CoderFactoryEntry<Vp9EncoderFactoryFunction>> vp9_coder_factories;
extern const std::map<std::string, CoderFactoryEntry<Vp8EncoderFactoryFunction>> vp8_coder_factories;

// Whether the libavcodec this program runs with is 61.19.100 or later. Asked on first use, not while the
// program starts: libavcodec is loaded only once video needs it.
bool avcodec_61_19_100_or_later();

// The coder for `coder` (its name picks the entry). An entry with that direction's factory creates it and
// its answer is final, also null (the "openh264" entry answers null while the library is not loaded).
// Otherwise the codec's plain FFmpeg class serves it. The hardware entries make their family's mixin coder.
std::unique_ptr<webrtc::VideoEncoder> create_h264_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                          const webrtc::H264EncoderSettings& settings);
std::unique_ptr<webrtc::VideoEncoder> create_av1_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env);
std::unique_ptr<webrtc::VideoEncoder> create_vp9_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                         const webrtc::Vp9EncoderSettings& settings);
std::unique_ptr<webrtc::VideoEncoder> create_vp8_encoder(std::shared_ptr<CoderInfo> coder, const webrtc::Environment& env,
                                                         const webrtc::Vp8EncoderSettings& settings);
std::unique_ptr<webrtc::VideoDecoder> create_h264_decoder(std::shared_ptr<CoderInfo> coder);
std::unique_ptr<webrtc::VideoDecoder> create_av1_decoder(std::shared_ptr<CoderInfo> coder);
std::unique_ptr<webrtc::VideoDecoder> create_vp9_decoder(std::shared_ptr<CoderInfo> coder);
std::unique_ptr<webrtc::VideoDecoder> create_vp8_decoder(std::shared_ptr<CoderInfo> coder);

// The option names the probe erases from a coder's document, and the options it adds: empty for unknown
// codec ids, names without an entry and entries without that direction.
std::vector<std::string> get_hidden_option_names(int codec_id, bool is_encoder, const std::string& coder_name);
nlohmann::json get_extra_options(int codec_id, bool is_encoder, const std::string& coder_name);

// A copy of the default preference list of a codec (encoder list or decoder list; "*" stands for every
// unlisted coder); empty for unknown codec ids.
std::vector<std::string> get_default_coder_preference(int codec_id, bool is_encoder);

// A new "software" description ("Internal (Software)") on each call.
std::shared_ptr<CoderInfo> make_software_coder_info();

}  // namespace com::velmora::video::codec
