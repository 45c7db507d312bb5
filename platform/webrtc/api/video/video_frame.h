// Video frames: the pixel buffers (I420, I420 with alpha, NV12, native), the frame with its stamps, and the
// sink and source interfaces frames travel through.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "webrtc/api/ref_count.h"

namespace webrtc {

class I420BufferInterface;
class NV12BufferInterface;

class VideoFrameBuffer : public RefCountInterface {
public:
    enum class Type { kNative, kI420, kI420A, kI422, kI444, kI010, kI210, kNV12 };
    virtual Type type() const = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // An I420 copy (or the buffer itself when it is one); null when the buffer cannot be converted.
    virtual scoped_refptr<I420BufferInterface> ToI420() = 0;
    // The buffer itself as I420 (type kI420 or kI420A) or NV12; null for other types.
    const I420BufferInterface* GetI420() const;
    const NV12BufferInterface* GetNV12() const;

protected:
    ~VideoFrameBuffer() override = default;
};

class I420BufferInterface : public VideoFrameBuffer {
public:
    Type type() const override { return Type::kI420; }
    virtual const uint8_t* DataY() const = 0;
    virtual const uint8_t* DataU() const = 0;
    virtual const uint8_t* DataV() const = 0;
    virtual int StrideY() const = 0;
    virtual int StrideU() const = 0;
    virtual int StrideV() const = 0;
    int ChromaWidth() const { return (width() + 1) / 2; }
    int ChromaHeight() const { return (height() + 1) / 2; }
    scoped_refptr<I420BufferInterface> ToI420() override { return scoped_refptr<I420BufferInterface>(this); }
};

class I420ABufferInterface : public I420BufferInterface {
public:
    Type type() const override { return Type::kI420A; }
    virtual const uint8_t* DataA() const = 0;
    virtual int StrideA() const = 0;
};

class NV12BufferInterface : public VideoFrameBuffer {
public:
    Type type() const override { return Type::kNV12; }
    virtual const uint8_t* DataY() const = 0;
    virtual const uint8_t* DataUV() const = 0;
    virtual int StrideY() const = 0;
    virtual int StrideUV() const = 0;
    scoped_refptr<I420BufferInterface> ToI420() override;
};

// An I420 buffer in one heap block, planes aligned to 64 bytes.
class I420Buffer : public I420BufferInterface {
public:
    static scoped_refptr<I420Buffer> Create(int width, int height);
    static scoped_refptr<I420Buffer> Create(int width, int height, int stride_y, int stride_u, int stride_v);
    // A copy of any I420 source.
    static scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);
    static scoped_refptr<I420Buffer> Copy(int width, int height, const uint8_t* y, int stride_y, const uint8_t* u,
                                          int stride_u, const uint8_t* v, int stride_v);
    // Sets the whole buffer to black.
    static void SetBlack(I420Buffer* buffer);
    // Scales `source` into this buffer's size (libyuv's box filter).
    void ScaleFrom(const I420BufferInterface& source);

    int width() const override { return width_; }
    int height() const override { return height_; }
    const uint8_t* DataY() const override { return data_.get(); }
    const uint8_t* DataU() const override { return data_.get() + u_offset_; }
    const uint8_t* DataV() const override { return data_.get() + v_offset_; }
    int StrideY() const override { return stride_y_; }
    int StrideU() const override { return stride_u_; }
    int StrideV() const override { return stride_v_; }
    uint8_t* MutableDataY() { return data_.get(); }
    uint8_t* MutableDataU() { return data_.get() + u_offset_; }
    uint8_t* MutableDataV() { return data_.get() + v_offset_; }

protected:
    I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
    ~I420Buffer() override = default;

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    int width_, height_, stride_y_, stride_u_, stride_v_;
    size_t u_offset_, v_offset_;
    std::unique_ptr<uint8_t, Free> data_;
};

// An NV12 buffer in one heap block.
class NV12Buffer : public NV12BufferInterface {
public:
    static scoped_refptr<NV12Buffer> Create(int width, int height);
    int width() const override { return width_; }
    int height() const override { return height_; }
    const uint8_t* DataY() const override { return data_.data(); }
    const uint8_t* DataUV() const override { return data_.data() + static_cast<size_t>(stride_y_) * height_; }
    int StrideY() const override { return stride_y_; }
    int StrideUV() const override { return stride_uv_; }
    uint8_t* MutableDataY() { return data_.data(); }
    uint8_t* MutableDataUV() { return data_.data() + static_cast<size_t>(stride_y_) * height_; }

protected:
    NV12Buffer(int width, int height);
    ~NV12Buffer() override = default;

private:
    int width_, height_, stride_y_, stride_uv_;
    std::vector<uint8_t> data_;
};

enum VideoRotation { kVideoRotation_0 = 0, kVideoRotation_90 = 90, kVideoRotation_180 = 180, kVideoRotation_270 = 270 };

