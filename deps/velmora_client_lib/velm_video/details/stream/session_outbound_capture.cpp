// The capture of an outbound session: a requested source turned into a running capturer whose frames go
// through the session's transformer to the outgoing track, switching sources in place, following a minimised
// window, a camera that goes away, taking over another session's capture, and the capture status.
#include <memory>

#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"
#include "velmora_client_lib/velm_video/details/capture/camera_capturer.h"
#include "velmora_client_lib/velm_video/details/capture/desktop_capturer.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"
#include "velmora_client_lib/velm_video/details/stream/session_outbound.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {
namespace {

// The id that decides whether two requests mean the same capture. With a proxy it is the proxy's:
// source 7 with proxy 12 gives 12, source 7 alone gives 7.
int64_t captured_id(const SourceInfoScreenOrWindow& source)
{
    return source.proxyId.value_or(source.sourceId);
}

webrtc::VideoCaptureCapability to_webrtc(const VideoCaptureCapability& c)
{
    webrtc::VideoCaptureCapability out;
    out.width = c.width;
    out.height = c.height;
    out.maxFPS = c.maxFPS;
    // The type is carried over by number, so the values of the record's videoType have to match
    // those of webrtc::VideoType.
    out.videoType = static_cast<webrtc::VideoType>(c.videoType);
    out.interlaced = c.interlaced;
    return out;
}

}  // namespace

// Needs `capture_mutex_` held exclusively. What is stored here is what the next request is
// compared with, and what the error and window reports act on, so it is called once a request has
// been taken over.
void SessionOutbound::Store(const CapturableSourceInfo& info)
{
    applied_source_ = info;
}

// Sets the status but leaves `applied_source_` at the last request that was stored. The constant
// false lets a bool helper return it directly; the void methods discard it.
bool SessionOutbound::Fail()
{
    SetCaptureStatus(kCaptureFailed);
    return false;
}

void SessionOutbound::DropCapturer()
{
    // The sink is detached before the reference goes, so a capturer still held elsewhere no longer
    // has the transformer as its target.
    if (capturer_) capturer_->SetCaptureSink(nullptr);
    capturer_ = nullptr;
}

// Entry point for every kind of source, with the capture lock held. Watches that belong to the
// previous source end first, so that a late report about it is not taken for one about the new
// source. Every failing path ends in kCaptureFailed.
void SessionOutbound::SetupCapture(CaptureLock& lock, CapturableSourceInfo& info)
{
    // A type 3 request keeps the window watch for now, because SetupScreenOrWindow replaces it
    // itself. The exchange empties the member while reading the id, so one subscription is not
    // ended twice.
    if (info.type != 3 && minimization_watch_) source_gatherer_->unsubscribe_window(*std::exchange(minimization_watch_, std::nullopt));
    if (camera_watch_) source_gatherer_->unsubscribe_camera(*std::exchange(camera_watch_, std::nullopt));
    switch (info.type) {
    case 2:
    case 3:
        return SetupScreenOrWindow(lock, info);
    case 1:
        return SetupCamera(lock, info);
    case 4:
        return SetupAdoption(lock, info);
    default:
        Fail();
    }
}

