/*
 * Lets several WebRTC encoders of one codec name drive a single real one. The factory looks up or
 * creates the broadcaster for a name and returns a receiver that forwards its calls there. Frames
 * go down through Encode, which counts the offers and runs the real encoder on the last one;
 * images come back through OnEncodedImage to the registered callbacks while that call still holds
 * the encoder lock. Rates take another path: they are stored per receiver, combined, and handed on
 * only when they differ enough from the last ones applied. A receiver's destruction unregisters it
 * first and then lets the factory decide whether to drop the broadcaster.
 */
#include "velmora_client_lib/velm_video/codec/shared_encoder_factory.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <sstream>

#include "velmlog/src/lib/log.h"
#include "webrtc/api/units.h"

namespace com::velmora::video::codec {

namespace {

void log_debug(const std::string& text) { logging::logMessage(text, logging::LogLevel_DEBUG, "", 0); }

// kbit/s as the rate rules count them: bit/s divided by 1000, truncated.
int64_t kbps(const webrtc::VideoBitrateAllocation& allocation) { return allocation.get_sum_bps() / 1000; }

// Every layer that has a rate, multiplied by `factor` and truncated.
webrtc::VideoBitrateAllocation ScaleBitrateAllocation(const webrtc::VideoBitrateAllocation& allocation, double factor)
{
    // Layers without a rate stay unset instead of becoming 0. Each product is cut to whole bit/s,
    // so 1001 by 0.5 gives 500. The callers pass a cap divided by a larger sum, or a harmonic mean
    // divided by the best rate, so the factor does not raise a layer and the cast keeps its range.
    webrtc::VideoBitrateAllocation scaled;
    for (size_t s = 0; s < webrtc::kMaxSpatialLayers; ++s)
        for (size_t t = 0; t < webrtc::kMaxTemporalStreams; ++t)
            if (allocation.HasBitrate(s, t))
                scaled.SetBitrate(s, t, static_cast<uint32_t>(allocation.GetBitrate(s, t) * factor));
    return scaled;
}

}  // namespace

VelmoraSFUEncoderBroadcaster::VelmoraSFUEncoderBroadcaster(const webrtc::Environment& env,
                                                           InternalVelmoraEncoderFactory& factory,
                                                           const webrtc::SdpVideoFormat& format)
    : VelmoraSFUEncoderBroadcaster(factory.CreateWithCoderInfo(env, format), format.name)
{
}

// The callback is registered once here and stays the broadcaster itself; receivers come and go in
// callbacks_ without the encoder noticing. The parameter `name` has been moved from by the time
// the body runs, so the log line reads name_.
VelmoraSFUEncoderBroadcaster::VelmoraSFUEncoderBroadcaster(CreatedEncoder created, std::string name)
    : encoder_(std::move(created.encoder)), coder_(std::move(created.coder)), name_(std::move(name)), now_us_(&webrtc::TimeMicros)
{
    log_debug("ENCODER create: " + name_);
    if (encoder_) encoder_->RegisterEncodeCompleteCallback(this);
}

VelmoraSFUEncoderBroadcaster::~VelmoraSFUEncoderBroadcaster()
{
    log_debug("ENCODER destory: " + name_);
    if (encoder_) {
        // Unregistering comes before Release, so that the encoder no longer holds a pointer to
        // this object while it shuts down.
        encoder_->RegisterEncodeCompleteCallback(nullptr);
        encoder_->Release();
    }
}

int VelmoraSFUEncoderBroadcaster::InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings)
{
    std::unique_lock lock(encoder_mutex_);
    if (!encoder_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    return encoder_->InitEncode(codec_settings, settings);
}

// Each receiver's call initialises the one shared encoder again, with that receiver's settings.
// The size of the last encoded frame only goes into the log line; the settings are passed on
// unchanged.
int VelmoraSFUEncoderBroadcaster::InitEncodeForReceiver(const webrtc::VideoCodec* codec_settings, const Settings& settings)
{
    std::optional<std::pair<int32_t, int32_t>> last;
    {
        // The shared lock ends with this block because InitEncode takes the same mutex
        // exclusively, and a std::shared_mutex held by this thread would deadlock there.
        std::shared_lock lock(encoder_mutex_);
        last = last_frame_size_;
    }
    if (last && codec_settings) {
        log_debug("Configured encoder resolution: " + std::to_string(codec_settings->width) + "x" +
                  std::to_string(codec_settings->height) + " limit to: " + std::to_string(last->first) + "x" +
                  std::to_string(last->second));
    }
    return InitEncode(codec_settings, settings);
}

int32_t VelmoraSFUEncoderBroadcaster::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback*)
{
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

int32_t VelmoraSFUEncoderBroadcaster::Release()
{
    std::unique_lock lock(encoder_mutex_);
    if (!encoder_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    return encoder_->Release();
}

int32_t VelmoraSFUEncoderBroadcaster::Encode(const webrtc::VideoFrame& frame,
                                             const std::vector<webrtc::VideoFrameType>* frame_types)
{
    static const std::vector<webrtc::VideoFrameType> kNoTypes;
    const auto& types = frame_types ? *frame_types : kNoTypes;
    std::unique_lock lock(encoder_mutex_);
    if (!encoder_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    // The id stays set after the frame is encoded, so a surplus offer of the same frame lands here
    // too, takes the counter below 0 and is not encoded a second time. Types are merged only when
    // both lists have the same length; otherwise the first offer's list stands.
    if (pending_frame_id_ && *pending_frame_id_ == frame.id()) {
        // Key (3) sorts below delta (4): a key-frame request from any receiver wins.
        if (!types.empty() && types.size() == pending_frame_types_.size())
            for (size_t i = 0; i < types.size(); ++i)
                pending_frame_types_[i] = std::min(pending_frame_types_[i], types[i]);
    } else {
        pending_frame_id_ = frame.id();
        // The number of offers to wait for is fixed at the first one, from the callbacks
        // registered then; a callback added later counts from the next frame. Each registered
        // callback needs a matching Encode call, or the frame stays pending until a new id
        // replaces it.
        outstanding_offers_ = static_cast<int64_t>(callbacks_.size());
        pending_frame_types_ = types;
    }
    // With three callbacks the counter goes 3, 2, 1, 0 and the third call encodes. With no
    // callback it starts at 0, drops to -1, and nothing is encoded.
    if (--outstanding_offers_ != 0) return webrtc::WEBRTC_VIDEO_CODEC_OK;
    last_frame_size_ = std::make_pair(frame.width(), frame.height());
    if (std::find(pending_frame_types_.begin(), pending_frame_types_.end(), webrtc::VideoFrameType::kVideoFrameKey) !=
        pending_frame_types_.end())
        key_answers_.Request();
    const bool key = key_answers_.KeyFrameNow(now_us_());
    // A request kept from an earlier frame is answered by this one, whose receivers asked for nothing.
    if (key && pending_frame_types_.empty()) pending_frame_types_.push_back(webrtc::VideoFrameType::kVideoFrameKey);
    // All key and delta entries get the same answer, so the streams switch together: [key, delta]
    // becomes [key, key] when a key frame is due and [delta, delta] while the request is held
    // back. Other frame types are left as they are.
    for (auto& type : pending_frame_types_)
        if (type == webrtc::VideoFrameType::kVideoFrameKey || type == webrtc::VideoFrameType::kVideoFrameDelta)
            type = key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    return encoder_->Encode(frame, &pending_frame_types_);
}

void VelmoraSFUEncoderBroadcaster::SetRates(const RateControlParameters& parameters)
{
    std::ostringstream text;
    text << "RATE UPDATE " << kbps(parameters.target_bitrate) << ", fps: " << parameters.framerate_fps;
    log_debug(text.str());
    std::unique_lock lock(encoder_mutex_);
    if (encoder_) encoder_->SetRates(parameters);
}

void VelmoraSFUEncoderBroadcaster::OnPacketLossRateUpdate(float packet_loss_rate)
{
    std::unique_lock lock(encoder_mutex_);
    if (encoder_) encoder_->OnPacketLossRateUpdate(packet_loss_rate);
}

void VelmoraSFUEncoderBroadcaster::OnRttUpdate(int64_t rtt_ms)
{
    std::unique_lock lock(encoder_mutex_);
    if (encoder_) encoder_->OnRttUpdate(rtt_ms);
}

webrtc::VideoEncoder::EncoderInfo VelmoraSFUEncoderBroadcaster::GetEncoderInfo() const
{
    std::shared_lock lock(encoder_mutex_);
    return encoder_ ? encoder_->GetEncoderInfo() : EncoderInfo();
}

// Callbacks run under the exclusive encoder lock, so one that calls back into a broadcaster method
// taking that lock, such as RemoveCallback, would deadlock. The pacer is told of each key frame
// the encoder delivers, whether or not a receiver asked for it. The callbacks' own results are
// dropped.
webrtc::EncodedImageCallback::Result VelmoraSFUEncoderBroadcaster::OnEncodedImage(const webrtc::EncodedImage& image,
                                                                                const webrtc::CodecSpecificInfo* info)
{
    // Runs inside Encode, which holds the encoder lock.
    if (image._frameType == webrtc::VideoFrameType::kVideoFrameKey) key_answers_.OnKeyFrame(now_us_());
    for (auto* callback : callbacks_) callback->OnEncodedImage(image, info);
    return Result(Result::OK, 0);
}

void VelmoraSFUEncoderBroadcaster::OnDroppedFrame(DropReason reason)
{
    log_debug("OnDroppedFrame: " + std::to_string(static_cast<int>(reason)));
    for (auto* callback : callbacks_) callback->OnDroppedFrame(reason);
}

void VelmoraSFUEncoderBroadcaster::SetClock(std::function<int64_t()> now_us)
{
    std::unique_lock lock(encoder_mutex_);
    now_us_ = std::move(now_us);
}

// New limits touch neither the stored wishes nor the running encoder; they take effect for a
// receiver when it next reports its rates.
void VelmoraSFUEncoderBroadcaster::SetStreamLimits(std::optional<Stream_Limits> limits)
{
    std::unique_lock lock(encoder_mutex_);
    limits_ = limits;
}

// The pointer serves only as a key and is not dereferenced. Until the receiver reports rates, its
// entry is passed over when rates are combined.
void VelmoraSFUEncoderBroadcaster::AddReceiver(const VelmoraSFUEncoderReceiver* receiver)
{
    std::unique_lock lock(receivers_mutex_);
    receivers_.push_back({receiver, std::nullopt, false});
}

void VelmoraSFUEncoderBroadcaster::RemoveReceiver(const VelmoraSFUEncoderReceiver* receiver)
{
    {
        // The lock must end before ApplyCombinedRates, which takes it again. Without the departed
        // entry the remaining receivers may get higher rates; after the last one there is nothing
        // to combine and the encoder keeps its rates.
        std::unique_lock lock(receivers_mutex_);
        std::erase_if(receivers_, [receiver](const ReceiverEntry& e) { return e.receiver == receiver; });
    }
    ApplyCombinedRates();
}

void VelmoraSFUEncoderBroadcaster::AddCallback(webrtc::EncodedImageCallback* callback)
{
    std::unique_lock lock(encoder_mutex_);
    callbacks_.push_back(callback);
}

// Waits for the encoder lock, so a running Encode has finished its deliveries before the callback
// goes, and its owner may destroy it afterwards. Equal pointers are all erased at once.
void VelmoraSFUEncoderBroadcaster::RemoveCallback(webrtc::EncodedImageCallback* callback)
{
    std::unique_lock lock(encoder_mutex_);
    std::erase(callbacks_, callback);
}

bool VelmoraSFUEncoderBroadcaster::HasCallbacks() const
{
    std::shared_lock lock(encoder_mutex_);
    return !callbacks_.empty();
}

void VelmoraSFUEncoderBroadcaster::SetReceiverRates(const VelmoraSFUEncoderReceiver* receiver,
                                                    const RateControlParameters& parameters)
{
    RateControlParameters rates = parameters;
    std::optional<int64_t> cap;
    {
        std::shared_lock lock(encoder_mutex_);
        if (limits_) cap = (*limits_)[0];
    }
    if (cap) {
        const auto cap_bps = static_cast<uint64_t>(*cap);
        for (auto* allocation : {&rates.bitrate, &rates.target_bitrate}) {
            const uint64_t sum = allocation->get_sum_bps();
            // Both allocations are measured against the cap separately. With a cap of 1000000 and
            // a sum of 4000000 the factor is 0.25, and a layer of 1500000 becomes 375000. A sum of
            // 0 is never above the cap, so the division has no zero divisor.
            if (cap_bps < sum) *allocation = ScaleBitrateAllocation(*allocation, static_cast<double>(cap_bps) / sum);
        }
    }
    bool limiting = false;
    {
        std::unique_lock lock(receivers_mutex_);
        auto it = std::find_if(receivers_.begin(), receivers_.end(),
                               [receiver](const ReceiverEntry& e) { return e.receiver == receiver; });
        if (it == receivers_.end()) return;
        // A receiver counts as limiting from its first drop in target, bitrate or frame rate, and
        // keeps the mark as long as its entry lives. The first report has nothing to compare with
        // and sets no mark. Values are compared after capping and in whole kbit/s, so 1500900 to
        // 1500100 is no drop.
        if (it->rates && !it->limiting) {
            it->limiting = kbps(rates.target_bitrate) < kbps(it->rates->target_bitrate) ||
                           kbps(rates.bitrate) < kbps(it->rates->bitrate) ||
                           rates.framerate_fps < it->rates->framerate_fps;
        }
        it->rates = rates;
        limiting = it->limiting;
    }
    // Reports of a receiver that has never dropped are only stored; they reach the encoder when
    // another event triggers the combining. The call stands outside the block because it locks the
    // receivers itself.
    if (limiting) ApplyCombinedRates();
}

// Only limiting receivers enter the average, while the best target among all reporting receivers
// supplies the layer layout. With no limiting receiver the first reported rates are used, and with
// exactly one the best rates, both unscaled.
std::optional<webrtc::VideoEncoder::RateControlParameters> VelmoraSFUEncoderBroadcaster::CombineReceiverRates() const
{
    std::shared_lock lock(receivers_mutex_);
    const ReceiverEntry* best = nullptr;
    const ReceiverEntry* first = nullptr;
    int n = 0;
    double inverse_kbps = 0, inverse_fps = 0;
    for (const auto& entry : receivers_) {
        if (!entry.rates) continue;
        if (!first) first = &entry;
        if (!best || kbps(entry.rates->target_bitrate) > kbps(best->rates->target_bitrate)) best = &entry;
        if (entry.limiting) {
            ++n;
            // A limiting target under 1 kbit/s adds infinity here, which makes the average and the
            // factor 0.
            inverse_kbps += 1.0 / static_cast<double>(kbps(entry.rates->target_bitrate));
            inverse_fps += 1.0 / entry.rates->framerate_fps;
        }
    }
    if (!first) return std::nullopt;
    if (n == 0) return first->rates;
    const int64_t best_kbps = kbps(best->rates->target_bitrate);
    // A best target of 0 kbit/s leaves nothing to scale (and the ratio undefined).
    if (n == 1 || best_kbps == 0) return best->rates;
    // The harmonic mean leans towards the slow receivers. Limiting targets of 3000 and 1000 kbit/s
    // give 2 / (1/3000 + 1/1000) = 1500; with a best target of 3000 the factor is 0.5. Frame rates
    // of 30 and 15 average to 20 in the same way.
    const double factor = (n / inverse_kbps) / static_cast<double>(best_kbps);
    if (factor == 1.0) return best->rates;
    RateControlParameters combined = *best->rates;
    combined.target_bitrate = ScaleBitrateAllocation(combined.target_bitrate, factor);
    combined.framerate_fps = n / inverse_fps;
    return combined;
}

void VelmoraSFUEncoderBroadcaster::ApplyCombinedRates()
{
    std::lock_guard rates_lock(rates_mutex_);
    auto combined = CombineReceiverRates();
    if (!combined) return;
    std::optional<RateControlParameters> applied;
    {
        std::shared_lock lock(receivers_mutex_);
        applied = applied_rates_;
    }
    // The comparison is with the rates last handed over, not the last ones computed, so a slow
    // drift adds up until it passes the threshold. The first combined rates have nothing to
    // compare with and go straight through.
    if (applied) {
        const int64_t old_kbps = kbps(applied->target_bitrate);
        const int64_t change = std::llabs(kbps(combined->target_bitrate) - old_kbps);
        // A change of up to a tenth counts as small: 2000 to 1850 kbit/s is 0.075 and may be
        // skipped, 2000 to 1700 is 0.15 and goes through. An old target under 1000 bit/s truncates
        // to 0 kbit/s, so it is tested first to keep 0 out of the divisor.
        const bool small_relative = applied->target_bitrate.get_sum_bps() < 1000 ||
                                    static_cast<float>(change) / static_cast<float>(old_kbps) <= 0.1f;
        if (change <= 200000 && std::fabs(combined->framerate_fps - applied->framerate_fps) <= 10.0 && small_relative)
            return;
    }
    {
        std::unique_lock lock(receivers_mutex_);
        applied_rates_ = combined;
    }
    SetRates(*combined);
}

VelmoraSFUEncoderReceiver::VelmoraSFUEncoderReceiver(std::shared_ptr<VelmoraSFUEncoderBroadcaster> broadcaster,
                                                     std::function<void()> on_destroy)
    : broadcaster_(std::move(broadcaster)), on_destroy_(std::move(on_destroy))
{
    if (broadcaster_) broadcaster_->AddReceiver(this);
}

VelmoraSFUEncoderReceiver::~VelmoraSFUEncoderReceiver()
{
    if (broadcaster_) {
        // The callback has to go before on_destroy_ runs: the factory's action asks HasCallbacks,
        // and this receiver's own callback would otherwise keep the broadcaster listed.
        if (callback_) broadcaster_->RemoveCallback(callback_);
        broadcaster_->RemoveReceiver(this);
    }
    if (on_destroy_) on_destroy_();
}

int VelmoraSFUEncoderReceiver::InitEncode(const webrtc::VideoCodec* codec_settings, const Settings& settings)
{
    if (!broadcaster_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    return broadcaster_->InitEncodeForReceiver(codec_settings, settings);
}

int32_t VelmoraSFUEncoderReceiver::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback)
{
    if (!broadcaster_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    // The old callback is removed before the new one is added, so a receiver holds one entry at
    // most. A second entry would make Encode wait for an offer that this receiver does not send.
    if (callback_) broadcaster_->RemoveCallback(callback_);
    callback_ = callback;
    // A null registration only unregisters: delivery never meets a null callback.
    if (callback_) broadcaster_->AddCallback(callback_);
    return webrtc::WEBRTC_VIDEO_CODEC_OK;
}

// Other receivers may still be using the shared encoder. The callback stays registered too, and
// frames go on waiting for this receiver's offer until it registers null or is destroyed.
int32_t VelmoraSFUEncoderReceiver::Release() { return webrtc::WEBRTC_VIDEO_CODEC_OK; }

int32_t VelmoraSFUEncoderReceiver::Encode(const webrtc::VideoFrame& frame,
                                          const std::vector<webrtc::VideoFrameType>* frame_types)
{
    if (!broadcaster_) return webrtc::WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    return broadcaster_->Encode(frame, frame_types);
}

void VelmoraSFUEncoderReceiver::SetRates(const RateControlParameters& parameters)
{
    if (broadcaster_) broadcaster_->SetReceiverRates(this, parameters);
}

void VelmoraSFUEncoderReceiver::OnPacketLossRateUpdate(float packet_loss_rate)
{
    if (broadcaster_) broadcaster_->OnPacketLossRateUpdate(packet_loss_rate);
}

void VelmoraSFUEncoderReceiver::OnRttUpdate(int64_t rtt_ms)
{
    if (broadcaster_) broadcaster_->OnRttUpdate(rtt_ms);
}

webrtc::VideoEncoder::EncoderInfo VelmoraSFUEncoderReceiver::GetEncoderInfo() const
{
    return broadcaster_ ? broadcaster_->GetEncoderInfo() : EncoderInfo();
}

VelmoraSharedVideoEncoderFactory::VelmoraSharedVideoEncoderFactory(Broadcaster_Callback on_created,
                                                                   Broadcaster_Callback on_removed)
    : on_created_(std::move(on_created)), on_removed_(std::move(on_removed)),
      internal_(std::make_unique<InternalVelmoraEncoderFactory>())
{
}

std::vector<webrtc::SdpVideoFormat> VelmoraSharedVideoEncoderFactory::GetSupportedFormats() const
{
    return internal_->GetSupportedFormats();
}

webrtc::VideoEncoderFactory::CodecSupport VelmoraSharedVideoEncoderFactory::QueryCodecSupport(
    const webrtc::SdpVideoFormat& format, std::optional<std::string> scalability_mode) const
{
    return internal_->QueryCodecSupport(format, std::move(scalability_mode));
}

std::unique_ptr<webrtc::VideoEncoder> VelmoraSharedVideoEncoderFactory::Create(const webrtc::Environment& env,
                                                                              const webrtc::SdpVideoFormat& format)
{
    if (!webrtc::IsCodecInList(internal_->GetSupportedFormats(), format)) return nullptr;
    auto broadcaster = GetOrCreateBroadcaster(env, format);
    if (!broadcaster) return nullptr;
    // The action holds its own reference to the broadcaster, so the object is still alive when the
    // factory takes it off the list.
    return std::make_unique<VelmoraSFUEncoderReceiver>(broadcaster,
                                                       [this, broadcaster] { OnReceiverDestroyed(broadcaster); });
}

// Broadcasters are found by codec name alone, so a later format with the same name but other
// parameters shares the encoder made from the first format and environment.
std::shared_ptr<VelmoraSFUEncoderBroadcaster> VelmoraSharedVideoEncoderFactory::GetOrCreateBroadcaster(
    const webrtc::Environment& env, const webrtc::SdpVideoFormat& format)
{
    auto find = [this, &format]() -> std::shared_ptr<VelmoraSFUEncoderBroadcaster> {
        for (const auto& [name, broadcaster] : broadcasters_)
            if (name == format.name) return broadcaster;
        return nullptr;
    };
    {
        std::shared_lock lock(mutex_);
        if (auto found = find()) return found;
    }
    std::unique_lock lock(mutex_);
    // Looked up again because another thread may have added the name between the release of the
    // shared lock and this exclusive one; without it one name could get two encoders.
    if (auto found = find()) return found;
    auto broadcaster = std::make_shared<VelmoraSFUEncoderBroadcaster>(env, *internal_, format);
    broadcasters_.emplace_back(format.name, broadcaster);
    // Runs with the list mutex held exclusively, so the callback must not call Create on this
    // factory.
    on_created_(broadcaster);
    return broadcaster;
}

void VelmoraSharedVideoEncoderFactory::OnReceiverDestroyed(const std::shared_ptr<VelmoraSFUEncoderBroadcaster>& broadcaster)
{
    // Decided under the list lock: a Create cannot hand out this broadcaster between the check and its removal,
    // and of two receivers going away at once only the first drops it.
    std::unique_lock lock(mutex_);
    auto holds_it = [&broadcaster](const auto& entry) { return entry.second == broadcaster; };
    if (broadcaster->HasCallbacks() || std::none_of(broadcasters_.begin(), broadcasters_.end(), holds_it)) return;
    on_removed_(broadcaster);
    broadcaster->Release();
    // Erasing drops only the factory's reference. The receiver being destroyed still holds its
    // own, so the broadcaster is not destroyed under the list lock, and the next Create for this
    // name builds a new one.
    std::erase_if(broadcasters_, holds_it);
}

std::unique_ptr<webrtc::VideoEncoderFactory> create_shared_encoder_factory(Broadcaster_Callback on_created,
                                                                           Broadcaster_Callback on_removed)
{
    return std::make_unique<VelmoraSharedVideoEncoderFactory>(std::move(on_created), std::move(on_removed));
}

}  // namespace com::velmora::video::codec
