// An encoded frame: its bytes, size, frame type, RTP timestamp and QP, with the codec-specific record the
// encoder fills for the packetizer.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "webrtc/api/ref_count.h"
#include "webrtc/api/video/video_frame.h"
#include "webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

// Holds one encoded picture as a reference-counted byte buffer plus plain metadata. Copying an
// EncodedImage copies the metadata but shares the buffer, so bytes written through one copy show
// in the others. The byte count is kept beside the buffer, not read from it on each call. The
// codec's own details travel apart, in a CodecSpecificInfo whose union holds one codec's record at
// a time.
enum class VideoFrameType { kEmptyFrame = 0, kVideoFrameKey = 3, kVideoFrameDelta = 4 };

// The bytes of an encoded frame, shared between copies of the image.
class EncodedImageBufferInterface : public RefCountInterface {
public:
    virtual const uint8_t* data() const = 0;
    virtual uint8_t* data() = 0;
    virtual size_t size() const = 0;
};

// The constructor and destructor are protected, so other code gets an instance from Create and
// gives it up by dropping its reference, not by deleting it.
class EncodedImageBuffer : public EncodedImageBufferInterface {
public:
    static scoped_refptr<EncodedImageBuffer> Create(size_t size = 0);
    static scoped_refptr<EncodedImageBuffer> Create(const uint8_t* data, size_t size);
    const uint8_t* data() const override { return bytes_.data(); }
    uint8_t* data() override { return bytes_.data(); }
    size_t size() const override { return bytes_.size(); }
    // Keeps the leading bytes and fills any growth with zeros. The storage may move, so pointers
    // taken from data() earlier must be fetched again, and an EncodedImage already holding this
    // buffer keeps its old size_.
    void Realloc(size_t size) { bytes_.resize(size); }

protected:
    explicit EncodedImageBuffer(size_t size) : bytes_(size) {}
    ~EncodedImageBuffer() override = default;

private:
    std::vector<uint8_t> bytes_;
};

class EncodedImage {
public:
    uint32_t RtpTimestamp() const { return rtp_timestamp_; }
    void SetRtpTimestamp(uint32_t ts) { rtp_timestamp_ = ts; }
    uint32_t Timestamp() const { return rtp_timestamp_; }
    void SetTimestamp(uint32_t ts) { rtp_timestamp_ = ts; }
    void SetEncodedData(scoped_refptr<EncodedImageBufferInterface> data) {
        // The count is taken from the buffer after the move, and a null buffer gives 0. This
        // overwrites an earlier set_size(), so the buffer goes in first and the shorter count
        // after it.
        buffer_ = std::move(data);
        size_ = buffer_ ? buffer_->size() : 0;
    }
    scoped_refptr<EncodedImageBufferInterface> GetEncodedData() const { return buffer_; }
    const uint8_t* data() const { return buffer_ ? buffer_->data() : nullptr; }
    size_t size() const { return size_; }
    // Changes the count alone: a 1000-byte buffer with set_size(800) still owns 1000 bytes. The
    // count must stay within the buffer, as readers pair it with data().
    void set_size(size_t s) { size_ = s; }
    std::optional<int> SpatialIndex() const { return spatial_index_; }
    void SetSpatialIndex(std::optional<int> i) { spatial_index_ = i; }
    std::optional<int> SimulcastIndex() const { return simulcast_index_; }
    void SetSimulcastIndex(std::optional<int> i) { simulcast_index_ = i; }
    std::optional<int> TemporalIndex() const { return temporal_index_; }
    void SetTemporalIndex(std::optional<int> i) { temporal_index_ = i; }
    const std::optional<webrtc::ColorSpace>& color_space() const { return color_space_; }
    void SetColorSpace(const std::optional<webrtc::ColorSpace>& c) { color_space_ = c; }

    uint32_t _encodedWidth = 0;
    uint32_t _encodedHeight = 0;
    int64_t ntp_time_ms_ = 0;
    int64_t capture_time_ms_ = 0;
    VideoFrameType _frameType = VideoFrameType::kVideoFrameDelta;
    VideoRotation rotation_ = kVideoRotation_0;
    int qp_ = -1;
    bool _completeFrame = true;

private:
    scoped_refptr<EncodedImageBufferInterface> buffer_;
    size_t size_ = 0;
    uint32_t rtp_timestamp_ = 0;
    std::optional<int> spatial_index_;
    std::optional<int> simulcast_index_;
    std::optional<int> temporal_index_;
    std::optional<webrtc::ColorSpace> color_space_;
};

// Marks a frame without a temporal layer; 0 would not do, as it is the index of the base layer.
constexpr uint8_t kNoTemporalIdx = 0xFF;

struct CodecSpecificInfoVP8 {
    bool nonReference = false;
    uint8_t temporalIdx = kNoTemporalIdx;
    bool layerSync = false;
    int8_t keyIdx = -1;
};
struct CodecSpecificInfoVP9 {
    bool first_frame_in_picture = true;
    bool inter_pic_predicted = false;
    bool flexible_mode = false;
    bool ss_data_available = false;
    bool non_ref_for_inter_layer_pred = false;
    uint8_t temporal_idx = kNoTemporalIdx;
    bool temporal_up_switch = false;
    bool inter_layer_predicted = false;
    uint8_t num_spatial_layers = 1;
    bool end_of_picture = true;
};
struct CodecSpecificInfoH264 {
    H264PacketizationMode packetization_mode = H264PacketizationMode::NonInterleaved;
    uint8_t temporal_idx = kNoTemporalIdx;
    bool base_layer_sync = false;
    bool idr_frame = false;
};
// The members have default initializers, so the union needs a constructor of its own. It sets up
// VP8 only: the defaults of VP9 and H264 do not apply until such a record is put in.
union CodecSpecificInfoUnion {
    CodecSpecificInfoVP8 VP8;
    CodecSpecificInfoVP9 VP9;
    CodecSpecificInfoH264 H264;
    CodecSpecificInfoUnion() : VP8() {}
};

// Nothing ties codecType to the union, so whoever fills one must set the other to match.
struct CodecSpecificInfo {
    VideoCodecType codecType = kVideoCodecGeneric;
    CodecSpecificInfoUnion codecSpecific;
    bool end_of_picture = true;
    std::optional<ScalabilityMode> scalability_mode;
};

}  // namespace webrtc