void SessionOutbound::SetupScreenOrWindow(CaptureLock& lock, CapturableSourceInfo& info)
{
    // Replaces the capturer altogether. When none can be made, the session is left with neither
    // capturer nor video track source, and the caller must not store the request.
    auto new_desktop_capturer = [&](int64_t source_id, std::optional<int64_t> proxy_id) -> bool {
        video_track_source_ = nullptr;
        DropCapturer();
        transformer_->SetUseOwnFrameIds(true);
        if (capturers_.desktop)
            capturer_ = capturers_.desktop(info.type, source_id, proxy_id, IsPaused(), transformer_, work_thread_, buffer_manager_);
        else
            capturer_ = DesktopCapturer::Create(info.type, source_id, proxy_id, IsPaused(), transformer_, work_thread_, buffer_manager_);
        if (!capturer_) return Fail();
        // Comes after the assignment, since the callbacks are set on `capturer_` and remember it
        // to recognise its reports.
        SetupCapturerCallbacks(lock);
        ApplyQuality(info.quality);
        // The present audio source is passed back in, so SetTrackSources sees no audio change and
        // keeps the audio track.
        SetTrackSources(lock, CapturerTrackSource::Create(transformer_, true), audio_source_, info.quality);
        return true;
    };

    // Only the quality changes: capturer and tracks stay as they are, and without a capturer the
    // request is merely stored.
    if (std::holds_alternative<KeepCurrentSource>(info.source)) {
        if (capturer_) ApplyQuality(info.quality);
        return Store(info);
    }
    // Such a source is not compared with the applied one, so asking for it again starts a new
    // capturer.
    if (std::holds_alternative<PortalPickedSource>(info.source)) {
        if (new_desktop_capturer(-2, std::nullopt)) Store(info);
        return;
    }
    auto* source = std::get_if<SourceInfoScreenOrWindow>(&info.source);
    if (!source) return void(Fail());

    // A failed capture is started afresh even for the same source: the user applies it again to retry.
    const bool failed = capture_status_ == kCaptureFailed;
    // An identical request leaves the running capture alone. The type is compared as well, because
    // the same id under another type is another source. Differences in title or active state do
    // not count, but storing the request still records them.
    if (auto* applied = std::get_if<SourceInfoScreenOrWindow>(&applied_source_.source);
        !failed && applied && applied_source_.type == info.type && captured_id(*applied) == captured_id(*source) &&
        applied->minimized == source->minimized && applied->supportsAudio == source->supportsAudio &&
        applied_source_.quality == info.quality && applied_source_.captureAudio == info.captureAudio)
        return Store(info);

    // The watch is set before the minimised check, because a minimised window depends on it to be
    // captured again. The old subscription ends first: WatchWindow overwrites its id, and nothing
    // could end it afterwards.
    if (info.type == 3) {
        if (minimization_watch_) source_gatherer_->unsubscribe_window(*std::exchange(minimization_watch_, std::nullopt));
        WatchWindow(*source);
    }
    if (source->minimized) {
        DropCapturer();
        if (info.type == 2) return void(Fail());
        // No tracks go out while the window is minimised, and the status becomes kCaptureNoVideo
        // or kCaptureNoVideoPaused. The request is stored so that a later report has a window to
        // update; as the capturer is gone, that report then leads to a new one.
        SetTrackSources(lock, nullptr, nullptr, info.quality);
        return Store(info);
    }
    // The running capturer is pointed at the new source instead of being replaced. This needs the
    // same type and a capture that has not failed; anything else gets a new capturer below.
    if (capturer_ && !failed && info.type == applied_source_.type) {
        stream_log(logging::LogLevel_DEBUG, "Trying to switch to source " + std::to_string(source->sourceId) +
                                                " proxy: " + std::to_string(captured_id(*source)));
        if (!capturer_->SelectSource(source->sourceId, source->proxyId)) return void(Fail());
        auto track_source = video_track_source_;
        // The track source is missing after a capture error took the video away. While paused none
        // is made here, and the status becomes kCaptureNoVideoPaused. An existing one is reused,
        // so the video track stays the same and viewers need no new one.
        if (!track_source && !IsPaused()) track_source = CapturerTrackSource::Create(transformer_, true);
        ApplyQuality(info.quality);
        SetTrackSources(lock, track_source, info.captureAudio ? audio_source_ : nullptr, info.quality);
        return Store(info);
    }
    if (new_desktop_capturer(source->sourceId, source->proxyId)) Store(info);
}

void SessionOutbound::WatchWindow(const SourceInfoScreenOrWindow& window)
{
    SourceWithProxy current;
    current.source.id = window.sourceId;
    current.source.title = window.title;
    current.source.display_id = window.displayId;
    current.listed_id = window.sourceId;
    current.proxy_id = window.proxyId;
    current.minimized = window.minimized;
    current.supports_audio = window.supportsAudio;
    current.active = window.active;
    // The report is passed on to the signalling thread because its handler takes `capture_mutex_`,
    // which is held during this call: a report made from within the subscription would otherwise
    // block on it. The task holds only a weak reference, so a queued report does not keep the
    // session alive.
    minimization_watch_ = source_gatherer_->subscribe_window(
        window.sourceId,
        [weak = weak_self()](const std::optional<SourceWithProxy>& report) {
            auto self = weak.lock();
            if (!self) return;
            self->signaling_thread_->PostTask([weak, report] {
                if (auto self = weak.lock()) self->OnSourceMinimizationChanged(report);
            });
        },
        current);
}

void SessionOutbound::WatchCamera(const std::string& device_id)
{
    camera_watch_ = source_gatherer_->subscribe_camera(device_id, [weak = weak_self()] {
        // No capturer is named, so OnCaptureError does not compare the report with the current
        // one.
        if (auto self = weak.lock()) self->OnCaptureError();
    });
}

