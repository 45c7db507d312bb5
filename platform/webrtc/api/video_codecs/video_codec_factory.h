// Encoder and decoder factories: the formats a factory serves and the coders it makes for them, and the
// environment (field trials, clock) coders are made in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "webrtc/api/video_codecs/sdp_video_format.h"
#include "webrtc/api/video_codecs/video_decoder.h"
#include "webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

// Field trials text ("Name/Value/Name2/Value2/"), kept as given: the engine has nothing that reads them.
class FieldTrialsView {
public:
    explicit FieldTrialsView(std::string text = {}) : text_(std::move(text)) {}
    // The value of `key` in the text, or empty.
    std::string Lookup(const std::string& key) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// What a coder is made in: the field trials and the clock of its peer-connection factory.
class Environment {
public:
    Environment() : trials_(std::make_shared<FieldTrialsView>()) {}
    explicit Environment(std::shared_ptr<const FieldTrialsView> trials) : trials_(std::move(trials)) {}
    const FieldTrialsView& field_trials() const { return *trials_; }

private:
    std::shared_ptr<const FieldTrialsView> trials_;
};
// An environment with no field trials.
inline Environment CreateEnvironment() { return Environment(); }

class VideoEncoderFactory {
public:
    struct CodecSupport {
        bool is_supported = false;
        bool is_power_efficient = false;
    };
    virtual ~VideoEncoderFactory() = default;
    virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
    virtual std::vector<SdpVideoFormat> GetImplementations() const { return GetSupportedFormats(); }
    virtual CodecSupport QueryCodecSupport(const SdpVideoFormat& format, std::optional<std::string> scalability_mode) const;
    // A new encoder for `format`, or null when the factory has none.
    virtual std::unique_ptr<VideoEncoder> Create(const Environment& env, const SdpVideoFormat& format) = 0;
};

class VideoDecoderFactory {
public:
    struct CodecSupport {
        bool is_supported = false;
        bool is_power_efficient = false;
    };
    virtual ~VideoDecoderFactory() = default;
    virtual std::vector<SdpVideoFormat> GetSupportedFormats() const = 0;
    virtual CodecSupport QueryCodecSupport(const SdpVideoFormat& format, bool reference_scaling) const;
    virtual std::unique_ptr<VideoDecoder> Create(const Environment& env, const SdpVideoFormat& format) = 0;
};

}  // namespace webrtc
