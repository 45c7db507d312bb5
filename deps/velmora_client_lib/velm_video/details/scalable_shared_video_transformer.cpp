/*
 * Scales and converts video frames and captured desktop pictures into a shared front/back buffer
 * pair, then hands the result to the registered sinks. Both entry points, OnFrame and
 * OnDesktopFrame, take the same path: AdaptSize picks the output size, OutputBuffer finds a place
 * to write, ConvertFrom fills it and Deliver publishes it. With pacing on, OnFrame first parks the
 * frame and a render queue processes the newest one on a 60 Hz grid. Sizes, timings and the buffer
 * pair are guarded by state_mutex_, the encoder's description by encoder_mutex_, the parked frame
 * by pending_mutex_ and the desktop scaler by desktop_mutex_. Conversion runs without
 * state_mutex_, so getters and setters do not wait for it.
 */
#include "velmora_client_lib/velm_video/details/scalable_shared_video_transformer.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/coder_info.h"
#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "velmora_client_lib/velm_video/details/session_frame_subscribers.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/memory/vl_front_back_buffer.h"

namespace com::velmora::video {
namespace {

// Pixel format indices as codec::av_to_pixel_format returns them, not AVPixelFormat values; the
// two must not be mixed.
constexpr int kI420 = 0, kNV12 = 1, kBGRA = 3;

// std::lround ignores the current rounding mode and takes halves away from zero: 2.5 gives 3,
// where banker's rounding would give 2.
int round_half_away(double v)
{
    return static_cast<int>(std::lround(v));
}

// An AVFrame over pixels that someone else owns: the buffer reference frees nothing.
AVFrame_Ptr wrap(int format, int width, int height, const uint8_t* const planes[], const int strides[], int count,
                 size_t bytes)
{
    // The caller must keep the pixels alive for as long as the returned frame is used. Null comes
    // back when either allocation fails.
    AVFrame_Ptr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Gives the frame a buffer reference, since libavutil treats a frame without buf[0] as not
    // reference counted. The size passed by the callers covers the first plane alone; the other
    // planes are reached through data[].
    frame->buf[0] = av_buffer_create(const_cast<uint8_t*>(planes[0]), bytes, [](void*, uint8_t*) {}, nullptr, 0);
    if (!frame->buf[0]) return nullptr;
    for (int i = 0; i < count; ++i) {
        frame->data[i] = const_cast<uint8_t*>(planes[i]);
        frame->linesize[i] = strides[i];
    }
    return frame;
}

}  // namespace

std::shared_ptr<ScalableSharedVideoTransformer> ScalableSharedVideoTransformer::Create(
    std::shared_ptr<webrtc::Thread> worker, std::shared_ptr<BufferManager> buffers,
    std::shared_ptr<I_Session_Frame_Subscribers> subscribers, Clock clock,
    std::function<std::unique_ptr<webrtc::TaskQueueFactory>()> queue_factory)
{
    // The buffer manager is left out of the check on purpose: OutputBuffer copes with a null one.
    // The other two are dereferenced without further checks.
    VL_ASSERT(worker && subscribers, "");
    // The object must be owned by a shared_ptr: Pace relies on weak_from_this(), and without an
    // owner its tasks would find nothing to lock and render nothing.
    return std::shared_ptr<ScalableSharedVideoTransformer>(new ScalableSharedVideoTransformer(
        std::move(worker), std::move(buffers), std::move(subscribers), std::move(clock), std::move(queue_factory)));
}

ScalableSharedVideoTransformer::ScalableSharedVideoTransformer(
    std::shared_ptr<webrtc::Thread> worker, std::shared_ptr<BufferManager> buffers,
    std::shared_ptr<I_Session_Frame_Subscribers> subscribers, Clock clock,
    std::function<std::unique_ptr<webrtc::TaskQueueFactory>()> queue_factory)
    : worker_(std::move(worker)), buffers_(std::move(buffers)), subscribers_(std::move(subscribers)),
      clock_(std::move(clock)), queue_factory_fn_(std::move(queue_factory))
{
    // Both marks start at construction, so the first frame interval is measured from here and not
    // from time zero.
    processing_mark_ = interval_mark_ = now_us();
}

ScalableSharedVideoTransformer::~ScalableSharedVideoTransformer()
{
    // This happens when a paced task holds the last strong reference: its self goes out of scope
    // on the render queue and the destructor runs there.
    if (render_queue_ && render_queue_->IsCurrent()) {
        // A queue cannot join its own thread: the worker deletes it.
        auto* queue = render_queue_.release();
        worker_->PostTask([queue] { queue->Delete(); });
    }
    // Does nothing if the queue was released above. Otherwise deleting it waits for a running
    // task, which is why it must not happen on the queue's own thread.
    render_queue_.reset();
    if (context_) sws_freeContext(context_);
}

int64_t ScalableSharedVideoTransformer::now_us() const
{
    return clock_ ? clock_() : webrtc::TimeMicros();
}

void ScalableSharedVideoTransformer::AddOrUpdateSink(webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                                                     const webrtc::VideoSinkWants& wants)
{
    broadcaster_.AddOrUpdateSink(sink, wants);
    // The broadcaster merges the wants of its sinks; the adapter has to get the merged result
    // after each change, here and in RemoveSink, or it would keep scaling for an outdated set of
    // sinks.
    adapter_.OnSinkWants(broadcaster_.wants());
}

void ScalableSharedVideoTransformer::RemoveSink(webrtc::VideoSinkInterface<webrtc::VideoFrame>* sink)
{
    broadcaster_.RemoveSink(sink);
    adapter_.OnSinkWants(broadcaster_.wants());
}

void ScalableSharedVideoTransformer::SetReservedFlag(bool value)
{
    std::lock_guard lock(state_mutex_);
    reserved_ = value;
}

void ScalableSharedVideoTransformer::SetMaxResolution(std::optional<std::pair<int, int>> size)
{
    std::lock_guard lock(state_mutex_);
    max_resolution_ = size;
}

void ScalableSharedVideoTransformer::SetUseOwnFrameIds(bool value)
{
    std::lock_guard lock(state_mutex_);
    own_frame_ids_ = value;
}

void ScalableSharedVideoTransformer::SetPaceFrames(bool value)
{
    std::lock_guard lock(state_mutex_);
    pace_ = value;
}

double ScalableSharedVideoTransformer::GetProcessingTime()
{
    std::lock_guard lock(state_mutex_);
    return processing_.Get();
}

double ScalableSharedVideoTransformer::GetFrameInterval()
{
    std::lock_guard lock(state_mutex_);
    return interval_.Get();
}

void ScalableSharedVideoTransformer::SetEncoderInfo(std::shared_ptr<const codec::CoderInfo> info)
{
    std::unique_lock lock(encoder_mutex_);
    // Null info describes an encoder that takes no native buffers and, through the fallback below,
    // only I420.
    native_buffers_ = info && info->native_buffers;
    accepted_formats_.clear();
    if (info)
        for (int av : info->pixel_formats)
            if (auto index = codec::av_to_pixel_format(av)) accepted_formats_.push_back(*index);
    // After this call the list is never empty. Formats that have no index are skipped, so an
    // encoder listing only such formats also ends up with I420.
    if (accepted_formats_.empty()) accepted_formats_.push_back(kI420);
    bgra_accepted_ = false;
    for (int f : accepted_formats_) bgra_accepted_ = bgra_accepted_ || f == kBGRA;
}

bool ScalableSharedVideoTransformer::WantsFrames()
{
    // Subscribers of the shared buffer count as well as sinks: frames are needed for them even
    // when no encoder is attached.
    return broadcaster_.frame_wanted() || !subscribers_->IsEmpty();
}

ScalableSharedVideoTransformer::Size ScalableSharedVideoTransformer::AdaptSize(int w, int h, int64_t timestamp_us)
{
    std::optional<Size> last, box;
    {
        std::lock_guard lock(state_mutex_);
        // Starts the processing time that Deliver closes, so the measured span covers size choice,
        // buffer lookup and conversion.
        processing_mark_ = now_us();
        last = last_adapted_;
        // The maximum limits the area, not each side. With 1280x720 allowed, a 1000x2000 input
        // gives s = sqrt(921600 / 2000000) = 0.679 and a box of 679x1358, taller than 720. The box
        // is kept while the maximum and at least one input side stay the same, so dragging one
        // edge of a window does not recompute it for each frame. The cap of 1.0 prevents
        // enlarging.
        if (!max_resolution_) {
            limit_box_.reset();
        } else if (!(limit_box_ && limit_input_ && limit_max_ && *limit_max_ == *max_resolution_ &&
                     (limit_input_->first == w || limit_input_->second == h))) {
            const double s = std::min(1.0, std::sqrt(static_cast<double>(max_resolution_->first) *
                                                     max_resolution_->second / (static_cast<double>(w) * h)));
            limit_box_ = Size{round_half_away(w * s), round_half_away(h * s)};
            limit_input_ = Size{w, h};
            limit_max_ = max_resolution_;
        }
        // A maximum with a zero side sets no limit; its box would have no area.
        if (max_resolution_ && max_resolution_->first > 0 && max_resolution_->second > 0) box = limit_box_;
    }
    int crop_w = 0, crop_h = 0;
    Size out{w, h};
    // The adapter returns false when it wants the frame dropped, for instance to hold a frame
    // rate. The frame is not dropped here: it goes on with the last adapted size, or its own size
    // if there is none yet. The stored size is the one before the box is applied.
    if (adapter_.AdaptFrameResolution(w, h, timestamp_us * 1000, &crop_w, &crop_h, &out.first, &out.second)) {
        std::lock_guard lock(state_mutex_);
        last_adapted_ = out;
    } else if (last) {
        out = *last;
    } else {
        out = {w, h};
        std::lock_guard lock(state_mutex_);
        last_adapted_ = out;
    }
    // Fits the picture into the box with the input's proportions, by height first and by width if
    // that is too wide. With the box 679x1358 kept and an input now 1000x1000, the height gives
    // 1358x1358, too wide, so the width gives 679x679.
    if (box && (out.first > box->first || out.second > box->second)) {
        out.second = box->second;
        out.first = round_half_away(static_cast<double>(box->second) * w / h);
        if (out.first > box->first) {
            out.first = box->first;
            out.second = round_half_away(static_cast<double>(box->first) * h / w);
        }
    }
    // 4:2:0 formats halve both sides for chroma, so the sides are made even by rounding down: 679
    // becomes 678.
    out.first &= ~1;
    out.second &= ~1;
    return out;
}

void ScalableSharedVideoTransformer::Dropped()
{
    const uint64_t count = ++dropped_;
    const int64_t now = now_us();
    // At most one line a second, carrying the running total. INT64_MIN means nothing was logged
    // yet and is tested first, because subtracting it from the time would overflow. Both callers
    // of OutputBuffer hold state_mutex_, which protects this mark.
    if (last_drop_log_us_ != INT64_MIN && now - last_drop_log_us_ < 1'000'000) return;
    last_drop_log_us_ = now;
    logging::logMessage("Dropped frames without an output buffer: " + std::to_string(count), logging::LogLevel_DEBUG,
                        "", 0);
}

// Call with state_mutex_ held, as front_back_ is read and replaced here. Returns null when the
// frame has to be dropped, which is already counted by then.
webrtc::scoped_refptr<VLAVBuffer> ScalableSharedVideoTransformer::OutputBuffer(int format, Size size)
{
    // A session made without a buffer pool has nowhere to write frames: each is dropped.
    if (!buffers_) {
        Dropped();
        return nullptr;
    }
    // A pair has one pixel format, so a change of format needs a new pair, and the subscribers
    // must be told of it or they would go on reading the old one.
    if (!front_back_ || front_back_->GetPixelFormat() != format) {
        front_back_ = buffers_->CreateFrontBackBuffer(format, size.first, size.second);
        if (front_back_) subscribers_->SetSharedBuffer(front_back_);
    }
    if (!front_back_) {
        Dropped();
        return nullptr;
    }
    auto [writable, buffer] = front_back_->GetBackBuffer(size.first, size.second);
    // Not writable means no free back buffer right now: the frame is dropped and the pair kept.
    // Writable without a buffer means the size does not fit, handled further down.
    if (!writable) {
        logging::logMessage("Buffer not writable", logging::LogLevel_DEBUG, "", 0);
        Dropped();
        return nullptr;
    }
    if (buffer) return buffer;
    // The picture outgrew the pair.
    auto fresh = buffers_->CreateFrontBackBuffer(format, size.first, size.second);
    if (fresh) {
        front_back_ = fresh;
        auto [again_writable, again] = fresh->GetBackBuffer(size.first, size.second);
        if (again_writable && again) {
            subscribers_->SetSharedBuffer(fresh);
            return again;
        }
    }
    logging::logMessage("New Buffer creation failed.", logging::LogLevel_DEBUG, "", 0);
    Dropped();
    return nullptr;
}

void ScalableSharedVideoTransformer::OnFrame(const webrtc::VideoFrame& frame)
{
    bool pace;
    {
        // The flag is copied and the lock released, because Process takes state_mutex_ itself.
        std::lock_guard lock(state_mutex_);
        pace = pace_;
    }
    if (pace)
        Pace(frame);
    else
        Process(frame);
}

void ScalableSharedVideoTransformer::Process(const webrtc::VideoFrame& frame)
{
    auto buffer = frame.video_frame_buffer();
    if (!buffer) return;
    const Size size = AdaptSize(frame.width(), frame.height(), frame.timestamp_us());
    int format;
    {
        std::shared_lock lock(encoder_mutex_);
        // Converting between formats is avoided where possible: an NV12 or I420 picture keeps its
        // format if the encoder accepts it. An I420 frame with only NV12 accepted becomes NV12.
        // Other buffer types count as I420, since they are turned into it below.
        const int own = buffer->type() == webrtc::VideoFrameBuffer::Type::kNV12 ? kNV12 : kI420;
        format = own;
        if (!accepted_formats_.empty() &&
            std::find(accepted_formats_.begin(), accepted_formats_.end(), own) == accepted_formats_.end())
            format = accepted_formats_.front();
    }
    webrtc::scoped_refptr<webrtc::VideoFrameBuffer> source = buffer;
    if (buffer->type() != webrtc::VideoFrameBuffer::Type::kI420 &&
        buffer->type() != webrtc::VideoFrameBuffer::Type::kNV12) {
        source = buffer->ToI420();
        if (!source) return;
    }
    webrtc::scoped_refptr<VLAVBuffer> output;
    bool own_ids;
    {
        std::lock_guard lock(state_mutex_);
        output = OutputBuffer(format, size);
        own_ids = own_frame_ids_;
    }
    if (!output) return;
    AVFrame_Ptr wrapper;
    // The planes are borrowed, not copied; source holds the reference that keeps them valid until
    // the conversion is done.
    if (const auto* i420 = source->GetI420()) {
        const uint8_t* planes[] = {i420->DataY(), i420->DataU(), i420->DataV()};
        const int strides[] = {i420->StrideY(), i420->StrideU(), i420->StrideV()};
        wrapper = wrap(AV_PIX_FMT_YUV420P, i420->width(), i420->height(), planes, strides, 3,
                       static_cast<size_t>(i420->StrideY()) * i420->height());
    } else if (const auto* nv12 = source->GetNV12()) {
        const uint8_t* planes[] = {nv12->DataY(), nv12->DataUV()};
        const int strides[] = {nv12->StrideY(), nv12->StrideUV()};
        wrapper = wrap(AV_PIX_FMT_NV12, nv12->width(), nv12->height(), planes, strides, 2,
                       static_cast<size_t>(nv12->StrideY()) * nv12->height());
    }
    if (!wrapper) return;
    if (!output->ConvertFrom(wrapper.get(), nullptr, nullptr)) return;
    // The counter advances only after a successful conversion, so dropped frames leave no gaps in
    // own ids. An id has 16 bits and wraps to 0 after 65535.
    const uint16_t id = own_ids ? frame_counter_.fetch_add(1) : frame.id();
    Deliver(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(output)
                .set_rotation(webrtc::kVideoRotation_0)
                .set_timestamp_us(frame.timestamp_us())
                .set_id(id)
                .build(),
            output);
}

void ScalableSharedVideoTransformer::Pace(const webrtc::VideoFrame& frame)
{
    if (!render_queue_) {
        queue_factory_ = queue_factory_fn_ ? queue_factory_fn_() : webrtc::CreateDefaultTaskQueueFactory();
        if (!queue_factory_) {
            logging::logMessage("Failed to create default task queue factory", logging::LogLevel_ERROR, "", 0);
            return;
        }
        render_queue_ = queue_factory_->CreateTaskQueue("DecodedRenderer", webrtc::TaskQueueFactory::Priority::HIGH);
        // Without a queue the frame is processed at once, unpaced; without a factory, above, it is
        // dropped. Either way the next frame tries again.
        if (!render_queue_) {
            Process(frame);
            return;
        }
    }
    // The grid step is 50,000/3 microseconds, and the multiplication by 3 keeps the sum in
    // integers. At 20,000 us, 3 * 20,000,000 ns rounded up to whole 50,000,000s gives step 2,
    // which is 33,333 us, a delay of 13,333 us.
    const int64_t now_ns = now_us() * 1000;
    // The next boundary of a 60 Hz grid at or after now.
    const int64_t tick = (3 * now_ns + 49'999'999) / 50'000'000 * 50'000 / 3;
    {
        std::unique_lock lock(pending_mutex_);
        // The newest frame wins. Frames at 20,000 and 30,000 us share the tick 33,333: the second
        // only replaces the first and returns, as the task is already posted.
        pending_ = frame;
        if (tick == next_render_tick_) return;
        next_render_tick_ = tick;
    }
    // The task holds a weak reference, so waiting work does not prolong the transformer's life. It
    // copies the frame under the lock and processes it after release, so new frames can be parked
    // meanwhile.
    render_queue_->PostDelayedHighPrecisionTask(
        [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::optional<webrtc::VideoFrame> copy;
            {
                std::shared_lock lock(self->pending_mutex_);
                copy = self->pending_;
            }
            if (copy) self->Process(*copy);
        },
        webrtc::TimeDelta::Micros(tick - now_ns / 1000));
}

void ScalableSharedVideoTransformer::OnDesktopFrame(std::unique_ptr<webrtc::DesktopFrame>& frame, uint16_t frame_id)
{
    if (!frame) return;
    const int64_t now = webrtc::TimeMicros();
    const int fw = frame->size().width(), fh = frame->size().height();
    // A side of 1 would become 0 when made even below.
    if (fw <= 1 || fh <= 1) return;
    const Size size = AdaptSize(fw, fh, now);
    const bool scaled = size.first != fw || size.second != fh;
    int format;
    {
        std::shared_lock lock(encoder_mutex_);
        // BGRA is kept only for an unscaled picture, and only if the encoder takes it or no sink
        // wants frames, leaving just the shared buffer's readers. An odd side counts as scaled:
        // 1921x1080 adapts to 1920x1080. Otherwise the first accepted format other than BGRA is
        // used, or I420.
        if (!scaled && (bgra_accepted_ || !broadcaster_.frame_wanted())) {
            format = kBGRA;
        } else {
            format = kI420;
            for (int f : accepted_formats_)
                if (f != kBGRA) {
                    format = f;
                    break;
                }
        }
    }
    webrtc::scoped_refptr<VLAVBuffer> output;
    {
        std::lock_guard lock(state_mutex_);
        output = OutputBuffer(format, size);
    }
    if (!output) return;
    const uint8_t* planes[] = {frame->data()};
    const int strides[] = {frame->stride()};
    // A desktop frame's fourth byte may be X's padding rather than alpha (the grab hands the server's pixels over
    // unchanged): read as BGR0, a BGRA output for the page comes out opaque, and I420 never looks at it.
    AVFrame_Ptr wrapper = wrap(AV_PIX_FMT_BGR0, fw & ~1, fh & ~1, planes, strides, 1,
                               static_cast<size_t>(frame->stride()) * fh);
    if (!wrapper) return;
    bool converted;
    {
        // The scaler and the intermediate picture serve the desktop path alone; their own lock keeps the state
        // mutex free while the frame is converted.
        std::lock_guard lock(desktop_mutex_);
        AVFrame* out = output->GetFrame();
        // The scaler context is reused while it matches the sizes and formats of both pictures,
        // and rebuilt when a window or the output size changes.
        if (!codec::sws_context_fits(context_, wrapper.get(), out)) {
            if (context_) sws_freeContext(context_);
            context_ = sws_getContext(wrapper->width, wrapper->height, AV_PIX_FMT_BGR0, out->width, out->height,
                                      static_cast<AVPixelFormat>(out->format), SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INT,
                                      nullptr, nullptr, nullptr);
        }
        // The comparison is with the wrapper's even size, not the frame's: 1921x1081 adapted to
        // 1920x1080 needs no intermediate picture, only losing its odd edge. When sizes do differ,
        // ConvertFrom also gets a picture of the source size in the output's format.
        const bool needs_middle = (format == kI420 || format == kNV12) &&
                                  (size.first != wrapper->width || size.second != wrapper->height);
        if (needs_middle) {
            const int av = codec::pixel_format_to_av(format);
            if (!intermediate_ || intermediate_->format != av || intermediate_->width != wrapper->width ||
                intermediate_->height != wrapper->height) {
                intermediate_.reset(av_frame_alloc());
                if (intermediate_) {
                    intermediate_->format = av;
                    intermediate_->width = wrapper->width;
                    intermediate_->height = wrapper->height;
                    // On failure the frame is thrown away, so no picture without pixels is passed
                    // on and the next frame allocates again.
                    if (av_frame_get_buffer(intermediate_.get(), 64) != 0) intermediate_.reset();
                }
            }
        }
        converted = output->ConvertFrom(wrapper.get(), context_, needs_middle ? intermediate_.get() : nullptr);
    }
    if (!converted) return;
    Deliver(webrtc::VideoFrame::Builder()
                .set_video_frame_buffer(output)
                .set_rotation(webrtc::kVideoRotation_0)
                .set_timestamp_us(now)
                .set_id(frame_id)
                .build(),
            output);
}

void ScalableSharedVideoTransformer::Deliver(webrtc::VideoFrame frame, const webrtc::scoped_refptr<VLAVBuffer>& output)
{
    {
        std::lock_guard lock(state_mutex_);
        // Published before the sinks are considered, so the shared buffer's readers get the frame
        // even when no sink wants it.
        if (front_back_) front_back_->Publish(frame.id(), output);
        const int64_t now = now_us();
        // Both figures are in milliseconds: a mark at 1,000,000 us and delivery at 1,004,500 us
        // add 4.5. Frames dropped earlier update neither, so the interval is between delivered
        // frames.
        processing_.Update(static_cast<double>(now - processing_mark_) / 1000.0);
        interval_.Update(static_cast<double>(now - interval_mark_) / 1000.0);
        interval_mark_ = now;
    }
    if (!broadcaster_.frame_wanted()) return;
    bool native;
    {
        std::shared_lock lock(encoder_mutex_);
        native = native_buffers_;
    }
    // Sinks get plain I420 unless the encoder handles native buffers. The frame is this method's
    // own copy, so changing its buffer leaves the published one alone.
    if (!native) frame.set_video_frame_buffer(output->ToI420());
    // Outside the encoder lock: a sink may make its encoder on this frame, and the new encoder's
    // description comes back through SetEncoderInfo, which takes that lock exclusively.
    broadcaster_.OnFrame(frame);
}

}  // namespace com::velmora::video