// Opens a camera with the device capability closest to the requested one. A camera brings no
// audio, so any audio track of the previous source is dropped.
void SessionOutbound::SetupCamera(CaptureLock& lock, CapturableSourceInfo& info)
{
    auto* camera = std::get_if<CameraSelection>(&info.source);
    if (!camera) return void(Fail());
    // The same camera with the same size, interlacing, quality and audio choice is not reopened
    // unless its capture failed. A change of only maxFPS or videoType in the requested capability
    // is stored without reopening.
    if (auto* applied = std::get_if<CameraSelection>(&applied_source_.source);
        capture_status_ != kCaptureFailed && applied && applied_source_.type == 1 && applied->uniqueDeviceId == camera->uniqueDeviceId &&
        applied_source_.quality == info.quality && applied->requestedCapability.width == camera->requestedCapability.width &&
        applied->requestedCapability.height == camera->requestedCapability.height &&
        applied->requestedCapability.interlaced == camera->requestedCapability.interlaced &&
        applied_source_.captureAudio == info.captureAudio)
        return Store(info);
    video_track_source_ = nullptr;
    // The session lets go of the old capturer before opening the new one, which may be for the
    // same device at another size.
    DropCapturer();
    // Stays at its default values when there is no device info, and is then handed to the capturer
    // like that.
    webrtc::VideoCaptureCapability matched;
    std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> device_info;
    if (capturers_.device_info)
        device_info = capturers_.device_info();
    else
        device_info.reset(webrtc::VideoCaptureFactory::CreateDeviceInfo());
    if (device_info)
        device_info->GetBestMatchedCapability(camera->uniqueDeviceId.c_str(), to_webrtc(camera->requestedCapability), matched);
    transformer_->SetUseOwnFrameIds(true);
    if (capturers_.camera)
        capturer_ = capturers_.camera(transformer_, camera->uniqueDeviceId, matched, IsPaused(), work_thread_);
    else
        capturer_ = CameraCapturer::Create(transformer_, camera->uniqueDeviceId, matched, IsPaused(), work_thread_);
    if (!capturer_) return void(Fail());
    // Set only once the capturer exists, so a failed opening leaves no watch behind.
    WatchCamera(camera->uniqueDeviceId);
    auto track_source = CapturerTrackSource::Create(transformer_, false);
    ApplyQuality(info.quality);
    SetTrackSources(lock, track_source, nullptr, info.quality);
    Store(info);
}

// Moves the running capturer, its camera watch and its audio source from another session into this
// one, without restarting the capture.
void SessionOutbound::SetupAdoption(CaptureLock& lock, CapturableSourceInfo& info)
{
    auto* named = std::get_if<std::shared_ptr<I_Session_Outbound>>(&info.source);
    if (!named) return void(Fail());
    auto other = std::dynamic_pointer_cast<SessionOutbound>(*named);
    // Naming itself keeps the capture as it is; the applied source is left alone, since storing the request
    // would make the session hold itself.
    if (other.get() == this) return;
    // Null for an empty pointer or another implementation of the interface; the request is then
    // stored and the present capture goes on.
    if (!other) return Store(info);
    video_track_source_ = nullptr;
    DropCapturer();
    transformer_->SetUseOwnFrameIds(true);
    // Takes the other session's capture lock while this session's is held. The check for naming
    // itself must therefore come first, or this would lock the same mutex twice.
    capturer_ = other->TakeCapturer();
    // Taking over a session without capture is not defined: there is nothing to carry over.
    if (!capturer_) return void(Fail());
    // TakeCapturer removed the sink, so frames reach a transformer again only from here on.
    capturer_->SetCaptureSink(transformer_);
    // TakeCapturer leaves the other session's applied source untouched, so its type and device can
    // still be read. Reading the device id also ends the other session's watch, and this session
    // starts its own.
    if (other->GetAppliedType() == 1)
        if (auto device = other->GetCameraDeviceId(); device && !device->empty()) WatchCamera(*device);
    // Replaces the callbacks that the other session may have set, so that errors and frame reports
    // come here.
    SetupCapturerCallbacks(lock);
    ApplyQuality(info.quality);
    auto audio = other->TakeAudioSource();
    SetTrackSources(lock, CapturerTrackSource::Create(transformer_, true), audio, info.quality);
    // The request is rewritten before it is stored, because keeping it would make this session
    // hold the other one alive. Recorded as type 3, the capturer can later be switched in place by
    // a window request, and its errors still end in kCaptureFailed.
    info.type = 3;
    info.source = PortalPickedSource{};
    Store(info);
}

