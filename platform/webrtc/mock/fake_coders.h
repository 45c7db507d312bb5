// A pass-through coder pair for tests: the "encoder" writes each frame's number (its id) and RTP timestamp
// into a small image, the "decoder" turns it back into a frame of the same size carrying them. Also the
// recording callbacks that collect encoded images and decoded frames.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "webrtc/api/video_codecs/video_codec_factory.h"

namespace webrtc::test {

// Format name "X-VELMORA-PASS" (a codec only these fakes speak).
extern const char kPassThroughCodecName[];

// A pass-through image: frame id, width, height (big-endian 16, 16, 16), the RTP timestamp, and a key flag.
constexpr size_t kPassThroughImageBytes = 11;
constexpr size_t kPassThroughKeyFlagAt = 10;

// Counts Encode calls and the key-frame requests among them.
class FakeEncoder : public VideoEncoder {
public:
    int InitEncode(const VideoCodec* codec, const Settings& settings) override;
    int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* cb) override;
    int32_t Release() override;
    int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) override;
    void SetRates(const RateControlParameters& p) override;
    EncoderInfo GetEncoderInfo() const override;

    int encode_calls() const;
    int key_requests() const;
    RateControlParameters last_rates() const;
    // The next `count` images carry bytes that FakeDecoder refuses (-1), as a damaged stream would.
    void CorruptNextImages(int count);

private:
    mutable std::mutex mutex_;
    EncodedImageCallback* callback_ = nullptr;
    int encode_calls_ = 0;
    int key_requests_ = 0;
    bool initialized_ = false;
    int corrupt_ = 0;
    RateControlParameters rates_;
};

// Gives back a frame of the encoded size, its id the frame number that the image carries. One that
// `withholds` behaves as a decoder that keeps back the pictures it cannot reconstruct: after a missing frame
// (a gap in the numbers) it gives neither a picture nor an error until a key frame comes.
class FakeDecoder : public VideoDecoder {
public:
    explicit FakeDecoder(bool withholds = false) : withholds_(withholds) {}
    bool Configure(const Settings& settings) override { return true; }
    int32_t Decode(const EncodedImage& input, bool missing_frames, int64_t render_time_ms) override;
    int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override;
    int32_t Release() override { return 0; }
    // Whether an image of the pass-through encoder is a key frame (false for anything else).
    static bool IsKeyImage(std::span<const uint8_t> bytes) { return bytes.size() == kPassThroughImageBytes && bytes[kPassThroughKeyFlagAt] == 1; }

private:
    const bool withholds_;
    std::optional<uint16_t> last_id_;
    bool withholding_ = false;
    DecodedImageCallback* callback_ = nullptr;
};

// Collects encoded images.
class RecordingEncodedCallback : public EncodedImageCallback {
public:
    Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) override;
    std::vector<EncodedImage> images() const;

private:
    mutable std::mutex mutex_;
    std::vector<EncodedImage> images_;
};

// Collects decoded frames; Wait blocks until `count` frames arrived or the bound passed.
class RecordingDecodedCallback : public DecodedImageCallback, public VideoSinkInterface<VideoFrame> {
public:
    int32_t Decoded(VideoFrame& frame) override;
    void OnFrame(const VideoFrame& frame) override;
    bool WaitFor(size_t count, int seconds);
    std::vector<VideoFrame> frames() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<VideoFrame> frames_;
};

// Factories of the pass-through coders beside the built-in ones. The encoder factory keeps the encoders it
// made so tests can read their counts.
class FakeEncoderFactory : public VideoEncoderFactory {
public:
    // `with_builtin`: VP8, VP9 and AV1 from the built-in coders too.
    explicit FakeEncoderFactory(bool with_builtin = false);
    std::vector<SdpVideoFormat> GetSupportedFormats() const override;
    std::unique_ptr<VideoEncoder> Create(const Environment& env, const SdpVideoFormat& format) override;
    // The last pass-through encoder made (owned by whoever asked for it), or null.
    FakeEncoder* last() const;

private:
    std::unique_ptr<VideoEncoderFactory> builtin_;
    mutable std::mutex mutex_;
    FakeEncoder* last_ = nullptr;
};

class FakeDecoderFactory : public VideoDecoderFactory {
public:
    // `withholding`: its pass-through decoders withhold pictures after a missing frame (see FakeDecoder).
    explicit FakeDecoderFactory(bool with_builtin = false, bool withholding = false);
    std::vector<SdpVideoFormat> GetSupportedFormats() const override;
    std::unique_ptr<VideoDecoder> Create(const Environment& env, const SdpVideoFormat& format) override;

private:
    std::unique_ptr<VideoDecoderFactory> builtin_;
    const bool withholding_;
};

}  // namespace webrtc::test
