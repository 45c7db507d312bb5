/*
 * Carries video frames through a codec without compressing them: FakeEncoder::Encode reduces a
 * frame to a small fixed-size image, and FakeDecoder::Decode rebuilds a black frame from it with
 * the same size, id and timestamp. The factories hand out this pair for kPassThroughCodecName and
 * leave other format names to the built-in factory, if there is one. Encode needs a prior
 * InitEncode and a registered callback, Decode only a callback. The encoder and the recording
 * callbacks guard their state with a mutex, so a test can read counts and results while frames
 * still arrive.
 */
#include "webrtc/mock/fake_coders.h"

#include <chrono>

#include "webrtc/codecs/builtin_coders.h"

namespace webrtc::test {

const char kPassThroughCodecName[] = "X-VELMORA-PASS";

int FakeEncoder::InitEncode(const VideoCodec* codec, const Settings&) {
    // Only the presence of a size is checked. It isn't stored, because Encode takes the size from
    // each frame.
    if (!codec || codec->width == 0 || codec->height == 0) return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    std::lock_guard lock(mutex_);
    initialized_ = true;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t FakeEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* cb) {
    std::lock_guard lock(mutex_);
    callback_ = cb;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t FakeEncoder::Release() {
    std::lock_guard lock(mutex_);
    // The callback and the counters survive, so InitEncode alone makes the encoder usable again.
    initialized_ = false;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t FakeEncoder::Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* types) {
    // The callback is copied out under the lock and called after it is released. The mutex isn't
    // recursive, so a callback that reads encode_calls() would otherwise deadlock.
    EncodedImageCallback* cb;
    bool key, corrupt;
    {
        std::lock_guard lock(mutex_);
        // A refused call leaves the counters and the pending corruptions as they were.
        if (!initialized_ || !callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
        ++encode_calls_;
        // Only the first entry decides. A null or empty list gives a delta frame.
        key = types && !types->empty() && (*types)[0] == VideoFrameType::kVideoFrameKey;
        if (key) ++key_requests_;
        corrupt = corrupt_ > 0;
        if (corrupt) --corrupt_;
        cb = callback_;
    }
    uint8_t bytes[kPassThroughImageBytes];
    const uint16_t id = frame.id();
    // The image has 16 bits for each dimension, so only sizes up to 65535 survive the round trip.
    const uint16_t w = static_cast<uint16_t>(frame.width()), h = static_cast<uint16_t>(frame.height());
    const uint32_t ts = frame.rtp_timestamp();
    bytes[0] = static_cast<uint8_t>(id >> 8);
    bytes[1] = static_cast<uint8_t>(id);
    bytes[2] = static_cast<uint8_t>(w >> 8);
    bytes[3] = static_cast<uint8_t>(w);
    bytes[4] = static_cast<uint8_t>(h >> 8);
    bytes[5] = static_cast<uint8_t>(h);
    // Shifts of 24, 16, 8 and 0 put the high byte first: 0x01020304 becomes 1, 2, 3, 4 in bytes 6
    // to 9.
    for (int i = 0; i < 4; ++i) bytes[6 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
    bytes[kPassThroughKeyFlagAt] = key ? 1 : 0;
    EncodedImage image;
    // A corrupted image keeps its metadata but only the first 3 bytes, so the size check in Decode
    // fails.
    image.SetEncodedData(EncodedImageBuffer::Create(bytes, corrupt ? 3 : sizeof bytes));
    image.SetRtpTimestamp(ts);
    image._encodedWidth = w;
    image._encodedHeight = h;
    image._frameType = key ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    CodecSpecificInfo info;
    cb->OnEncodedImage(image, &info);
    return WEBRTC_VIDEO_CODEC_OK;
}

void FakeEncoder::SetRates(const RateControlParameters& p) {
    std::lock_guard lock(mutex_);
    rates_ = p;
}

VideoEncoder::EncoderInfo FakeEncoder::GetEncoderInfo() const {
    EncoderInfo info;
    info.implementation_name = "fake";
    return info;
}

int FakeEncoder::encode_calls() const {
    std::lock_guard lock(mutex_);
    return encode_calls_;
}
int FakeEncoder::key_requests() const {
    std::lock_guard lock(mutex_);
    return key_requests_;
}
void FakeEncoder::CorruptNextImages(int count) {
    std::lock_guard lock(mutex_);
    corrupt_ = count;
}

VideoEncoder::RateControlParameters FakeEncoder::last_rates() const {
    std::lock_guard lock(mutex_);
    return rates_;
}

int32_t FakeDecoder::Decode(const EncodedImage& input, bool, int64_t) {
    if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (!input.data() || input.size() != kPassThroughImageBytes) return WEBRTC_VIDEO_CODEC_ERROR;
    const uint8_t* b = input.data();
    // Undoes the encoder's byte split: 0x02 and 0x80 give 2 * 256 + 128 = 640.
    const int w = (b[2] << 8) | b[3], h = (b[4] << 8) | b[5];
    if (w == 0 || h == 0) return WEBRTC_VIDEO_CODEC_ERROR;
    const auto id = static_cast<uint16_t>((b[0] << 8) | b[1]);
    // With ids 5, 6, 8, 9 and then key frame 10, frame 8 starts the withholding because 7 was due,
    // 9 stays withheld although it follows 8, and 10 is shown again. The first image has no
    // predecessor and passes even as a delta.
    if (withholds_) {
        const bool key = IsKeyImage({b, input.size()});
        if (key)
            withholding_ = false;
        else if (last_id_ && id != static_cast<uint16_t>(*last_id_ + 1))
            withholding_ = true;
        // Updated for withheld images too. The cast in the comparison above wraps, so id 0 after
        // 65535 is no gap.
        last_id_ = id;
        if (withholding_) return WEBRTC_VIDEO_CODEC_OK;
    }
    auto buffer = I420Buffer::Create(w, h);
    // The image carries no pixels, so the planes get a defined content here.
    I420Buffer::SetBlack(buffer.get());
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_id(id)
                           .set_rtp_timestamp(input.RtpTimestamp())
                           .build();
    callback_->Decoded(frame);
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t FakeDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* cb) {
    callback_ = cb;
    return WEBRTC_VIDEO_CODEC_OK;
}

EncodedImageCallback::Result RecordingEncodedCallback::OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo*) {
    std::lock_guard lock(mutex_);
    images_.push_back(image);
    return Result(Result::OK);
}

std::vector<EncodedImage> RecordingEncodedCallback::images() const {
    std::lock_guard lock(mutex_);
    return images_;
}

int32_t RecordingDecodedCallback::Decoded(VideoFrame& frame) {
    // Both interfaces fill the same list, so WaitFor works for a decoder callback and for a sink.
    OnFrame(frame);
    return 0;
}

void RecordingDecodedCallback::OnFrame(const VideoFrame& frame) {
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
    }
    cv_.notify_all();
}

bool RecordingDecodedCallback::WaitFor(size_t count, int seconds) {
    std::unique_lock lock(mutex_);
    // Counts all frames since construction, not new ones: with 2 already stored, a count of 3
    // waits for one more. Returns false if the time runs out first.
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return frames_.size() >= count; });
}