// Makes a new track only for a source that is a different object from before, and hands the tracks
// to the viewers' connections later on the signalling thread. An empty source removes its track.
// Needs the capture lock, and `capturer_` already in its new state.
void SessionOutbound::SetTrackSources(CaptureLock&, webrtc::scoped_refptr<CapturerTrackSource> video,
                                      webrtc::scoped_refptr<webrtc::AudioSourceInterface> audio,
                                      const Capture_Quality& quality)
{
    const auto old_video = video_track_source_;
    const auto old_audio = audio_source_;
    video_track_source_ = video;
    const bool paused = IsPaused();
    if (video) {
        // An adopted capturer may have been delivering before the callbacks were set, so its
        // present state is sent once here.
        SetFramesFlowing(capturer_ && capturer_->AreFramesFlowing());
        SetCaptureStatus(paused ? kCapturePaused : kCaptureActive);
    } else {
        SetCaptureStatus(paused ? kCaptureNoVideoPaused : kCaptureNoVideo);
    }
    audio_source_ = audio;
    const bool video_changed = old_video != video;
    const bool audio_changed = old_audio != audio;
    auto weak = weak_self();
    if (video_changed || audio_changed) {
        if (video_changed) video_track_ = video ? peer_connection_factory_->CreateVideoTrack(video, "outgoing_video") : nullptr;
        if (audio_changed) audio_track_ = audio ? peer_connection_factory_->CreateAudioTrack("outgoing_audio", audio.get()) : nullptr;
        // Tracks and quality are copied into the task, since it runs without the capture lock and
        // the members may have changed by then.
        signaling_thread_->PostTask([weak, v = video_track_, a = audio_track_, q = to_stream_quality(quality)] {
            if (auto self = weak.lock()) self->ApplyTracksToConnections(v, a, q);
        });
        return;
    }
    // With both sources unchanged only the quality is applied, in a task that takes the capture
    // lock itself. The quality is copied because the reference may not outlive this call.
    signaling_thread_->PostTask([weak, quality] {
        auto self = weak.lock();
        if (!self) return;
        std::unique_lock lock(self->capture_mutex_);
        self->ApplyQuality(quality);
    });
}

void SessionOutbound::SetCaptureStatus(int32_t status)
{
    // Only a change is reported, so a second failure in a row sends no update. Each return to
    // kCaptureActive, such as after a pause, calls StartStatsReporting again.
    if (status == capture_status_) return;
    capture_status_ = status;
    if (status == kCaptureActive) StartStatsReporting();
    if (status == kCaptureFailed) stream_log(logging::LogLevel_DEBUG, "Capture failed");
    SendUpdate({{"captureStatus", status}});
}

// Passes one quality to the three places that enforce it: frame rate at the capturer, size at the
// transformer, limits at the encoder. Without a broadcaster the encoder's part is only remembered.
void SessionOutbound::ApplyQuality(const Capture_Quality& quality)
{
    // The capturer takes thousandths of a frame per second: 30 fps becomes 30000. Widening to 64
    // bits first keeps the product from overflowing.
    if (capturer_) capturer_->SetMaxFramerate(int64_t{quality.fps} * 1000);
    transformer_->SetMaxResolution(std::pair{quality.width, quality.height});
    // Taken while the capture lock is held, so code holding `encoder_mutex_` must not go on to
    // take `capture_mutex_`.
    std::unique_lock lock(encoder_mutex_);
    encoder_quality_ = quality;
    if (encoder_broadcaster_) encoder_broadcaster_->SetStreamLimits(stream_limits(quality));
}

void SessionOutbound::SetupCapturerCallbacks(CaptureLock&)
{
    auto weak = weak_self();
    // A capturer reports from its own thread, on which this session may be waiting with the capture lock held
    // (selecting a source, dropping the capturer): the report is handled on the signalling thread, and only
    // while that capturer is still the session's.
    capturer_->SetOnCaptureError([weak, signaling = signaling_thread_, from = std::weak_ptr<CaptureBase>(capturer_)] {
        signaling->PostTask([weak, from] {
            if (auto self = weak.lock()) self->OnCaptureError(std::optional(from));
        });
    });
    // This report and the next one are handled directly on the reporting thread; they only send an
    // update and touch no capture state.
    capturer_->SetOnSourceSelected([weak] {
        if (auto self = weak.lock()) self->SetSourceSelected();
    });
    capturer_->SetOnFramesFlowing([weak](bool flowing) {
        if (auto self = weak.lock()) self->SetFramesFlowing(flowing);
    });
}

void SessionOutbound::SetFramesFlowing(bool flowing)
{
    SendUpdate({{"framesFlowing", flowing}});
}

void SessionOutbound::SetSourceSelected()
{
    SendUpdate({{"sourceSelected", true}});
}

