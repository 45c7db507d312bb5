// Owning holders of FFmpeg's handles, so that every way out of a function releases them. The codec context's
// holder drains the codec first, so that a hardware coder gives back what it still holds before its device
// goes away.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

namespace com::velmora::video::codec {

// Signals the end of the stream, drops every packet or frame the coder still gives, then frees the context.
// A null context, one that refuses the end of the stream (never opened, already drained) or a failed
// allocation frees it without draining. Never throws.
void drain_and_free_codec_context(AVCodecContext* context);

namespace owners_detail {
inline void release(AVBufferRef* p) { av_buffer_unref(&p); }
inline void release(AVPacket* p) { av_packet_free(&p); }
inline void release(AVCodecParserContext* p) { av_parser_close(p); }
inline void release(AVCodecContext* p) { drain_and_free_codec_context(p); }
}  // namespace owners_detail

// Holds one handle; movable, not copyable. Release takes the pointer out first, so the holder reads null
// from then on and a second release does nothing.
template <typename Handle>
class FFmpegOwner {
public:
    FFmpegOwner() = default;
    explicit FFmpegOwner(Handle* handle) : handle_(handle) {}
    FFmpegOwner(FFmpegOwner&& other) noexcept : handle_(other.take()) {}
    FFmpegOwner& operator=(FFmpegOwner&& other) noexcept
    {
        if (this != &other) reset(other.take());
        return *this;
    }
    FFmpegOwner(const FFmpegOwner&) = delete;
    FFmpegOwner& operator=(const FFmpegOwner&) = delete;
    ~FFmpegOwner() { reset(); }

    Handle* get() const { return handle_; }
    Handle* operator->() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Gives the handle up without releasing it.
    Handle* take()
    {
        Handle* handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(Handle* handle = nullptr)
    {
        Handle* old = take();
        handle_ = handle;
        if (old) owners_detail::release(old);
    }

private:
    Handle* handle_ = nullptr;
};

using BufferRefOwner = FFmpegOwner<AVBufferRef>;
using PacketOwner = FFmpegOwner<AVPacket>;
using ParserOwner = FFmpegOwner<AVCodecParserContext>;
using CodecContextOwner = FFmpegOwner<AVCodecContext>;

}  // namespace com::velmora::video::codec