std::vector<VideoFrame> RecordingDecodedCallback::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

FakeEncoderFactory::FakeEncoderFactory(bool with_builtin) {
    if (with_builtin) builtin_ = CreateBuiltinVideoEncoderFactory();
}

std::vector<SdpVideoFormat> FakeEncoderFactory::GetSupportedFormats() const {
    std::vector<SdpVideoFormat> f{SdpVideoFormat(kPassThroughCodecName)};
    if (builtin_)
        for (auto& b : builtin_->GetSupportedFormats()) f.push_back(b);
    return f;
}

std::unique_ptr<VideoEncoder> FakeEncoderFactory::Create(const Environment& env, const SdpVideoFormat& format) {
    // Checked before the built-in factory, so this name always yields the fake. Without built-in
    // coders any other name gives null.
    if (format.name == kPassThroughCodecName) {
        auto e = std::make_unique<FakeEncoder>();
        std::lock_guard lock(mutex_);
        // Each new pass-through encoder replaces the previous one here; built-in encoders leave it
        // unchanged.
        last_ = e.get();
        return e;
    }
    return builtin_ ? builtin_->Create(env, format) : nullptr;
}

FakeEncoder* FakeEncoderFactory::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

FakeDecoderFactory::FakeDecoderFactory(bool with_builtin, bool withholding) : withholding_(withholding) {
    if (with_builtin) builtin_ = CreateBuiltinVideoDecoderFactory();
}

std::vector<SdpVideoFormat> FakeDecoderFactory::GetSupportedFormats() const {
    std::vector<SdpVideoFormat> f{SdpVideoFormat(kPassThroughCodecName)};
    if (builtin_)
        for (auto& b : builtin_->GetSupportedFormats()) f.push_back(b);
    return f;
}

std::unique_ptr<VideoDecoder> FakeDecoderFactory::Create(const Environment& env, const SdpVideoFormat& format) {
    if (format.name == kPassThroughCodecName) return std::make_unique<FakeDecoder>(withholding_);
    return builtin_ ? builtin_->Create(env, format) : nullptr;
}

}  // namespace webrtc::test