void SessionOutbound::OnCaptureError(const std::optional<std::weak_ptr<CaptureBase>>& from)
{
    CaptureLock lock(capture_mutex_);
    // The expiry check is needed besides the comparison: an expired reference locks to null, which
    // would equal an empty `capturer_` and let a stale report through.
    if (from && (from->expired() || from->lock() != capturer_)) return;
    if (applied_source_.type == 3) {
        if (auto* window = std::get_if<SourceInfoScreenOrWindow>(&applied_source_.source)) {
            // A window that cannot be captured is treated as minimised until the gatherer sees it again.
            window->minimized = true;
            // The capturer itself is kept. When a report says the window is no longer minimised,
            // it differs from the state set above, so SetupScreenOrWindow selects the window on
            // this capturer and makes a new track source.
            SetTrackSources(lock, nullptr, nullptr, applied_source_.quality);
            source_gatherer_->forget_window_state(window->sourceId);
            return;
        }
        if (!std::holds_alternative<PortalPickedSource>(applied_source_.source)) return;
    }
    SetCaptureStatus(kCaptureFailed);
    SendEvent("streamCaptureError", nlohmann::json::object());
}

// Turns a report about the watched window into an ordinary request, so minimising, restoring and a
// changed proxy take the same path as a source chosen by the user. Runs on the signalling thread.
void SessionOutbound::OnSourceMinimizationChanged(const std::optional<SourceWithProxy>& report)
{
    CaptureLock lock(capture_mutex_);
    stream_log(logging::LogLevel_DEBUG, std::string("OnSourceMinimizationChanged: ") + (report ? "1" : "0"));
    if (!report) {
        // The gatherer ends the watch of a window that is gone.
        minimization_watch_.reset();
        return SetCaptureStatus(kCaptureFailed);
    }
    if (applied_source_.type <= 1) {
        stream_log(logging::LogLevel_DEBUG, "OnSourceMinimizationChanged Stream_Type::NONE");
        return SetCaptureStatus(kCaptureFailed);
    }
    auto* applied = std::get_if<SourceInfoScreenOrWindow>(&applied_source_.source);
    if (!applied) {
        stream_log(logging::LogLevel_DEBUG, "OnSourceMinimizationChanged !curr_info");
        if (minimization_watch_) source_gatherer_->unsubscribe_window(*std::exchange(minimization_watch_, std::nullopt));
        return SetCaptureStatus(kCaptureFailed);
    }
    CapturableSourceInfo info;
    info.type = 3;
    info.quality = applied_source_.quality;
    info.captureAudio = applied_source_.captureAudio;
    // Source and display id stay those of the applied window; the rest comes from the report. If
    // the proxy changes from none to 12, the captured id changes with it and the running capturer
    // is switched over.
    SourceInfoScreenOrWindow window = *applied;
    window.title = report->source.title;
    window.proxyId = report->proxy_id;
    window.minimized = report->minimized;
    window.supportsAudio = report->supports_audio;
    window.active = report->active;
    info.source = window;
    SetupCapture(lock, info);
}

// Hands the capturer over still running but without a sink. Applied source, status and tracks stay
// as they were, which SetupAdoption relies on when it asks for the type and device afterwards.
std::shared_ptr<CaptureBase> SessionOutbound::TakeCapturer()
{
    CaptureLock lock(capture_mutex_);
    if (!capturer_) return nullptr;
    capturer_->SetCaptureSink(nullptr);
    return std::exchange(capturer_, nullptr);
}

// The caller becomes the holder of the audio source; this session's audio track member is not
// touched.
webrtc::scoped_refptr<webrtc::AudioSourceInterface> SessionOutbound::TakeAudioSource()
{
    CaptureLock lock(capture_mutex_);
    return std::exchange(audio_source_, nullptr);
}

// More than a read: it also ends this session's camera watch, so that the loss of a camera that
// was handed over is no longer reported here. That is why it takes the lock exclusively, while
// GetAppliedType can share it.
std::optional<std::string> SessionOutbound::GetCameraDeviceId()
{
    CaptureLock lock(capture_mutex_);
    if (applied_source_.type != 1) return std::nullopt;
    if (camera_watch_) source_gatherer_->unsubscribe_camera(*std::exchange(camera_watch_, std::nullopt));
    if (auto* camera = std::get_if<CameraSelection>(&applied_source_.source)) return camera->uniqueDeviceId;
    return std::nullopt;
}

int32_t SessionOutbound::GetAppliedType() const
{
    std::shared_lock lock(capture_mutex_);
    return applied_source_.type;
}

}  // namespace com::velmora::video