struct ColorSpace {
    enum class PrimaryID : uint8_t { kBT709 = 1, kUnspecified = 2 };
    enum class TransferID : uint8_t { kBT709 = 1, kUnspecified = 2 };
    enum class MatrixID : uint8_t { kRGB = 0, kBT709 = 1, kUnspecified = 2 };
    enum class RangeID { kInvalid = 0, kLimited = 1, kFull = 2, kDerived = 3 };
    PrimaryID primaries = PrimaryID::kUnspecified;
    TransferID transfer = TransferID::kUnspecified;
    MatrixID matrix = MatrixID::kUnspecified;
    RangeID range = RangeID::kInvalid;
    bool operator==(const ColorSpace&) const = default;
};

// One frame: a buffer with its id, RTP timestamp (90 kHz), capture time, rotation and colour space.
class VideoFrame {
public:
    class Builder;

    int width() const { return buffer_ ? buffer_->width() : 0; }
    int height() const { return buffer_ ? buffer_->height() : 0; }
    uint32_t size() const { return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height()); }
    uint16_t id() const { return id_; }
    void set_id(uint16_t id) { id_ = id; }
    int64_t timestamp_us() const { return timestamp_us_; }
    void set_timestamp_us(int64_t us) { timestamp_us_ = us; }
    int64_t render_time_ms() const { return timestamp_us_ / 1000; }
    uint32_t rtp_timestamp() const { return rtp_timestamp_; }
    uint32_t timestamp() const { return rtp_timestamp_; }
    void set_rtp_timestamp(uint32_t ts) { rtp_timestamp_ = ts; }
    void set_timestamp(uint32_t ts) { rtp_timestamp_ = ts; }
    int64_t ntp_time_ms() const { return ntp_time_ms_; }
    VideoRotation rotation() const { return rotation_; }
    const std::optional<ColorSpace>& color_space() const { return color_space_; }
    scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return buffer_; }
    void set_video_frame_buffer(scoped_refptr<VideoFrameBuffer> b) { buffer_ = std::move(b); }

private:
    friend class Builder;
    scoped_refptr<VideoFrameBuffer> buffer_;
    int64_t timestamp_us_ = 0;
    uint32_t rtp_timestamp_ = 0;
    int64_t ntp_time_ms_ = 0;
    VideoRotation rotation_ = kVideoRotation_0;
    uint16_t id_ = 0;
    std::optional<ColorSpace> color_space_;
};

class VideoFrame::Builder {
public:
    Builder& set_video_frame_buffer(scoped_refptr<VideoFrameBuffer> b) { f_.buffer_ = std::move(b); return *this; }
    Builder& set_timestamp_us(int64_t us) { f_.timestamp_us_ = us; return *this; }
    Builder& set_timestamp_ms(int64_t ms) { f_.timestamp_us_ = ms * 1000; return *this; }
    Builder& set_rtp_timestamp(uint32_t ts) { f_.rtp_timestamp_ = ts; return *this; }
    Builder& set_timestamp_rtp(uint32_t ts) { return set_rtp_timestamp(ts); }
    Builder& set_ntp_time_ms(int64_t ms) { f_.ntp_time_ms_ = ms; return *this; }
    Builder& set_rotation(VideoRotation r) { f_.rotation_ = r; return *this; }
    Builder& set_id(uint16_t id) { f_.id_ = id; return *this; }
    Builder& set_color_space(const std::optional<ColorSpace>& c) { f_.color_space_ = c; return *this; }
    VideoFrame build() const { return f_; }

private:
    VideoFrame f_;
};

// What a sink asks of its source: largest size, frame rate, whether it wants rotation applied.
struct VideoSinkWants {
    bool rotation_applied = false;
    bool black_frames = false;
    int max_pixel_count = 0x7fffffff;
    std::optional<int> target_pixel_count;
    int max_framerate_fps = 0x7fffffff;
    int resolution_alignment = 1;
    bool is_active = true;
};

template <class T>
class VideoSinkInterface {
public:
    virtual ~VideoSinkInterface() = default;
    virtual void OnFrame(const T& frame) = 0;
    // A frame the source had to drop.
    virtual void OnDiscardedFrame() {}
};

template <class T>
class VideoSourceInterface {
public:
    virtual ~VideoSourceInterface() = default;
    // Adds `sink`, or updates its wants when it is already there. The source does not own it.
    virtual void AddOrUpdateSink(VideoSinkInterface<T>* sink, const VideoSinkWants& wants) = 0;
    virtual void RemoveSink(VideoSinkInterface<T>* sink) = 0;
    virtual void RequestRefreshFrame() {}
};

// Receives the decoded audio of a remote track, 10 ms at a time.
class AudioTrackSinkInterface {
public:
    virtual ~AudioTrackSinkInterface() = default;
    virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                        size_t number_of_frames) {}
    // The same with the capture time (ms) when the sender gave one; the default hands the block on without it.
    virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                        size_t number_of_frames, std::optional<int64_t> absolute_capture_timestamp_ms) {
        OnData(audio_data, bits_per_sample, sample_rate, number_of_channels, number_of_frames);
    }
};

}  // namespace webrtc
