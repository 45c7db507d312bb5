#include "webrtc/engine/peer_connection.h"

#include <gio/gio.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <linux/filter.h>
#include <nice/agent.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "velmlog/src/lib/log.h"
#include "webrtc/engine/codec_table.h"
#include "webrtc/engine/jitter_buffer_delay.h"
#include "webrtc/engine/media_paths.h"
#include "webrtc/engine/receive_delay.h"
#include "webrtc/engine/retransmission_limiter.h"

namespace webrtc::engine {

using com::velmora::logging::logMessage;

namespace {

GstWebRTCRTPTransceiverDirection ToGst(RtpTransceiverDirection d) {
    switch (d) {
        case RtpTransceiverDirection::kSendRecv: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV;
        case RtpTransceiverDirection::kSendOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
        case RtpTransceiverDirection::kRecvOnly: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY;
        default: return GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE;
    }
}

std::optional<RtpTransceiverDirection> FromGst(int d) {
    switch (d) {
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV: return RtpTransceiverDirection::kSendRecv;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY: return RtpTransceiverDirection::kSendOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY: return RtpTransceiverDirection::kRecvOnly;
        case GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE: return RtpTransceiverDirection::kInactive;
        default: return std::nullopt;
    }
}

RtpTransceiverDirection FromSdp(sdp::Direction d) {
    switch (d) {
        case sdp::Direction::kSendRecv: return RtpTransceiverDirection::kSendRecv;
        case sdp::Direction::kSendOnly: return RtpTransceiverDirection::kSendOnly;
        case sdp::Direction::kRecvOnly: return RtpTransceiverDirection::kRecvOnly;
        default: return RtpTransceiverDirection::kInactive;
    }
}

sdp::Direction ToSdp(RtpTransceiverDirection d) {
    switch (d) {
        case RtpTransceiverDirection::kSendRecv: return sdp::Direction::kSendRecv;
        case RtpTransceiverDirection::kSendOnly: return sdp::Direction::kSendOnly;
        case RtpTransceiverDirection::kRecvOnly: return sdp::Direction::kRecvOnly;
        default: return sdp::Direction::kInactive;
    }
}

// The other end's view of a direction.
RtpTransceiverDirection Reverse(RtpTransceiverDirection d) {
    if (d == RtpTransceiverDirection::kSendOnly) return RtpTransceiverDirection::kRecvOnly;
    if (d == RtpTransceiverDirection::kRecvOnly) return RtpTransceiverDirection::kSendOnly;
    return d;
}

bool Sends(RtpTransceiverDirection d) { return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kSendOnly; }
bool Receives(RtpTransceiverDirection d) { return d == RtpTransceiverDirection::kSendRecv || d == RtpTransceiverDirection::kRecvOnly; }

// The direction an answer gives a section: what we want, limited by what the offer allows.
RtpTransceiverDirection AnswerDirection(RtpTransceiverDirection wanted, RtpTransceiverDirection offered) {
    const bool send = Sends(wanted) && Receives(offered);
    const bool recv = Receives(wanted) && Sends(offered);
    return send && recv ? RtpTransceiverDirection::kSendRecv
           : send       ? RtpTransceiverDirection::kSendOnly
           : recv       ? RtpTransceiverDirection::kRecvOnly
                        : RtpTransceiverDirection::kInactive;
}

// The codecs of a factory's formats as SDP codecs with our payload types and feedback.
std::vector<sdp::Codec> CodecsOfFormats(const std::vector<SdpVideoFormat>& formats) {
    std::vector<sdp::Codec> out;
    std::set<int> used;
    for (const auto& f : formats) {
        const CodecEntry* e = FindCodec(f.name);
        if (!e || !e->video) continue;
        sdp::Codec c;
        c.name = e->name;
        c.clock_rate = e->clock_rate;
        c.payload_type = e->default_pt;
        while (used.count(c.payload_type)) ++c.payload_type;
        used.insert(c.payload_type);
        for (const auto& [k, v] : f.parameters) c.parameters.emplace_back(k, v);
        c.feedback = {"nack", "nack pli", "ccm fir"};
        out.push_back(std::move(c));
    }
    return out;
}

sdp::Codec OpusCodec() {
    const CodecEntry* e = FindCodec("OPUS");
    sdp::Codec c;
    c.name = "OPUS";
    c.clock_rate = e->clock_rate;
    c.channels = e->channels;
    c.payload_type = e->default_pt;
    c.parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
    return c;
}

// Each of `ours` the offer has, as the offer gives it (its payload type and parameters), in our order and
// each offered one once; H.264 must also agree in profile and packetization mode. With `offer_first` the
// lists come the other way round (`ours` is the offer's), for the offer's order.
std::vector<sdp::Codec> MatchOffered(const std::vector<sdp::Codec>& ours, const std::vector<sdp::Codec>& offered, bool offer_first = false) {
    std::vector<sdp::Codec> matched;
    for (const auto& c : ours)
        for (const auto& o : offered) {
            const sdp::Codec& given = offer_first ? c : o;
            if (FormatOf(o).IsSameCodec(FormatOf(c)) &&
                std::none_of(matched.begin(), matched.end(), [&](const sdp::Codec& m) { return m.payload_type == given.payload_type; }))
                matched.push_back(given);
        }
    return matched;
}

// Every element of `bin` and the bins inside it whose factory is `factory` (references the caller drops).
std::vector<GstElement*> ElementsOf(GstElement* bin, const char* factory);

// The most streams (SSRCs) webrtcbin keeps for one connection at once: each has a jitter buffer and a thread of
// its own, and a peer may invent as many SSRCs as it likes.
constexpr guint kMaxStreams = 32;

std::string ErrorText(const GstStructure* reply) {
    if (!reply) return {};
    const GValue* v = gst_structure_get_value(reply, "error");
    if (!v || !G_VALUE_HOLDS(v, G_TYPE_ERROR)) return {};
    auto* e = static_cast<GError*>(g_value_get_boxed(v));
    return e ? e->message : "failed";
}

}  // namespace

// ---- Senders, receivers, transceivers ---------------------------------------------------------------------

class Sender : public RtpSenderInterface {
public:
    Sender(MediaType kind, std::string id) : kind_(kind), id_(std::move(id)) {}
    bool SetTrack(MediaStreamTrackInterface* track) override;
    scoped_refptr<MediaStreamTrackInterface> track() const override {
        std::lock_guard lock(mutex_);
        return track_;
    }
    MediaType media_type() const override { return kind_; }
    std::string id() const override { return id_; }
    std::vector<std::string> stream_ids() const override {
        std::lock_guard lock(mutex_);
        return stream_ids_;
    }
    void SetStreams(const std::vector<std::string>& ids) override {
        std::lock_guard lock(mutex_);
        stream_ids_ = ids;
    }
    RtpParameters GetParameters() const override {
        std::lock_guard lock(mutex_);
        return parameters_;
    }
    RTCError SetParameters(const RtpParameters& p) override;

    // The path that sends this sender's track, once linked.
    void AttachPath(std::shared_ptr<SendPath> path);
    std::shared_ptr<SendPath> path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    // Whether the negotiated direction lets media go out.
    void SetNegotiatedSending(bool sending);

private:
    void Connect(MediaStreamTrackInterface* track, SendPath* path);
    void Disconnect(MediaStreamTrackInterface* track, SendPath* path);
    void UpdateActive();

    const MediaType kind_;
    const std::string id_;
    mutable std::mutex mutex_;
    scoped_refptr<MediaStreamTrackInterface> track_;
    std::vector<std::string> stream_ids_;
    RtpParameters parameters_{.encodings = {RtpEncodingParameters()}};
    std::shared_ptr<SendPath> path_;
    bool negotiated_sending_ = true;
};

void Sender::Connect(MediaStreamTrackInterface* track, SendPath* path) {
    if (!track || !path) return;
    if (kind_ == MediaType::VIDEO)
        static_cast<VideoTrackInterface*>(track)->AddOrUpdateSink(path, VideoSinkWants());
    else
        static_cast<AudioTrackInterface*>(track)->AddSink(path);
}

void Sender::Disconnect(MediaStreamTrackInterface* track, SendPath* path) {
    if (!track || !path) return;
    if (kind_ == MediaType::VIDEO)
        static_cast<VideoTrackInterface*>(track)->RemoveSink(path);
    else
        static_cast<AudioTrackInterface*>(track)->RemoveSink(path);
}

bool Sender::SetTrack(MediaStreamTrackInterface* track) {
    if (track && track->kind() != (kind_ == MediaType::VIDEO ? MediaStreamTrackInterface::kVideoKind : MediaStreamTrackInterface::kAudioKind))
        return false;
    std::lock_guard lock(mutex_);
    if (track_.get() == track) return true;
    Disconnect(track_.get(), path_.get());
    track_ = track;
    Connect(track_.get(), path_.get());
    return true;
}

RTCError Sender::SetParameters(const RtpParameters& p) {
    std::lock_guard lock(mutex_);
    if (p.encodings.size() != parameters_.encodings.size())
        return RTCError(RTCErrorType::INVALID_MODIFICATION, "the number of encodings cannot change");
    parameters_.encodings = p.encodings;
    parameters_.degradation_preference = p.degradation_preference;
    if (path_) path_->SetLimits(parameters_.encodings[0].max_bitrate_bps, parameters_.encodings[0].max_framerate);
    UpdateActive();
    return RTCError::OK();
}

void Sender::AttachPath(std::shared_ptr<SendPath> path) {
    std::lock_guard lock(mutex_);
    Disconnect(track_.get(), path_.get());
    path_ = std::move(path);
    if (path_) path_->SetLimits(parameters_.encodings[0].max_bitrate_bps, parameters_.encodings[0].max_framerate);
    UpdateActive();
    Connect(track_.get(), path_.get());
}

void Sender::SetNegotiatedSending(bool sending) {
    std::lock_guard lock(mutex_);
    negotiated_sending_ = sending;
    UpdateActive();
}

void Sender::UpdateActive() {
    if (path_) path_->SetActive(negotiated_sending_ && !parameters_.encodings.empty() && parameters_.encodings[0].active);
}

class Receiver : public RtpReceiverInterface {
public:
    Receiver(MediaType kind, std::string id) : kind_(kind), id_(std::move(id)) {
        if (kind == MediaType::VIDEO)
            video_ = make_ref_counted<RemoteVideoTrack>(id_);
        else
            audio_ = make_ref_counted<AudioTrack>(id_, nullptr);
    }
    scoped_refptr<MediaStreamTrackInterface> track() const override {
        if (video_) return scoped_refptr<MediaStreamTrackInterface>(video_.get());
        return scoped_refptr<MediaStreamTrackInterface>(audio_.get());
    }
    MediaType media_type() const override { return kind_; }
    std::string id() const override { return id_; }
    std::vector<std::string> stream_ids() const override { return {}; }
    void RequestKeyFrame() override {
        std::lock_guard lock(mutex_);
        if (path_) path_->RequestKeyFrame();
    }
    void AttachPath(std::shared_ptr<ReceivePath> path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
    }
    std::shared_ptr<ReceivePath> path() const {
        std::lock_guard lock(mutex_);
        return path_;
    }
    scoped_refptr<RemoteVideoTrack> video() const { return video_; }
    scoped_refptr<AudioTrack> audio() const { return audio_; }

private:
    const MediaType kind_;
    const std::string id_;
    scoped_refptr<RemoteVideoTrack> video_;
    scoped_refptr<AudioTrack> audio_;
    mutable std::mutex mutex_;
    std::shared_ptr<ReceivePath> path_;
};

// A transceiver of ours over webrtcbin's. One that AddTransceiver makes is bound to webrtcbin's only when the
// first offer is made: webrtcbin 1.22 gives a requested sink pad a new transceiver of its own (it does not take
// one made by "add-transceiver"), so a sending transceiver is made by requesting its pad, a receiving one by
// "add-transceiver", all in the order they were added so that the m-lines keep that order.
class Transceiver : public RtpTransceiverInterface {
public:
    Transceiver(MediaType kind, int serial)
        : kind_(kind), sender_(make_ref_counted<Sender>(kind, "sender" + std::to_string(serial))),
          receiver_(make_ref_counted<Receiver>(kind, "receiver" + std::to_string(serial))) {}
    ~Transceiver() override {
        if (gst_) gst_object_unref(gst_);
    }

    MediaType media_type() const override { return kind_; }
    std::optional<std::string> mid() const override {
        std::optional<std::string> r;
        if (auto* g = gst()) {
            gchar* mid = nullptr;
            g_object_get(g, "mid", &mid, nullptr);
            if (mid) r = mid;
            g_free(mid);
        }
        return r;
    }
    scoped_refptr<RtpSenderInterface> sender() const override { return sender_; }
    scoped_refptr<RtpReceiverInterface> receiver() const override { return receiver_; }
    bool stopped() const override { return stopped_; }
    RtpTransceiverDirection direction() const override {
        std::lock_guard lock(mutex_);
        return direction_;
    }
    RTCError SetDirectionWithError(RtpTransceiverDirection d) override {
        if (stopped_) return RTCError(RTCErrorType::INVALID_STATE, "the transceiver is stopped");
        if (d == RtpTransceiverDirection::kStopped) return RTCError(RTCErrorType::INVALID_PARAMETER, "use StopStandard");
        std::lock_guard lock(mutex_);
        direction_ = d;
        // webrtcbin 1.22 refuses a changed direction in a later negotiation: after the first, directions are the
        // layer's own (written into and read from the descriptions), and webrtcbin keeps its first one.
        if (gst_ && !negotiated_) g_object_set(gst_, "direction", ToGst(d), nullptr);
        return RTCError::OK();
    }
    std::optional<RtpTransceiverDirection> current_direction() const override {
        std::lock_guard lock(mutex_);
        return negotiated_;
    }
    // The direction the last answer gave (set by the connection).
    void SetNegotiated(RtpTransceiverDirection d) {
        std::lock_guard lock(mutex_);
        negotiated_ = d;
    }
    RTCError SetCodecPreferences(const std::vector<RtpCodecCapability>& codecs) override {
        std::lock_guard lock(mutex_);
        for (const auto& c : codecs)
            if (!FindCodec(c.name)) return RTCError(RTCErrorType::INVALID_MODIFICATION, "codec " + c.name + " is not supported");
        preferences_ = codecs;
        return RTCError::OK();
    }
    std::vector<RtpCodecCapability> codec_preferences() const override {
        std::lock_guard lock(mutex_);
        return preferences_;
    }
    RTCError StopStandard() override {
        stopped_ = true;
        std::lock_guard lock(mutex_);
        direction_ = RtpTransceiverDirection::kInactive;
        if (gst_) g_object_set(gst_, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
        return RTCError::OK();
    }

    // Binds webrtcbin's transceiver and gives it our direction.
    void Bind(GstWebRTCRTPTransceiver* gst) {
        std::lock_guard lock(mutex_);
        if (gst_) gst_object_unref(gst_);
        gst_ = GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(gst));
        g_object_set(gst_, "direction", ToGst(direction_), nullptr);
        // A lost video packet is asked for again (NACK) and resent on its own payload type (RTX), so that one
        // loss costs a round trip rather than a key frame.
        if (kind_ == MediaType::VIDEO) g_object_set(gst_, "do-nack", TRUE, nullptr);
    }
    // Takes webrtcbin's direction (a transceiver webrtcbin made for a remote offer).
    void AdoptDirection() {
        std::lock_guard lock(mutex_);
        int d = 0;
        g_object_get(gst_, "direction", &d, nullptr);
        direction_ = FromGst(d).value_or(RtpTransceiverDirection::kRecvOnly);
    }
    GstWebRTCRTPTransceiver* gst() const {
        std::lock_guard lock(mutex_);
        return gst_;
    }
    int mline() const {
        auto* g = gst();
        if (!g) return -1;
        guint m = G_MAXUINT;
        g_object_get(g, "mlineindex", &m, nullptr);
        return m == G_MAXUINT ? -1 : static_cast<int>(m);
    }
    Sender* sender_impl() const { return sender_.get(); }
    Receiver* receiver_impl() const { return receiver_.get(); }
    bool track_reported = false;  // signalling thread: OnTrack was called for the current receive direction
    bool send_linked = false;     // signalling thread: a send path is linked
    std::vector<sdp::Codec> offer_codecs;  // signalling thread: what our offers name (and the answers choose from)
    int offered_mline = -1;       // unbound: the section of a remote offer webrtcbin made no transceiver for

private:
    const MediaType kind_;
    const scoped_refptr<RefCountedObject<Sender>> sender_;
    const scoped_refptr<RefCountedObject<Receiver>> receiver_;
    mutable std::mutex mutex_;
    GstWebRTCRTPTransceiver* gst_ = nullptr;
    RtpTransceiverDirection direction_ = RtpTransceiverDirection::kSendRecv;
    std::vector<RtpCodecCapability> preferences_;
    std::optional<RtpTransceiverDirection> negotiated_;
    std::atomic<bool> stopped_{false};
};

// ---- The connection ---------------------------------------------------------------------------------------

class GstPeerConnection : public PeerConnectionInterface {
public:
    GstPeerConnection(std::shared_ptr<EngineContext> ctx, const RTCConfiguration& config, PeerConnectionObserver* observer);
    ~GstPeerConnection() override;
    // Builds the pipeline; false with `error` when it cannot.
    bool Init(RTCError* error);

    RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> AddTransceiver(MediaType media_type, const RtpTransceiverInit& init) override;
    std::vector<scoped_refptr<RtpTransceiverInterface>> GetTransceivers() const override;
    void CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
    void CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) override;
    void SetLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                             scoped_refptr<SetLocalDescriptionObserverInterface> observer) override;
    void SetLocalDescription(scoped_refptr<SetLocalDescriptionObserverInterface> observer) override;
    void SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                              scoped_refptr<SetRemoteDescriptionObserverInterface> observer) override;
    const SessionDescriptionInterface* local_description() const override { return local_.get(); }
    const SessionDescriptionInterface* remote_description() const override { return remote_.get(); }
    void AddIceCandidate(std::unique_ptr<IceCandidateInterface> candidate, std::function<void(RTCError)> callback) override;
    bool AddIceCandidate(const IceCandidateInterface* candidate) override;
    void RestartIce() override;
    void GetStats(RTCStatsCollectorCallback* callback) override;
    SignalingState signaling_state() override;
    IceConnectionState ice_connection_state() override;
    PeerConnectionState peer_connection_state() override;
    IceGatheringState ice_gathering_state() override;
    void SetAudioPlayout(bool playout) override { playout_ = playout; }
    void SetAudioRecording(bool recording) override { recording_ = recording; }
    void Close() override;

    // Drops every packet the connection sends or receives (media, DTLS and ICE checks) while `blocked`.
    bool SetTransportBlocked(bool blocked);
    bool DropSentVideoPackets(SentPacketDrop drop);

private:
    // Runs `f` on the signalling thread, later, while the connection is open.
    void Post(std::function<void(GstPeerConnection*)> f);
    // With mutex_ held, once an answer is set: the descriptions are those a rollback goes back to.
    void KeepStableDescriptions();
    // Drops our pending offer (`local`; the peer's cannot be), as far as webrtcbin lets it (see there).
    void Rollback(bool local, std::function<void(RTCError)> done);
    // Creates an offer or answer through webrtcbin; `done` gets the description or the error.
    void CreateDescription(bool offer, std::function<void(std::unique_ptr<SessionDescriptionInterface>, RTCError)> done);
    void SetDescription(bool local, std::unique_ptr<SessionDescriptionInterface> desc, std::function<void(RTCError)> done);
    // Links the send paths that the next description needs (on the signalling thread).
    RTCError PrepareSendPaths(bool answer);
    void AfterDescription(bool local, SdpType type);
    // Our transceiver of a mid, or null; mutex_ held.
    scoped_refptr<Transceiver> ByMid(const std::string& mid) const;
    // A copy of the transceiver list, taken under mutex_, to walk without holding it.
    std::vector<scoped_refptr<Transceiver>> TransceiversSnapshot() const;
    // An offer webrtcbin made names only the codec of a section's linked send path: each such section names
    // every codec we can send, in preference order, in a later offer too, so that its answer may choose
    // another.
    void WriteOfferedCodecs(sdp::SessionDescription& d);
    // After each answer of the peer: each send path encodes with the first codec the answer accepted, on the
    // pad the path used (a new path when that is not the codec it encodes; the same path when it is).
    void FollowAnswer();
    // Each section we send in names its stream and SSRC (a=msid, a=ssrc cname and msid), in every description
    // from the first on: webrtcbin writes them only once media has flowed, with stream ids of its own, so a peer
    // would put our audio and video in different streams, and the other end could not tell which transceiver an
    // answerer's SSRCs belong to.
    void WriteStreamSignals(sdp::SessionDescription& d);
    // Each video send path's retransmissions go on the SSRC the descriptions pair with its own (webrtcbin's
    // retransmitter would take a random one, which it signals only now and then): a new path's SSRCs join the
    // map (rtx_ssrcs_), which each retransmitter gets (OnElementAdded).
    void NoteRetransmissionSsrc(const SendPath& path);
    GstStructure* RetransmissionSsrcMap();
    static void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self);
    static int OnRetransmitterInput(GstPad* pad, void* info, void* self);
    // An answer gives each payload type it accepts the offer's own H.264 profile and packetization mode, each
    // parameter once: webrtcbin drops the offered profile-level-id or writes our preference's in its place, and
    // the peer would send or expect another profile than it offered.
    void KeepOfferedParameters(sdp::SessionDescription& d);
    void RejectUndecodable(sdp::SessionDescription& d) const;
    // A description webrtcbin made, with the layer's directions written in for the mids negotiated before.
    void WriteLayerDirections(sdp::SessionDescription& d, bool offer);
    // Our transceiver of webrtcbin's (made when webrtcbin made it for a remote offer); mutex_ held.
    scoped_refptr<Transceiver> Wrap(GstWebRTCRTPTransceiver* gst, MediaType kind);
    // The codec a send path of `t` uses and, for video, the encoder made for it: the first of its preferences
    // (or of the encoder factory's formats) that, when answering, the remote offer has, and for which the
    // factory makes an encoder (H.264 has none while its library is not loaded).
    struct SendChoice {
        sdp::Codec codec;
        std::unique_ptr<VideoEncoder> encoder;
    };
    std::optional<SendChoice> SendCodecFor(Transceiver& t, bool answer);
    // The codecs SendCodecFor tries, in its order.
    std::vector<sdp::Codec> SendCandidates(const Transceiver& t, bool answer) const;
    // What an offer of `t` names: each of its preferences (or the factory's formats) that the encoder factory
    // can make an encoder for, so that a peer without the first can settle on a later one.
    std::vector<sdp::Codec> SendableCodecs(const Transceiver& t) const;
    // The codecs of the remote offer's section of `t`, as the offer gives them; nothing when there is none.
    std::optional<std::vector<sdp::Codec>> OfferedCodecs(const Transceiver& t) const;
    scoped_refptr<Transceiver> Find(GstWebRTCRTPTransceiver* gst) const;
    // The codec of payload type `pt` in the section of `mid`: as our description gives it (what we receive),
    // else as the peer's does.
    std::optional<sdp::Codec> DescribedCodec(const std::string& mid, int pt) const;
    // Whether both descriptions' sections of `mid` name a retransmission format (RTX) for payload type `pt`.
    bool RetransmissionNegotiated(const std::string& mid, int pt) const;
    // The SSRCs that carry retransmissions, ours and the peer's.
    std::set<uint32_t> RetransmissionSsrcs() const;
    std::vector<sdp::Codec> SupportedCodecs(MediaType kind, bool for_sending) const;
    void StartRateLoop();
    void RateTick();
    // The largest round trip the connection's jitter buffers measured on retransmissions (0: none yet).
    int64_t RetransmissionRoundTripUs() const;
    // How long a received stream's jitter buffer waits for a late packet now: its own delay's target for a
    // video stream that has one, else the connection's fixed delay.
    int64_t ReceiveDelayUs(const ReceivePath& path) const;
    // Tells the video streams' delays which payload types are video, from both descriptions; mutex_ held.
    void NoteVideoPayloadTypes();
    // webrtcbin notices a peer that went away only when libnice gives up its checks, after about 47 s, and
    // never says disconnected. The layer watches what arrives from the peer (media, RTCP, DTLS: RTCP alone
    // comes every few seconds): nothing for kDisconnectedAfter turns a connected connection disconnected,
    // nothing for kFailedAfter failed, and a packet turns it back to what webrtcbin says. Once a second.
    void CheckLiveness();
    // Reports the connection state to the observer when it changed.
    void NotifyConnectionState();
    int64_t LivenessNowUs() const;
    static int OnPeerPacket(GstPad* pad, void* info, void* self);
    // The ICE streams of the connection's agent (one per transport: one with BUNDLE).
    std::vector<guint> IceStreams() const;
    // Restarts every ICE stream with new local credentials: connectivity checks start over and remote
    // candidates are dropped (the peer's restarted description brings them again).
    void RestartIceStreams(const std::pair<std::string, std::string>& credentials);
    // An offer or answer that restarts ICE gets the new credentials and, since the agent gathers nothing anew,
    // the candidates gathered so far; any other gets the credentials the agent uses (webrtcbin writes its
    // first ones into every later description).
    void WriteIceCredentials(sdp::SessionDescription& d, bool offer);
    // Before a description reaches webrtcbin: restarts the agent when our ufrag changes (our restart offer or
    // answer) or when a remote offer brings a new one (the peer restarts).
    void PrepareIceRestart(bool local, SdpType type, const sdp::SessionDescription& d);
    // Our copy of a local description just set gets the candidates the agent has gathered so far (the host
    // ones are gathered while the description is set, before webrtcbin's signals of them reach us), so that
    // the description sent to the peer carries them.
    void AddEngineCandidates(sdp::SessionDescription& d) const;

    static void OnIceCandidateSignal(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void OnStateNotify(GObject*, GParamSpec* pspec, gpointer self);
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self);
    static void OnNegotiationNeeded(GstElement*, gpointer self);

    const std::shared_ptr<EngineContext> ctx_;
    const RTCConfiguration config_;
    PeerConnectionObserver* const observer_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtcbin_ = nullptr;
    guint bus_watch_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> playout_{false}, recording_{false};

    mutable std::mutex mutex_;  // transceivers and descriptions
    std::vector<scoped_refptr<Transceiver>> transceivers_;
    std::unique_ptr<SessionDescriptionInterface> local_;
    std::unique_ptr<SessionDescriptionInterface> remote_;
    // The descriptions of the last stable state, which a rollback of a pending offer goes back to.
    std::unique_ptr<SessionDescriptionInterface> stable_local_, stable_remote_;
    std::vector<std::shared_ptr<ReceivePath>> receive_paths_;
    // With smoothing on: each received video stream's delay follows its path (see receive_delay.h).
    std::unique_ptr<JitterBufferDelays> delays_;
    mutable std::mutex rtx_mutex_;
    std::map<uint32_t, uint32_t> rtx_ssrcs_;  // each video send path's SSRC, and its retransmissions'; under rtx_mutex_
    std::atomic<uint64_t> rtx_map_version_{1};  // bumped by a change of rtx_ssrcs_ and by each description
    // What the peer's retransmission requests may make us send again (each retransmitter is put under it).
    RetransmissionLimiter retransmissions_;
    // The direction of each mid that webrtcbin took first, in our and in the peer's descriptions: later
    // descriptions reach webrtcbin with these (see Transceiver::SetDirectionWithError).
    std::map<std::string, sdp::Direction> engine_local_dir_, engine_remote_dir_;
    int serial_ = 0;
    int64_t last_rate_tick_us_ = 0;
    PeerConnectionState last_state_ = PeerConnectionState::kNew;
    // Packets from the peer, counted where they arrive; the liveness check (on the signalling thread) notes on
    // its own clock when the count last moved.
    std::atomic<uint64_t> peer_packets_{0};
    uint64_t peer_packets_seen_ = 0;
    int64_t last_packet_us_ = 0;  // signalling clock; 0 before the first probe
    // kDisconnected or kFailed while nothing arrives, kConnecting while a connection that lost its peer is up
    // again and has heard nothing yet; else -1.
    std::atomic<int> liveness_{-1};
    bool quiet_since_loss_ = false;  // the engine left connected while nothing arrived (signalling thread)
    std::vector<std::pair<GstPad*, gulong>> packet_probes_;  // on the nicesrc pads; under ice_mutex_

    NiceAgent* agent_ = nullptr;  // webrtcbin's libnice agent (our reference)
    std::mutex ice_mutex_;        // what follows
    // Credentials for the next offer (RestartIce) or answer (the peer restarted), and which of the two.
    std::optional<std::pair<std::string, std::string>> restart_credentials_;
    bool restart_for_offer_ = false;
    std::pair<std::string, std::string> agent_credentials_;  // the local ufrag and password the agent uses
    std::vector<std::pair<guint, std::string>> local_candidates_;  // as gathered: m-line and "candidate:..."
    struct Block {
        std::vector<std::pair<GstPad*, gulong>> probes;
        std::vector<GSocket*> sockets;
        std::vector<int> fds;   // the agent's other sockets, found by their local address
    };
    std::optional<Block> block_;
};

namespace {

// Whether `address` is an IP address (not a name) on loopback.
bool IsLoopbackLiteral(const std::string& address) {
    GInetAddress* parsed = g_inet_address_new_from_string(address.c_str());
    const bool loopback = parsed && g_inet_address_get_is_loopback(parsed);
    if (parsed) g_object_unref(parsed);
    return loopback;
}

// Whether the agent is given local addresses and every one is on loopback.
bool OnlyLoopback(const std::vector<std::string>& addresses) {
    return !addresses.empty() && std::all_of(addresses.begin(), addresses.end(), IsLoopbackLiteral);
}

// The host of a "stun:host[:port]" URL, an IPv6 address without its brackets.
std::string StunHost(const std::string& url) {
    std::string rest = url.substr(url.find(':') + 1);
    if (!rest.empty() && rest[0] == '[') return rest.substr(1, rest.find(']') == std::string::npos ? std::string::npos : rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

}  // namespace

GstPeerConnection::GstPeerConnection(std::shared_ptr<EngineContext> ctx, const RTCConfiguration& config, PeerConnectionObserver* observer)
    : ctx_(std::move(ctx)), config_(config), observer_(observer) {}

GstPeerConnection::~GstPeerConnection() { Close(); }

bool GstPeerConnection::Init(RTCError* error) {
    pipeline_ = gst_pipeline_new(nullptr);
    webrtcbin_ = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline_ || !webrtcbin_) {
        *error = RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin is not available");
        return false;
    }
    gst_bin_add(GST_BIN(pipeline_), webrtcbin_);
    for (GstElement* rtpbin : ElementsOf(webrtcbin_, "rtpbin")) {
        g_object_set(rtpbin, "max-streams", kMaxStreams, nullptr);
        gst_object_unref(rtpbin);
    }
    g_object_set(webrtcbin_, "bundle-policy",
                 config_.bundle_policy == BundlePolicy::kBundlePolicyMaxCompat ? GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT
                 : config_.bundle_policy == BundlePolicy::kBundlePolicyBalanced ? GST_WEBRTC_BUNDLE_POLICY_BALANCED
                                                                                : GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE,
                 "latency", static_cast<guint>(config_.JitterBufferLatencyMs()), nullptr);
    std::vector<std::string> addresses;
    {
        std::lock_guard lock(ctx_->options_mutex);
        addresses = ctx_->options.ice_local_addresses;
    }
    // STUN only: the first "stun:" URL of the servers (webrtcbin takes one); TURN servers are not used.
    for (const auto& server : config_.servers) {
        for (const auto& url : server.urls) {
            if (url.rfind("stun:", 0) != 0) continue;
            // From loopback addresses alone only a server on loopback can be reached: any other is left out,
            // and its name is not looked up.
            if (OnlyLoopback(addresses) && !IsLoopbackLiteral(StunHost(url))) goto stun_done;
            const std::string stun = "stun://" + url.substr(5);
            g_object_set(webrtcbin_, "stun-server", stun.c_str(), nullptr);
            goto stun_done;
        }
    }
stun_done:
    {
        GstWebRTCICE* ice = nullptr;
        g_object_get(webrtcbin_, "ice-agent", &ice, nullptr);
        if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent_, nullptr);
        if (ice) gst_object_unref(ice);
    }
    if (agent_) {
        // Keepalives that need an answer: a peer that went away turns the connection failed (binding
        // indications alone never notice), which is what reconnecting waits for.
        g_object_set(agent_, "keepalive-conncheck", TRUE, nullptr);
        // Local addresses given to the agent replace its own interface list.
        for (const auto& a : addresses) {
            NiceAddress addr;
            nice_address_init(&addr);
            if (nice_address_set_from_string(&addr, a.c_str())) nice_agent_add_local_address(agent_, &addr);
        }
    }
    g_signal_connect(webrtcbin_, "on-ice-candidate", G_CALLBACK(&GstPeerConnection::OnIceCandidateSignal), this);
    g_signal_connect(webrtcbin_, "notify::connection-state", G_CALLBACK(&GstPeerConnection::OnStateNotify), this);
    g_signal_connect(webrtcbin_, "notify::ice-gathering-state", G_CALLBACK(&GstPeerConnection::OnStateNotify), this);
    g_signal_connect(webrtcbin_, "notify::ice-connection-state", G_CALLBACK(&GstPeerConnection::OnStateNotify), this);
    g_signal_connect(webrtcbin_, "notify::signaling-state", G_CALLBACK(&GstPeerConnection::OnStateNotify), this);
    g_signal_connect(webrtcbin_, "pad-added", G_CALLBACK(&GstPeerConnection::OnPadAdded), this);
    g_signal_connect(webrtcbin_, "on-negotiation-needed", G_CALLBACK(&GstPeerConnection::OnNegotiationNeeded), this);
    g_signal_connect(webrtcbin_, "deep-element-added", G_CALLBACK(&GstPeerConnection::OnElementAdded), this);
    if (config_.media_config.video.enable_prerenderer_smoothing) {
        delays_ = std::make_unique<JitterBufferDelays>(ctx_->signaling);
        delays_->Watch(webrtcbin_);
    }
    // Errors of the pipeline are logged on the factory's loop.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    GSource* source = gst_bus_create_watch(bus);
    g_source_set_callback(source, G_SOURCE_FUNC(+[](GstBus*, GstMessage* m, gpointer) -> gboolean {
                              if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) {
                                  GError* e = nullptr;
                                  gchar* dbg = nullptr;
                                  if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR)
                                      gst_message_parse_error(m, &e, &dbg);
                                  else
                                      gst_message_parse_warning(m, &e, &dbg);
                                  logMessage(std::string("WebRTC engine: ") + (e ? e->message : "?"), 2, "", 0);
                                  if (e) g_error_free(e);
                                  g_free(dbg);
                              }
                              return G_SOURCE_CONTINUE;
                          }),
                          nullptr, nullptr);
    bus_watch_ = g_source_attach(source, ctx_->loop->context());
    g_source_unref(source);
    gst_object_unref(bus);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *error = RTCError(RTCErrorType::INTERNAL_ERROR, "the pipeline did not start");
        return false;
    }
    StartRateLoop();
    return true;
}

void GstPeerConnection::Close() {
    if (closed_.exchange(true)) return;
    SetTransportBlocked(false);
    {
        std::lock_guard lock(ice_mutex_);
        for (auto& [pad, id] : packet_probes_) {
            gst_pad_remove_probe(pad, id);
            gst_object_unref(pad);
        }
        packet_probes_.clear();
    }
    if (webrtcbin_) g_signal_handlers_disconnect_by_data(webrtcbin_, this);
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        if (bus_watch_) {
            GSource* s = g_main_context_find_source_by_id(ctx_->loop->context(), bus_watch_);
            if (s) g_source_destroy(s);
        }
    }
    std::vector<scoped_refptr<Transceiver>> transceivers;
    {
        std::lock_guard lock(mutex_);
        transceivers.swap(transceivers_);
        receive_paths_.clear();
    }
    for (auto& t : transceivers) {
        t->sender_impl()->SetTrack(nullptr);
        t->sender_impl()->AttachPath(nullptr);
        t->receiver_impl()->AttachPath(nullptr);
    }
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    webrtcbin_ = nullptr;
    if (agent_) g_object_unref(agent_);
    agent_ = nullptr;
}

void GstPeerConnection::Post(std::function<void(GstPeerConnection*)> f) {
    scoped_refptr<GstPeerConnection> self(this);
    ctx_->signaling->PostTask([self, f = std::move(f)] {
        if (!self->closed_) f(self.get());
    });
}

std::vector<sdp::Codec> GstPeerConnection::SupportedCodecs(MediaType kind, bool for_sending) const {
    if (kind == MediaType::AUDIO) return {OpusCodec()};
    if (for_sending) return ctx_->encoders ? CodecsOfFormats(ctx_->encoders->GetSupportedFormats()) : std::vector<sdp::Codec>{};
    if (!ctx_->decoders) return {};
    // A listed format whose decoder cannot be made now (H.264 without its library) is not offered.
    std::vector<sdp::Codec> codecs = CodecsOfFormats(ctx_->decoders->GetSupportedFormats());
    std::erase_if(codecs, [&](const sdp::Codec& c) { return !ctx_->decoders->Create(ctx_->env, FormatOf(c)); });
    return codecs;
}

scoped_refptr<Transceiver> GstPeerConnection::Wrap(GstWebRTCRTPTransceiver* gst, MediaType kind) {
    for (auto& t : transceivers_)
        if (t->gst() == gst) return t;
    auto t = make_ref_counted<Transceiver>(kind, serial_++);
    t->Bind(gst);
    t->AdoptDirection();
    transceivers_.push_back(t);
    return t;
}

scoped_refptr<Transceiver> GstPeerConnection::Find(GstWebRTCRTPTransceiver* gst) const {
    std::lock_guard lock(mutex_);
    for (auto& t : transceivers_)
        if (t->gst() == gst) return t;
    return nullptr;
}

std::optional<sdp::Codec> GstPeerConnection::DescribedCodec(const std::string& mid, int pt) const {
    std::lock_guard lock(mutex_);
    for (const auto* d : {local_.get(), remote_.get()}) {
        const auto* section = d ? d->description().ByMid(mid) : nullptr;
        if (!section) continue;
        for (const auto& c : section->codecs())
            if (c.payload_type == pt) return c;
    }
    return std::nullopt;
}

std::set<uint32_t> GstPeerConnection::RetransmissionSsrcs() const {
    std::set<uint32_t> out;
    {
        std::lock_guard lock(rtx_mutex_);
        for (const auto& [ssrc, rtx] : rtx_ssrcs_) out.insert(rtx);
    }
    // The peer's, and ours as described: the second SSRC of each "FID" group.
    std::lock_guard lock(mutex_);
    for (const auto* d : {local_.get(), remote_.get()}) {
        if (!d) continue;
        for (const auto& section : d->description().sections())
            for (const auto& group : section.Attributes("ssrc-group")) {
                std::istringstream words(group);
                std::string semantics;
                uint64_t primary = 0, repair = 0;
                if (words >> semantics >> primary >> repair && semantics == "FID" && repair <= UINT32_MAX)
                    out.insert(static_cast<uint32_t>(repair));
            }
    }
    return out;
}

bool GstPeerConnection::RetransmissionNegotiated(const std::string& mid, int pt) const {
    std::lock_guard lock(mutex_);
    for (const auto* d : {local_.get(), remote_.get()}) {
        const auto* section = d ? d->description().ByMid(mid) : nullptr;
        if (!section) return false;
        const auto codecs = section->codecs();
        if (std::none_of(codecs.begin(), codecs.end(), [pt](const sdp::Codec& c) { return c.IsRtx() && c.Apt() == pt; }))
            return false;
    }
    return true;
}

RTCErrorOr<scoped_refptr<RtpTransceiverInterface>> GstPeerConnection::AddTransceiver(MediaType kind, const RtpTransceiverInit& init) {
    if (closed_) return RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
    if (kind != MediaType::AUDIO && kind != MediaType::VIDEO) return RTCError(RTCErrorType::INVALID_PARAMETER, "audio or video only");
    if (init.direction == RtpTransceiverDirection::kStopped) return RTCError(RTCErrorType::INVALID_PARAMETER, "a new transceiver cannot be stopped");
    if (SupportedCodecs(kind, true).empty() && SupportedCodecs(kind, false).empty())
        return RTCError(RTCErrorType::UNSUPPORTED_PARAMETER, "no codec for this media");
    scoped_refptr<Transceiver> t;
    {
        std::lock_guard lock(mutex_);
        t = make_ref_counted<Transceiver>(kind, serial_++);
        transceivers_.push_back(t);
    }
    t->SetDirectionWithError(init.direction);
    t->sender()->SetStreams(init.stream_ids);
    if (!init.send_encodings.empty()) {
        RtpParameters p = t->sender()->GetParameters();
        p.encodings = {init.send_encodings[0]};  // one stream: the built-in coders do no simulcast
        t->sender()->SetParameters(p);
    }
    return scoped_refptr<RtpTransceiverInterface>(t.get());
}

std::vector<scoped_refptr<RtpTransceiverInterface>> GstPeerConnection::GetTransceivers() const {
    std::lock_guard lock(mutex_);
    std::vector<scoped_refptr<RtpTransceiverInterface>> out;
    for (auto& t : transceivers_) out.emplace_back(t.get());
    return out;
}

std::vector<sdp::Codec> GstPeerConnection::SendCandidates(const Transceiver& t, bool answer) const {
    std::vector<sdp::Codec> candidates = SupportedCodecs(t.media_type(), true);
    const auto prefs = t.codec_preferences();
    if (!prefs.empty()) {
        // A preference names a codec and, when it gives parameters, the values they must have.
        std::vector<sdp::Codec> ordered;
        for (const auto& p : prefs)
            for (const auto& c : candidates)
                if (strcasecmp(c.name.c_str(), p.name.c_str()) == 0 &&
                    std::all_of(p.parameters.begin(), p.parameters.end(), [&](const auto& kv) { return c.Param(kv.first) == kv.second; }))
                    ordered.push_back(c);
        candidates = ordered;
    }
    if (answer) {
        const auto offered = OfferedCodecs(t);
        if (!offered) return {};
        candidates = MatchOffered(candidates, *offered);
    }
    return candidates;
}

std::vector<sdp::Codec> GstPeerConnection::SendableCodecs(const Transceiver& t) const {
    std::vector<sdp::Codec> codecs = SendCandidates(t, false);
    if (t.media_type() == MediaType::VIDEO)
        std::erase_if(codecs, [&](const sdp::Codec& c) { return !ctx_->encoders || !ctx_->encoders->Create(ctx_->env, FormatOf(c)); });
    return codecs;
}

std::optional<GstPeerConnection::SendChoice> GstPeerConnection::SendCodecFor(Transceiver& t, bool answer) {
    for (auto& c : SendCandidates(t, answer)) {
        if (t.media_type() != MediaType::VIDEO) return SendChoice{c, nullptr};
        if (!ctx_->encoders) break;
        if (auto encoder = ctx_->encoders->Create(ctx_->env, FormatOf(c))) return SendChoice{c, std::move(encoder)};
    }
    return std::nullopt;
}

std::optional<std::vector<sdp::Codec>> GstPeerConnection::OfferedCodecs(const Transceiver& t) const {
    std::lock_guard lock(mutex_);
    const int m = t.gst() ? t.mline() : t.offered_mline;
    if (!remote_ || m < 0 || m >= static_cast<int>(remote_->description().sections().size())) return std::nullopt;
    return remote_->description().sections()[static_cast<size_t>(m)].codecs();
}

std::vector<scoped_refptr<Transceiver>> GstPeerConnection::TransceiversSnapshot() const {
    std::lock_guard lock(mutex_);
    return transceivers_;
}

RTCError GstPeerConnection::PrepareSendPaths(bool answer) {
    std::vector<scoped_refptr<Transceiver>> transceivers = TransceiversSnapshot();
    for (auto& t : transceivers) {
        const bool bound = t->gst() != nullptr;
        if (bound && (t->send_linked || !Sends(t->direction()))) continue;
        if (!bound && answer && t->offered_mline < 0) continue;  // added after the offer came: it waits for our next offer
        // Listed before the send codec's encoder is made, which is then the factory's last.
        if (!bound && !answer && Sends(t->direction())) t->offer_codecs = SendableCodecs(*t);
        std::optional<SendChoice> choice = Sends(t->direction()) ? SendCodecFor(*t, answer) : std::nullopt;
        if (!bound && !choice) {
            // Receiving only (or nothing to send with): a transceiver with the decoders' formats. An answer
            // names those the offer has, as the offer gives them: from our own payload types and several H.264
            // entries, webrtcbin's answer keeps H.264 without its profile-level-id, which the peer then reads
            // as Baseline and refuses.
            std::vector<sdp::Codec> receivable = SupportedCodecs(t->media_type(), false);
            // Without preferences of its own the answer keeps the offer's order: the sending end's.
            if (answer && t->media_type() == MediaType::VIDEO)
                if (const auto offered = OfferedCodecs(*t)) {
                    auto matched = t->codec_preferences().empty() ? MatchOffered(*offered, receivable, true) : MatchOffered(receivable, *offered);
                    // Nothing in common: none of our entries of a codec the offer names (another H.264
                    // profile, say) may stand in the answer, where it would give an offered payload type
                    // another profile.
                    if (matched.empty())
                        std::erase_if(receivable, [&](const sdp::Codec& c) {
                            return std::any_of(offered->begin(), offered->end(),
                                               [&](const sdp::Codec& o) { return strcasecmp(o.name.c_str(), c.name.c_str()) == 0; });
                        });
                    else
                        receivable = std::move(matched);
                }
            std::string caps;
            for (const auto& c : receivable) caps += (caps.empty() ? "" : ";") + RtpCapsOf(*FindCodec(c.name), c);
            GstCaps* prefs = caps.empty() ? nullptr : gst_caps_from_string(caps.c_str());
            GstWebRTCRTPTransceiver* gst = nullptr;
            g_signal_emit_by_name(webrtcbin_, "add-transceiver", ToGst(t->direction()), prefs, &gst);
            if (prefs) gst_caps_unref(prefs);
            if (!gst) return RTCError(RTCErrorType::INTERNAL_ERROR, "webrtcbin refused the transceiver");
            t->Bind(gst);
            gst_object_unref(gst);
            continue;
        }
        if (!choice) continue;
        const CodecEntry* entry = FindCodec(choice->codec.name);
        if (!entry) continue;
        auto path = std::make_shared<SendPath>(pipeline_, webrtcbin_, *entry, choice->codec, ctx_->env, ctx_->encoders.get(),
                                               std::move(choice->encoder));
        if (entry->video) NoteRetransmissionSsrc(*path);
        // An answer sends on the m-line of the offer; an offer's sending transceiver is the pad's own.
        const int mline = bound ? t->mline() : t->offered_mline;
        GstPad* pad = path->Link(mline >= 0 ? "sink_" + std::to_string(mline) : std::string());
        if (!pad) return RTCError(RTCErrorType::INTERNAL_ERROR, "the send path did not link");
        if (!bound) {
            GstWebRTCRTPTransceiver* own = nullptr;
            g_object_get(pad, "transceiver", &own, nullptr);
            if (!own) return RTCError(RTCErrorType::INTERNAL_ERROR, "the send pad has no transceiver");
            t->Bind(own);
            gst_object_unref(own);
            std::string offered;
            for (const auto& c : t->offer_codecs)
                if (const CodecEntry* e = FindCodec(c.name)) offered += (offered.empty() ? "" : ";") + RtpCapsOf(*e, c);
            GstCaps* prefs = gst_caps_from_string((offered.empty() ? path->RtpCaps() : offered).c_str());
            g_object_set(t->gst(), "codec-preferences", prefs, nullptr);
            gst_caps_unref(prefs);
        }
        t->send_linked = true;
        t->sender_impl()->AttachPath(path);
    }
    return RTCError::OK();
}


// ---- Offer, answer, descriptions ---------------------------------------------------------------------------

namespace {
// Some peers give each section of a BUNDLE group ICE credentials of its own, though only the first section's
// transport carries the group; webrtcbin refuses such a description, so its sections get the first one's.
void SameBundleCredentials(sdp::SessionDescription& d) {
    const auto group = d.Attribute("group");
    if (!group || group->rfind("BUNDLE ", 0) != 0) return;
    std::vector<std::string> mids;
    std::istringstream in(group->substr(7));
    for (std::string mid; in >> mid;) mids.push_back(mid);
    if (mids.size() < 2) return;
    std::optional<std::string> ufrag, pwd;
    for (auto& section : d.sections()) {
        if (std::find(mids.begin(), mids.end(), section.mid()) == mids.end()) continue;
        if (!ufrag) {
            ufrag = section.Attribute("ice-ufrag");
            pwd = section.Attribute("ice-pwd");
            if (!ufrag || !pwd) return;
            continue;
        }
        if (section.Attribute("ice-ufrag") && section.Attribute("ice-ufrag") != ufrag) section.SetAttribute("ice-ufrag", *ufrag);
        if (section.Attribute("ice-pwd") && section.Attribute("ice-pwd") != pwd) section.SetAttribute("ice-pwd", *pwd);
    }
}

// The layer has no data channels: an offered data channel section is rejected (port 0, out of the BUNDLE
// group), so that the peer does not open a channel whose messages would vanish.
void DropFromBundle(sdp::SessionDescription& d, const std::set<std::string>& rejected);

void RejectDataChannels(sdp::SessionDescription& d) {
    std::set<std::string> rejected;
    for (auto& section : d.sections()) {
        if (section.type() != "application") continue;
        section.SetPort(0);
        section.RemoveAttributes("bundle-only");
        rejected.insert(section.mid());
    }
    DropFromBundle(d, rejected);
}

// Rejected sections (`rejected`, by mid) leave the BUNDLE group.
void DropFromBundle(sdp::SessionDescription& d, const std::set<std::string>& rejected) {
    const auto group = d.Attribute("group");
    if (rejected.empty() || !group || group->rfind("BUNDLE", 0) != 0) return;
    std::istringstream in(group->substr(6));
    std::string kept = "BUNDLE";
    for (std::string mid; in >> mid;)
        if (!rejected.count(mid)) kept += " " + mid;
    d.SetAttribute("group", kept);
}

// Heap state of one webrtcbin promise: the connection (kept alive), what to do with the reply, and the
// signalling thread, where it is let go.
struct PromiseCall {
    scoped_refptr<GstPeerConnection> pc;
    std::function<void(const GstStructure*)> done;
    Thread* signaling = nullptr;
};

GstPromise* MakePromise(scoped_refptr<GstPeerConnection> pc, Thread* signaling, std::function<void(const GstStructure*)> done) {
    auto* call = new PromiseCall{std::move(pc), std::move(done), signaling};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* c = static_cast<PromiseCall*>(data);
            const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(promise) : nullptr;
            c->done(reply);
        },
        call, [](gpointer data) {
            // webrtcbin drops its promises on its own thread. What the reply's reader holds (an observer, a
            // stream, the connection itself) may close a connection when let go, and a close on the signalling
            // thread waits for webrtcbin's thread: so it is let go on the signalling thread.
            std::shared_ptr<PromiseCall> c(static_cast<PromiseCall*>(data));
            Thread* signaling = c->signaling;
            if (signaling && !signaling->IsCurrent()) signaling->PostTask([c = std::move(c)] {});
        });
}
}  // namespace

void GstPeerConnection::CreateDescription(bool offer, std::function<void(std::unique_ptr<SessionDescriptionInterface>, RTCError)> done) {
    if (closed_ || !webrtcbin_) {
        scoped_refptr<GstPeerConnection> self(this);
        ctx_->signaling->PostTask([done] { done(nullptr, RTCError(RTCErrorType::INVALID_STATE, "the connection is closed")); });
        return;
    }
    RTCError prepared = PrepareSendPaths(!offer);
    if (!prepared.ok()) {
        Post([done, prepared](GstPeerConnection*) { done(nullptr, prepared); });
        return;
    }
    const char* key = offer ? "offer" : "answer";
    GstPromise* promise = MakePromise(scoped_refptr<GstPeerConnection>(this), ctx_->signaling, [this, done, key, offer](const GstStructure* reply) {
        GstWebRTCSessionDescription* desc = nullptr;
        std::string error = ErrorText(reply);
        if (reply && error.empty()) gst_structure_get(reply, key, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
        std::string text;
        if (desc) {
            gchar* t = gst_sdp_message_as_text(desc->sdp);
            text = t ? t : "";
            g_free(t);
            gst_webrtc_session_description_free(desc);
        }
        Post([done, text, error, offer](GstPeerConnection* pc) {
            if (text.empty()) return done(nullptr, RTCError(RTCErrorType::INTERNAL_ERROR, error.empty() ? "no description was made" : error));
            SdpParseError pe;
            auto d = CreateSessionDescription(offer ? SdpType::kOffer : SdpType::kAnswer, text, &pe);
            if (!d) return done(nullptr, RTCError(RTCErrorType::INTERNAL_ERROR, "the engine's description does not parse: " + pe.description));
            if (offer) pc->WriteOfferedCodecs(d->description());
            pc->WriteStreamSignals(d->description());
            if (!offer) RejectDataChannels(d->description());
            if (!offer) pc->KeepOfferedParameters(d->description());
            pc->WriteLayerDirections(d->description(), offer);
            if (!offer) pc->RejectUndecodable(d->description());
            pc->WriteIceCredentials(d->description(), offer);
            done(std::move(d), RTCError::OK());
        });
    });
    g_signal_emit_by_name(webrtcbin_, offer ? "create-offer" : "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions& options) {
    scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
    if (options.ice_restart) RestartIce();
    CreateDescription(true, [keep](std::unique_ptr<SessionDescriptionInterface> d, RTCError e) {
        if (d)
            keep->OnSuccess(d.release());
        else
            keep->OnFailure(e);
    });
}

void GstPeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer, const RTCOfferAnswerOptions&) {
    scoped_refptr<CreateSessionDescriptionObserver> keep(observer);
    if (signaling_state() != SignalingState::kHaveRemoteOffer) {
        ctx_->signaling->PostTask([keep] { keep->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "no remote offer to answer")); });
        return;
    }
    CreateDescription(false, [keep](std::unique_ptr<SessionDescriptionInterface> d, RTCError e) {
        if (d)
            keep->OnSuccess(d.release());
        else
            keep->OnFailure(e);
    });
}

void GstPeerConnection::SetDescription(bool local, std::unique_ptr<SessionDescriptionInterface> desc, std::function<void(RTCError)> done) {
    if (closed_ || !webrtcbin_) {
        ctx_->signaling->PostTask([done] { done(RTCError(RTCErrorType::INVALID_STATE, "the connection is closed")); });
        return;
    }
    if (!desc) {
        ctx_->signaling->PostTask([done] { done(RTCError(RTCErrorType::INVALID_PARAMETER, "no description")); });
        return;
    }
    if (desc->GetType() == SdpType::kRollback) return Rollback(local, std::move(done));
    // webrtcbin gets the directions it took first for the mids it knows; new mids are noted as they come.
    sdp::SessionDescription for_engine = desc->description();
    {
        std::lock_guard lock(mutex_);
        auto& known = local ? engine_local_dir_ : engine_remote_dir_;
        for (auto& section : for_engine.sections()) {
            const std::string mid = section.mid();
            auto it = known.find(mid);
            if (mid.empty()) continue;
            if (it == known.end())
                known.emplace(mid, section.direction());
            else if (section.direction() != it->second)
                section.SetDirection(it->second);
        }
    }
    if (!local) SameBundleCredentials(for_engine);
    RejectDataChannels(for_engine);
    PrepareIceRestart(local, desc->GetType(), for_engine);
    const std::string text = for_engine.ToString();
    GstSDPMessage* msg = nullptr;
    if (gst_sdp_message_new_from_text(text.c_str(), &msg) != GST_SDP_OK || !msg) {
        ctx_->signaling->PostTask([done] { done(RTCError(RTCErrorType::SYNTAX_ERROR, "the description does not parse")); });
        return;
    }
    GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
    switch (desc->GetType()) {
        case SdpType::kOffer: type = GST_WEBRTC_SDP_TYPE_OFFER; break;
        case SdpType::kPrAnswer: type = GST_WEBRTC_SDP_TYPE_PRANSWER; break;
        case SdpType::kAnswer: type = GST_WEBRTC_SDP_TYPE_ANSWER; break;
        case SdpType::kRollback: type = GST_WEBRTC_SDP_TYPE_ROLLBACK; break;
    }
    GstWebRTCSessionDescription* gdesc = gst_webrtc_session_description_new(type, msg);
    auto shared = std::shared_ptr<SessionDescriptionInterface>(desc.release());
    GstPromise* promise = MakePromise(scoped_refptr<GstPeerConnection>(this), ctx_->signaling, [this, done, local, shared](const GstStructure* reply) {
        const std::string error = ErrorText(reply);
        Post([done, local, shared, error](GstPeerConnection* pc) {
            if (!error.empty()) return done(RTCError(RTCErrorType::INVALID_PARAMETER, error));
            {
                auto copy = CreateSessionDescription(shared->GetType(), shared->description());
                if (local && copy) pc->AddEngineCandidates(copy->description());
                std::lock_guard lock(pc->mutex_);
                (local ? pc->local_ : pc->remote_) = std::move(copy);
                if (shared->GetType() == SdpType::kAnswer) pc->KeepStableDescriptions();
            }
            pc->AfterDescription(local, shared->GetType());
            done(RTCError::OK());
        });
    });
    g_signal_emit_by_name(webrtcbin_, local ? "set-local-description" : "set-remote-description", gdesc, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gdesc);
}

void GstPeerConnection::KeepStableDescriptions() {
    for (auto [from, to] : {std::pair{&local_, &stable_local_}, std::pair{&remote_, &stable_remote_}})
        *to = *from ? CreateSessionDescription((*from)->GetType(), (*from)->description()) : nullptr;
}

namespace {

// A section's ICE credentials, or the session's where the section has none.
std::pair<std::optional<std::string>, std::optional<std::string>> IceCredentialsOf(const sdp::SessionDescription& d,
                                                                                    const sdp::MediaSection& section) {
    const auto of = [&](const char* name) {
        auto value = section.Attribute(name);
        return value ? value : d.Attribute(name);
    };
    return {of("ice-ufrag"), of("ice-pwd")};
}

// Whether `answer`, the answer that went with `stable` (our description of the stable state), fits our `offer`:
// the offer has the stable sections (in order, each of the same media, mid and direction, with the same ICE
// credentials: an ICE restart's new ones would stay ours against the old answer), gives none of the answer's
// payload types another codec, and still offers each codec the stable state had agreed on.
bool AnswerFitsOffer(const sdp::SessionDescription& answer, const sdp::SessionDescription& offer, const sdp::SessionDescription& stable) {
    const auto& o = offer.sections();
    const auto& s = stable.sections();
    const auto& a = answer.sections();
    if (o.size() != s.size() || a.size() != s.size()) return false;
    auto same = [](const sdp::Codec& x, const sdp::Codec& y) {
        return FormatOf(x).IsSameCodec(FormatOf(y)) && x.clock_rate == y.clock_rate && std::max(x.channels, 1) == std::max(y.channels, 1) &&
               x.Apt() == y.Apt();
    };
    auto with_type = [](const sdp::MediaSection& section, int payload_type) -> const sdp::Codec* {
        for (const auto& c : section.codecs())
            if (c.payload_type == payload_type) return &c;
        return nullptr;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (o[i].type() != s[i].type() || o[i].mid() != s[i].mid() || o[i].direction() != s[i].direction() ||
            IceCredentialsOf(offer, o[i]) != IceCredentialsOf(stable, s[i]))
            return false;
        for (const auto& answered : a[i].codecs()) {
            const auto* offered = with_type(o[i], answered.payload_type);
            const auto* agreed = with_type(s[i], answered.payload_type);
            if (offered ? !same(*offered, answered) : agreed && same(*agreed, answered)) return false;
        }
    }
    return true;
}

}  // namespace

// webrtcbin (1.22) refuses every rollback. A pending offer of ours on a connection negotiated before is settled
// instead by the last stable remote description taken as its answer (with the DTLS role the peer has): every
// section stays as it was, and the connection is stable again, ready for the peer's offer. That answer fits only
// an offer with the stable sections and codecs: one that added a section, gave a payload type another codec or
// dropped one the stable state agreed on, or changed a direction or the ICE credentials, is refused (and stays
// pending), as is the first offer, with nothing to go back to.
void GstPeerConnection::Rollback(bool local, std::function<void(RTCError)> done) {
    std::unique_ptr<SessionDescriptionInterface> answer;
    const char* refused = "no offer of ours to roll back to a stable state";
    if (local && signaling_state() == SignalingState::kHaveLocalOffer) {
        std::lock_guard lock(mutex_);
        if (stable_local_ && stable_remote_ && local_ &&
            !AnswerFitsOffer(stable_remote_->description(), local_->description(), stable_local_->description())) {
            refused = "our offer has other sections or codecs than the stable state, whose answer does not fit it";
        } else if (stable_local_ && stable_remote_) {
            sdp::SessionDescription d = stable_remote_->description();
            // An offer's "actpass" left the role to our answer: the peer's is the other one.
            if (stable_remote_->GetType() == SdpType::kOffer)
                for (auto& section : d.sections())
                    if (const auto* ours = stable_local_->description().ByMid(section.mid()))
                        if (const auto setup = ours->Attribute("setup"); setup == "active" || setup == "passive")
                            section.SetAttribute("setup", *setup == "active" ? "passive" : "active");
            answer = CreateSessionDescription(SdpType::kAnswer, std::move(d));
        }
    }
    if (!answer) {
        ctx_->signaling->PostTask([done, refused] { done(RTCError(RTCErrorType::INVALID_STATE, refused)); });
        return;
    }
    SetDescription(false, std::move(answer), std::move(done));
}

void GstPeerConnection::SetLocalDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                            scoped_refptr<SetLocalDescriptionObserverInterface> observer) {
    SetDescription(true, std::move(desc), [observer](RTCError e) {
        if (observer) observer->OnSetLocalDescriptionComplete(e);
    });
}

void GstPeerConnection::SetLocalDescription(scoped_refptr<SetLocalDescriptionObserverInterface> observer) {
    const bool offer = signaling_state() != SignalingState::kHaveRemoteOffer;
    scoped_refptr<GstPeerConnection> self(this);
    CreateDescription(offer, [self, observer](std::unique_ptr<SessionDescriptionInterface> d, RTCError e) {
        if (!d) {
            if (observer) observer->OnSetLocalDescriptionComplete(e);
            return;
        }
        self->SetLocalDescription(std::move(d), observer);
    });
}

void GstPeerConnection::SetRemoteDescription(std::unique_ptr<SessionDescriptionInterface> desc,
                                             scoped_refptr<SetRemoteDescriptionObserverInterface> observer) {
    SetDescription(false, std::move(desc), [observer](RTCError e) {
        if (observer) observer->OnSetRemoteDescriptionComplete(e);
    });
}

scoped_refptr<Transceiver> GstPeerConnection::ByMid(const std::string& mid) const {
    for (auto& t : transceivers_)
        if (t->mid() == mid) return t;
    return nullptr;
}

void GstPeerConnection::WriteLayerDirections(sdp::SessionDescription& d, bool offer) {
    std::lock_guard lock(mutex_);
    for (auto& section : d.sections()) {
        const std::string mid = section.mid();
        auto t = ByMid(mid);
        if (!t || !engine_local_dir_.count(mid)) continue;  // first negotiation: webrtcbin's is ours
        RtpTransceiverDirection dir = t->direction();
        if (!offer && remote_)
            if (const auto* r = remote_->description().ByMid(mid)) dir = AnswerDirection(dir, FromSdp(r->direction()));
        section.SetDirection(ToSdp(dir));
    }
}

namespace {
constexpr int kFirstDynamicPayloadType = 96, kLastDynamicPayloadType = 127;
}  // namespace

void GstPeerConnection::WriteOfferedCodecs(sdp::SessionDescription& d) {
    std::vector<scoped_refptr<Transceiver>> transceivers = TransceiversSnapshot();
    std::set<std::string> known_mids;
    for (auto& t : transceivers)
        if (const auto mid = t->mid()) known_mids.insert(*mid);
    std::set<size_t> claimed;
    for (auto& t : transceivers) {
        const auto path = t->sender_impl()->path();
        if (!path || !t->send_linked || t->media_type() != MediaType::VIDEO) continue;
        // Before its first description is set a transceiver has neither mid nor m-line: its section is the
        // first video one, not yet claimed, that no other transceiver's mid names and that carries the
        // path's payload type (webrtcbin writes new sections in the order of its transceivers).
        sdp::MediaSection* section = nullptr;
        for (size_t i = 0; i < d.sections().size() && !section; ++i) {
            auto& m = d.sections()[i];
            const auto codecs = m.codecs();
            if (m.type() != "video" || claimed.count(i)) continue;
            if (const auto mid = t->mid()) {
                if (m.mid() == *mid) section = &m;
            } else if (!known_mids.count(m.mid()) &&
                       std::any_of(codecs.begin(), codecs.end(), [&](const sdp::Codec& c) { return c.payload_type == path->codec().payload_type; })) {
                section = &m;
            }
            if (section) claimed.insert(i);
        }
        if (!section) continue;
        const std::vector<sdp::Codec> made = section->codecs();
        std::vector<sdp::Codec> codecs;
        for (const auto& ours : t->offer_codecs) {
            // webrtcbin's own entry where it wrote one (with the feedback it adds).
            auto it = std::find_if(made.begin(), made.end(), [&](const sdp::Codec& m) { return m.payload_type == ours.payload_type; });
            codecs.push_back(it != made.end() ? *it : ours);
        }
        for (const auto& m : made)
            if (std::none_of(codecs.begin(), codecs.end(), [&](const sdp::Codec& c) { return c.payload_type == m.payload_type; }))
                codecs.push_back(m);
        // webrtcbin pairs a retransmission format with the path's codec alone: each codec we name gets one, so
        // that the answer's choice of another is resent too.
        for (const auto& ours : t->offer_codecs) {
            if (std::any_of(codecs.begin(), codecs.end(), [&](const sdp::Codec& c) { return c.Apt() == ours.payload_type; })) continue;
            std::set<int> used;
            for (const auto& other : d.sections())
                for (const auto& c : other.codecs()) used.insert(c.payload_type);
            for (const auto& c : codecs) used.insert(c.payload_type);
            int pt = kFirstDynamicPayloadType;
            while (pt <= kLastDynamicPayloadType && used.count(pt)) ++pt;
            if (pt > kLastDynamicPayloadType) break;
            sdp::Codec rtx;
            rtx.name = "rtx";
            rtx.clock_rate = ours.clock_rate;
            rtx.payload_type = pt;
            rtx.parameters = {{"apt", std::to_string(ours.payload_type)}};
            codecs.push_back(std::move(rtx));
        }
        if (codecs != made) section->SetCodecs(codecs);
    }
}

void GstPeerConnection::KeepOfferedParameters(sdp::SessionDescription& d) {
    std::lock_guard lock(mutex_);
    if (!remote_) return;
    const auto& offered_sections = remote_->description().sections();
    for (size_t i = 0; i < d.sections().size() && i < offered_sections.size(); ++i) {
        auto& section = d.sections()[i];
        if (section.type() != "video") continue;
        const auto offered = offered_sections[i].codecs();
        std::vector<sdp::Codec> codecs = section.codecs();
        bool changed = false;
        for (auto& c : codecs) {
            // Each parameter once, the first value kept.
            std::vector<std::pair<std::string, std::string>> once;
            for (const auto& p : c.parameters)
                if (std::none_of(once.begin(), once.end(), [&](const auto& q) { return q.first == p.first; })) once.push_back(p);
            if (once.size() != c.parameters.size()) {
                c.parameters = std::move(once);
                changed = true;
            }
            if (strcasecmp(c.name.c_str(), "H264") != 0) continue;
            const auto o = std::find_if(offered.begin(), offered.end(), [&](const sdp::Codec& x) { return x.payload_type == c.payload_type; });
            if (o == offered.end() || strcasecmp(o->name.c_str(), c.name.c_str()) != 0) continue;
            for (const char* key : {"profile-level-id", "packetization-mode"}) {
                const auto value = o->Param(key);
                if (value && c.Param(key) != value) {
                    c.SetParam(key, *value);
                    changed = true;
                }
            }
        }
        if (changed) section.SetCodecs(codecs);
    }
}

// webrtcbin answers an offered codec that we have no decoder for (an H.264 profile we lack, when the offer names
// nothing else of ours) as if it were ours: both ends connect and every frame that comes is dropped. In a section
// we only receive in, the answer keeps the codecs we decode; a section left with none is rejected (port 0, out of
// the BUNDLE group), and the warning names what was offered.
void GstPeerConnection::RejectUndecodable(sdp::SessionDescription& d) const {
    const std::vector<sdp::Codec> receivable = SupportedCodecs(MediaType::VIDEO, false);
    std::set<std::string> rejected;
    for (auto& section : d.sections()) {
        if (section.type() != "video" || section.port() == 0 || section.direction() != sdp::Direction::kRecvOnly) continue;
        std::vector<sdp::Codec> kept;
        std::vector<int> dropped;
        std::string named;
        for (const auto& c : section.codecs()) {
            const CodecEntry* entry = FindCodec(c.name);
            const bool decodable = std::any_of(receivable.begin(), receivable.end(),
                                               [&](const sdp::Codec& r) { return FormatOf(r).IsSameCodec(FormatOf(c)); });
            if (!entry || !entry->video || decodable) {
                kept.push_back(c);
                continue;
            }
            dropped.push_back(c.payload_type);
            named += (named.empty() ? "" : ", ") + c.name + (c.Param("profile-level-id") ? " " + *c.Param("profile-level-id") : "");
        }
        if (dropped.empty()) continue;
        // Their retransmission entries go with them.
        std::erase_if(kept, [&](const sdp::Codec& c) { return std::find(dropped.begin(), dropped.end(), c.Apt()) != dropped.end(); });
        const bool any = std::any_of(kept.begin(), kept.end(), [](const sdp::Codec& c) {
            const CodecEntry* entry = FindCodec(c.name);
            return entry && entry->video;
        });
        if (any) {
            section.SetCodecs(kept);
            logMessage("The offered video (section " + section.mid() + ") also names " + named +
                           ", which no decoder here takes: the answer leaves it out",
                       2, "", 0);
            continue;
        }
        section.SetPort(0);
        section.RemoveAttributes("bundle-only");
        rejected.insert(section.mid());
        logMessage("The offered video (section " + section.mid() + ") is only in " + named +
                       ", which no decoder here takes: the answer rejects it",
                   2, "", 0);
    }
    DropFromBundle(d, rejected);
}

void GstPeerConnection::WriteStreamSignals(sdp::SessionDescription& d) {
    std::string cname;
    for (GstElement* rtpbin : ElementsOf(webrtcbin_, "rtpbin")) {
        GstStructure* sdes = nullptr;
        g_object_get(rtpbin, "sdes", &sdes, nullptr);
        if (sdes && cname.empty())
            if (const char* c = gst_structure_get_string(sdes, "cname")) cname = c;
        if (sdes) gst_structure_free(sdes);
        gst_object_unref(rtpbin);
    }
    // A new transceiver has neither mid nor m-line yet: webrtcbin writes the sections of new transceivers in
    // the order of its own list.
    std::vector<GstWebRTCRTPTransceiver*> order;
    GArray* gts = nullptr;
    g_signal_emit_by_name(webrtcbin_, "get-transceivers", &gts);
    for (guint i = 0; gts && i < gts->len; ++i) order.push_back(g_array_index(gts, GstWebRTCRTPTransceiver*, i));
    auto& sections = d.sections();
    for (auto& t : TransceiversSnapshot()) {
        const auto path = t->sender_impl()->path();
        if (!path || !t->send_linked) continue;
        sdp::MediaSection* section = nullptr;
        if (const auto mid = t->mid()) {
            for (auto& s : sections)
                if (s.mid() == *mid) section = &s;
        } else {
            int m = t->mline() >= 0 ? t->mline() : t->offered_mline;
            if (m < 0) {
                const auto it = std::find(order.begin(), order.end(), t->gst());
                if (it != order.end()) m = static_cast<int>(it - order.begin());
            }
            if (m >= 0 && m < static_cast<int>(sections.size())) section = &sections[static_cast<size_t>(m)];
        }
        const std::string kind = t->media_type() == MediaType::VIDEO ? "video" : "audio";
        if (!section || section->type() != kind) continue;
        const auto streams = t->sender_impl()->stream_ids();
        const std::string msid = (streams.empty() ? std::string("-") : streams[0]) + " " + t->sender_impl()->id();
        const std::string ssrc = std::to_string(path->ssrc());
        section->RemoveAttributes("msid");
        section->RemoveAttributes("ssrc");
        section->RemoveAttributes("ssrc-group");
        section->AddAttribute("msid", msid);
        // A video stream's retransmissions go on an SSRC of their own (NoteRetransmissionSsrc), paired with the
        // stream's by a=ssrc-group:FID and signalled alike: a peer drops retransmissions of an SSRC it was not
        // told of, and a browser refuses a group whose SSRCs have no lines of their own. webrtcbin writes the
        // group only now and then.
        std::vector<std::string> ssrcs{ssrc};
        const auto codecs = section->codecs();
        if (t->media_type() == MediaType::VIDEO &&
            std::any_of(codecs.begin(), codecs.end(), [](const sdp::Codec& c) { return c.IsRtx(); })) {
            ssrcs.push_back(std::to_string(path->rtx_ssrc()));
            section->AddAttribute("ssrc-group", "FID " + ssrcs[0] + " " + ssrcs[1]);
        }
        for (const auto& s : ssrcs) {
            if (!cname.empty()) section->AddAttribute("ssrc", s + " cname:" + cname);
            section->AddAttribute("ssrc", s + " msid:" + msid);
        }
    }
    if (gts) g_array_unref(gts);
}

void GstPeerConnection::FollowAnswer() {
    std::vector<scoped_refptr<Transceiver>> transceivers = TransceiversSnapshot();
    for (auto& t : transceivers) {
        const auto mid = t->mid();
        auto path = t->sender_impl()->path();
        if (!path || t->media_type() != MediaType::VIDEO || !mid) continue;
        std::optional<sdp::Codec> answered;
        {
            std::lock_guard lock(mutex_);
            const auto* section = remote_ ? remote_->description().ByMid(*mid) : nullptr;
            if (!section) continue;
            // The answer's first codec that we offered to send (a retransmission or FEC type is none).
            const auto& sendable = t->offer_codecs;
            for (const auto& c : section->codecs()) {
                if (std::any_of(sendable.begin(), sendable.end(),
                                [&](const sdp::Codec& s) { return s.payload_type == c.payload_type && FormatOf(s).IsSameCodec(FormatOf(c)); })) {
                    answered = c;
                    break;
                }
            }
        }
        if (!answered || (answered->payload_type == path->codec().payload_type && FormatOf(*answered).IsSameCodec(FormatOf(path->codec()))))
            continue;
        const CodecEntry* entry = FindCodec(answered->name);
        if (!entry) continue;
        GstPad* pad = path->Unlink();
        if (!pad) continue;
        auto next = std::make_shared<SendPath>(pipeline_, webrtcbin_, *entry, *answered, ctx_->env, ctx_->encoders.get(), nullptr, path->ssrc(),
                                               path->rtx_ssrc());
        next->ContinueSeq(path->NextSeq());
        const bool linked = next->Link(pad) != nullptr;
        gst_object_unref(pad);
        if (!linked) {
            logMessage("The send path for \"" + answered->name + "\" did not link", 1, "", 0);
            continue;
        }
        t->sender_impl()->AttachPath(next);
    }
}

GstStructure* GstPeerConnection::RetransmissionSsrcMap() {
    GstStructure* map = gst_structure_new_empty("application/x-rtp-ssrc-map");
    std::lock_guard lock(rtx_mutex_);
    for (const auto& [ssrc, rtx] : rtx_ssrcs_) gst_structure_set(map, std::to_string(ssrc).c_str(), G_TYPE_UINT, rtx, nullptr);
    return map;
}

void GstPeerConnection::NoteRetransmissionSsrc(const SendPath& path) {
    std::lock_guard lock(rtx_mutex_);
    rtx_ssrcs_[path.ssrc()] = path.rtx_ssrc();
    ++rtx_map_version_;
}

// webrtcbin gives its retransmitters a map of its own at each description (a new random SSRC each time), and a
// retransmitter takes the SSRC for a stream from the map it has when that stream's first caps or packet reaches
// it, which may come before or after any description. So each retransmitter gets ours in front of its sink pad:
// before the first caps or packet, and again after each change of ours or description (which bumps the version).
void GstPeerConnection::OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer self) {
    auto* pc = static_cast<GstPeerConnection*>(self);
    std::vector<GstElement*> senders;
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && strcmp(GST_OBJECT_NAME(factory), "rtprtxsend") == 0)
        senders.push_back(GST_ELEMENT(gst_object_ref(element)));
    else if (GST_IS_BIN(element))
        senders = ElementsOf(element, "rtprtxsend");
    for (GstElement* rtx : senders) {
        LimitRetransmissions(rtx, &pc->retransmissions_);
        if (GstPad* sink = gst_element_get_static_pad(rtx, "sink")) {
            const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
            gst_pad_add_probe(sink, types, reinterpret_cast<GstPadProbeCallback>(&GstPeerConnection::OnRetransmitterInput), pc, nullptr);
            gst_object_unref(sink);
        }
        gst_object_unref(rtx);
    }
}

int GstPeerConnection::OnRetransmitterInput(GstPad* pad, void* data, void* self) {
    auto* pc = static_cast<GstPeerConnection*>(self);
    auto* info = static_cast<GstPadProbeInfo*>(data);
    const bool caps = (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) && GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS;
    if (!caps && !(info->type & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST))) return GST_PAD_PROBE_OK;
    GstElement* rtx = gst_pad_get_parent_element(pad);
    if (!rtx) return GST_PAD_PROBE_OK;
    const auto version = static_cast<uintptr_t>(pc->rtx_map_version_.load());
    if (caps || reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(rtx), "velmora-rtx-map")) != version) {
        GstStructure* map = pc->RetransmissionSsrcMap();
        g_object_set(rtx, "ssrc-map", map, nullptr);
        gst_structure_free(map);
        g_object_set_data(G_OBJECT(rtx), "velmora-rtx-map", reinterpret_cast<gpointer>(version));
    }
    gst_object_unref(rtx);
    return GST_PAD_PROBE_OK;
}

namespace {
// The RTCP bandwidth of the senders, and that of the receivers, bits a second: RTCP's 5 % (RFC 3550) of the
// layer's 2 Mbit/s video, half for each.
constexpr gint kRtcpBandwidth = 50'000;
}  // namespace

void GstPeerConnection::AfterDescription(bool local, SdpType type) {
    // Retransmissions come in time only when asked for at once. An RTP session holds the packets of a new SSRC
    // until a second one in sequence comes (probation): the first retransmission of a stream, on an RTX SSRC of
    // its own, would wait for the next loss's, long after the jitter buffer gave the packet up (every stream
    // the session gets comes through DTLS-SRTP from the peer). And it sends a NACK early only once per RTCP
    // interval, which it reckons from a session bandwidth it does not know (a viewer sends nothing): a second
    // loss within it waited for the next regular report, past the packet's deadline, and cost a key frame.
    for (GstElement* session : ElementsOf(webrtcbin_, "rtpsession")) {
        g_object_set(session, "probation", 0u, "rtcp-rr-bandwidth", kRtcpBandwidth, "rtcp-rs-bandwidth", kRtcpBandwidth, nullptr);
        gst_object_unref(session);
    }
    ++rtx_map_version_;  // webrtcbin gave its retransmitters a map of its own
    // Transceivers webrtcbin made for a remote offer become ours.
    GArray* gts = nullptr;
    g_signal_emit_by_name(webrtcbin_, "get-transceivers", &gts);
    std::vector<std::pair<scoped_refptr<Transceiver>, std::optional<RtpTransceiverDirection>>> changes;
    {
        std::lock_guard lock(mutex_);
        NoteVideoPayloadTypes();
        for (guint i = 0; gts && i < gts->len; ++i) {
            auto* g = g_array_index(gts, GstWebRTCRTPTransceiver*, i);
            GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
            g_object_get(g, "kind", &kind, nullptr);
            if (kind == GST_WEBRTC_KIND_UNKNOWN) continue;
            Wrap(g, kind == GST_WEBRTC_KIND_AUDIO ? MediaType::AUDIO : MediaType::VIDEO);
        }
        // webrtcbin makes no transceiver for a section that the peer only receives: ours stands for it until
        // its sender is given a track and the answer links its pad.
        if (!local && type == SdpType::kOffer && remote_) {
            const auto& sections = remote_->description().sections();
            for (size_t i = 0; i < sections.size(); ++i) {
                const auto& sec = sections[i];
                if (sec.type() != "audio" && sec.type() != "video") continue;
                const bool covered = std::any_of(transceivers_.begin(), transceivers_.end(), [&](const scoped_refptr<Transceiver>& t) {
                    return t->mline() == static_cast<int>(i) || t->offered_mline == static_cast<int>(i);
                });
                if (covered) continue;
                auto t = make_ref_counted<Transceiver>(sec.type() == "audio" ? MediaType::AUDIO : MediaType::VIDEO, serial_++);
                t->SetDirectionWithError(RtpTransceiverDirection::kRecvOnly);
                t->offered_mline = static_cast<int>(i);
                transceivers_.push_back(t);
            }
        }
        // An answer settles each section's direction: as the answer says for the answerer, reversed for the
        // offerer. A remote offer tells what we will receive until then.
        const SessionDescriptionInterface* answer = type == SdpType::kAnswer ? (local ? local_.get() : remote_.get()) : nullptr;
        for (auto& t : transceivers_) {
            const auto mid = t->mid();
            if (!mid) continue;
            std::optional<RtpTransceiverDirection> now;
            if (answer) {
                if (const auto* s = answer->description().ByMid(*mid)) {
                    now = FromSdp(s->direction());
                    if (!local) now = Reverse(*now);
                    t->SetNegotiated(*now);
                }
            } else if (!local && type == SdpType::kOffer && remote_) {
                if (const auto* s = remote_->description().ByMid(*mid))
                    now = AnswerDirection(RtpTransceiverDirection::kRecvOnly, FromSdp(s->direction()));
            }
            changes.emplace_back(t, now);
        }
    }
    if (gts) g_array_unref(gts);
    if (!local && type == SdpType::kAnswer) FollowAnswer();
    if (type == SdpType::kAnswer)
        for (auto& [t, now] : changes)
            if (auto path = t->receiver_impl()->path(); path && t->media_type() == MediaType::VIDEO)
                path->SetRetransmissionRequests(RetransmissionNegotiated(t->mid().value_or(""), path->codec().payload_type));
    // Media follows the layer's directions; a newly receiving transceiver is reported once.
    for (auto& [t, now] : changes) {
        if (!now) continue;
        if (type == SdpType::kAnswer) t->sender_impl()->SetNegotiatedSending(Sends(*now));
        const bool receiving = Receives(*now);
        if (receiving && !t->track_reported) {
            t->track_reported = true;
            observer_->OnTrack(scoped_refptr<RtpTransceiverInterface>(t.get()));
        } else if (!receiving && t->track_reported && type == SdpType::kAnswer) {
            t->track_reported = false;
            observer_->OnRemoveTrack(t->receiver());
        }
    }
}

// ---- Candidates -------------------------------------------------------------------------------------------

namespace {

// `candidate` ("candidate:..." or its value alone) as an attribute of `section`, unless it is there already.
void AddCandidateOnce(sdp::MediaSection& section, const std::string& candidate) {
    const std::string value = candidate.rfind("candidate:", 0) == 0 ? candidate.substr(10) : candidate;
    const auto present = section.Attributes("candidate");
    if (value.empty() || std::find(present.begin(), present.end(), value) != present.end()) return;
    section.AddAttribute("candidate", value);
}

}  // namespace

void GstPeerConnection::AddEngineCandidates(sdp::SessionDescription& d) const {
    if (!webrtcbin_ || !agent_) return;
    // Each ICE stream's candidates go to the first section it carries (with BUNDLE, one stream for all), where
    // webrtcbin's own candidate signals put them; the stream is found through the section's transports.
    const auto property = [](gpointer object, const char* name) -> GObject* {
        GObject* value = nullptr;
        if (object && g_object_class_find_property(G_OBJECT_GET_CLASS(object), name)) g_object_get(object, name, &value, nullptr);
        return value;
    };
    std::map<guint, guint> first_mline_of_stream;
    GArray* transceivers = nullptr;
    g_signal_emit_by_name(webrtcbin_, "get-transceivers", &transceivers);
    for (guint i = 0; transceivers && i < transceivers->len; ++i) {
        auto* t = g_array_index(transceivers, GstWebRTCRTPTransceiver*, i);
        guint mline = G_MAXUINT;
        g_object_get(t, "mlineindex", &mline, nullptr);
        GObject* sender = property(t, "sender");
        GObject* dtls = property(sender, "transport");
        GObject* ice = property(dtls, "transport");
        GObject* stream = property(ice, "stream");
        guint id = 0;
        if (stream && g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "stream-id")) g_object_get(stream, "stream-id", &id, nullptr);
        for (GObject* o : {stream, ice, dtls, sender})
            if (o) g_object_unref(o);
        if (id == 0) continue;
        auto [it, added] = first_mline_of_stream.emplace(id, mline);
        if (!added) it->second = std::min(it->second, mline);
    }
    if (transceivers) g_array_unref(transceivers);
    // A first offer's transceivers get their indexes only with the answer: a single stream then carries the
    // BUNDLE group, whose first section holds its candidates.
    if (first_mline_of_stream.size() == 1 && first_mline_of_stream.begin()->second == G_MAXUINT) {
        const auto group = d.Attribute("group");
        std::string first_mid;
        if (group && group->rfind("BUNDLE ", 0) == 0) std::istringstream(group->substr(7)) >> first_mid;
        for (size_t m = 0; !first_mid.empty() && m < d.sections().size(); ++m)
            if (d.sections()[m].mid() == first_mid) first_mline_of_stream.begin()->second = static_cast<guint>(m);
    }
    auto& sections = d.sections();
    for (const auto& [id, mline] : first_mline_of_stream) {
        if (mline >= sections.size()) continue;
        GSList* candidates = nice_agent_get_local_candidates(agent_, id, NICE_COMPONENT_TYPE_RTP);
        for (GSList* c = candidates; c; c = c->next) {
            gchar* line = nice_agent_generate_local_candidate_sdp(agent_, static_cast<NiceCandidate*>(c->data));
            // "a=candidate:..." as libnice writes it, which is what webrtcbin signals too.
            if (line && g_str_has_prefix(line, "a=")) AddCandidateOnce(sections[mline], line + 2);
            g_free(line);
        }
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    }
}

void GstPeerConnection::OnIceCandidateSignal(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* pc = static_cast<GstPeerConnection*>(data);
    const std::string text = candidate ? candidate : "";
    pc->Post([mline, text](GstPeerConnection* pc) {
        if (text.empty()) return;  // the end of gathering comes as a state change
        {
            std::lock_guard lock(pc->ice_mutex_);
            pc->local_candidates_.emplace_back(mline, text);
        }
        std::string mid;
        {
            // The local description holds every candidate gathered for it, later ones too.
            std::lock_guard lock(pc->mutex_);
            if (auto* d = pc->local_.get(); d && mline < d->description().sections().size()) {
                auto& section = d->description().sections()[mline];
                mid = section.mid();
                AddCandidateOnce(section, text);
            }
        }
        SdpParseError e;
        auto c = CreateIceCandidate(mid, static_cast<int>(mline), text, &e);
        if (!c) {
            logMessage("The engine gave a candidate that does not parse: " + e.description, 2, "", 0);
            return;
        }
        pc->observer_->OnIceCandidate(c.get());
    });
}

void GstPeerConnection::AddIceCandidate(std::unique_ptr<IceCandidateInterface> candidate, std::function<void(RTCError)> callback) {
    RTCError result;
    if (!candidate) {
        result = RTCError(RTCErrorType::INVALID_PARAMETER, "no candidate");
    } else if (!AddIceCandidate(candidate.get())) {
        result = RTCError(RTCErrorType::INVALID_STATE, remote_description() ? "no media section for the candidate" : "no remote description");
    }
    // webrtcbin 1.22 reports nothing for "add-ice-candidate": the result is ours, given once it is handed on.
    if (callback) ctx_->signaling->PostTask([callback, result] { callback(result); });
}

bool GstPeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
    if (closed_ || !candidate) return false;
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        if (!remote_) return false;
        const auto& sections = remote_->description().sections();
        const int given = candidate->sdp_mline_index();
        if (!candidate->sdp_mid().empty()) {
            for (size_t i = 0; i < sections.size(); ++i)
                if (sections[i].mid() == candidate->sdp_mid()) index = static_cast<int>(i);
        } else if (given >= 0 && given < static_cast<int>(sections.size())) {
            index = given;
        }
        if (index < 0) return false;
    }
    std::string text;
    candidate->ToString(&text);
    g_signal_emit_by_name(webrtcbin_, "add-ice-candidate", static_cast<guint>(index), text.c_str());
    return true;
}

// ---- ICE restarts and the transport block ------------------------------------------------------------------
//
// webrtcbin 1.22 has no ICE restart of its own (no offer option, and it reuses the first credentials in every
// later offer). The layer restarts the agent's streams itself (libnice clears the checks and the remote
// candidates), writes new credentials into the description, and puts the candidates gathered so far into it,
// since the agent gathers nothing anew. webrtcbin hands the credentials of every description it is given on
// to the agent.

namespace {

std::optional<std::string> IceUfrag(const sdp::SessionDescription& d) {
    for (const auto& section : d.sections())
        if (auto u = section.Attribute("ice-ufrag")) return u;
    return d.Attribute("ice-ufrag");
}

// A ufrag and a password as webrtcbin makes them: 32 letters and digits each.
std::pair<std::string, std::string> NewIceCredentials() {
    static std::mutex m;
    static std::mt19937 gen{std::random_device{}()};
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::lock_guard lock(m);
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string ufrag(32, ' '), pwd(32, ' ');
    for (char& c : ufrag) c = kChars[pick(gen)];
    for (char& c : pwd) c = kChars[pick(gen)];
    return {ufrag, pwd};
}

std::vector<GstElement*> ElementsOf(GstElement* bin, const char* factory) {
    std::vector<GstElement*> out;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && strcmp(GST_OBJECT_NAME(f), factory) == 0) out.push_back(GST_ELEMENT(gst_object_ref(e)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return out;
}

}  // namespace

std::vector<guint> GstPeerConnection::IceStreams() const {
    std::vector<guint> streams;
    if (!webrtcbin_) return streams;
    for (GstElement* src : ElementsOf(webrtcbin_, "nicesrc")) {
        guint id = 0;
        g_object_get(src, "stream", &id, nullptr);
        if (id && std::find(streams.begin(), streams.end(), id) == streams.end()) streams.push_back(id);
        gst_object_unref(src);
    }
    return streams;
}

void GstPeerConnection::RestartIceStreams(const std::pair<std::string, std::string>& credentials) {
    if (!agent_) return;
    for (guint id : IceStreams()) {
        nice_agent_restart_stream(agent_, id);
        nice_agent_set_local_credentials(agent_, id, credentials.first.c_str(), credentials.second.c_str());
    }
    agent_credentials_ = credentials;
}

void GstPeerConnection::RestartIce() {
    if (closed_) return;
    {
        std::lock_guard lock(ice_mutex_);
        restart_credentials_ = NewIceCredentials();
        restart_for_offer_ = true;
    }
    Post([](GstPeerConnection* pc) {
        pc->observer_->OnRenegotiationNeeded();
        pc->observer_->OnNegotiationNeededEvent(0);
    });
}

void GstPeerConnection::WriteIceCredentials(sdp::SessionDescription& d, bool offer) {
    std::lock_guard lock(ice_mutex_);
    const bool restart = restart_credentials_ && restart_for_offer_ == offer;
    const auto credentials = restart ? *restart_credentials_ : agent_credentials_;
    if (credentials.first.empty()) return;  // the first description: webrtcbin's are the agent's
    auto& sections = d.sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        auto& section = sections[i];
        if (!section.Attribute("ice-ufrag")) continue;
        if (section.Attribute("ice-ufrag") != credentials.first) section.SetAttribute("ice-ufrag", credentials.first);
        if (section.Attribute("ice-pwd") != credentials.second) section.SetAttribute("ice-pwd", credentials.second);
        if (!restart) continue;
        for (const auto& [mline, text] : local_candidates_)
            if (mline == i && text.rfind("candidate:", 0) == 0) section.AddAttribute("candidate", text.substr(10));
    }
}

void GstPeerConnection::PrepareIceRestart(bool local, SdpType type, const sdp::SessionDescription& d) {
    const auto ufrag = IceUfrag(d);
    if (!ufrag) return;
    std::lock_guard lock(ice_mutex_);
    if (local) {
        // The first description sets the agent's credentials; a later one with others is our restart.
        std::string pwd;
        for (const auto& section : d.sections())
            if (auto p = section.Attribute("ice-pwd")) {
                pwd = *p;
                break;
            }
        if (agent_credentials_.first.empty())
            agent_credentials_ = {*ufrag, pwd};
        else if (*ufrag != agent_credentials_.first)
            RestartIceStreams({*ufrag, pwd});
        if (restart_credentials_ && restart_credentials_->first == *ufrag) restart_credentials_.reset();
        return;
    }
    // A remote offer whose ufrag differs from the current remote description's: the peer restarts ICE. Our
    // agent restarts now, before webrtcbin takes the peer's credentials and candidates, and our answer
    // carries the new credentials.
    std::optional<std::string> current;
    {
        std::lock_guard dlock(mutex_);
        if (remote_) current = IceUfrag(remote_->description());
    }
    if (type != SdpType::kOffer || !current || *current == *ufrag) return;
    restart_credentials_ = NewIceCredentials();
    restart_for_offer_ = false;
    RestartIceStreams(*restart_credentials_);
}

namespace {

// The process's sockets bound to one of the agent's local candidates (host, passive TCP and the
// peer-reflexive ones an active TCP connection learnt): libnice lists its candidates but not its sockets. A
// passive candidate's accepted connections share its port, so they are found with it.
std::vector<int> AgentSocketsForTesting(NiceAgent* agent, const std::vector<guint>& streams) {
    std::set<std::pair<std::string, int>> bound;
    for (guint id : streams) {
        GSList* candidates = nice_agent_get_local_candidates(agent, id, 1);
        for (GSList* i = candidates; i; i = i->next) {
            auto* c = static_cast<NiceCandidate*>(i->data);
            for (const NiceAddress* a : {&c->addr, &c->base_addr}) {
                const int port = static_cast<int>(nice_address_get_port(a));
                if (port == 0 || port == 9) continue;   // an active TCP candidate's placeholder
                gchar text[NICE_ADDRESS_STRING_LEN];
                nice_address_to_string(a, text);
                bound.emplace(text, port);
            }
        }
        g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
    }
    std::vector<int> fds;
    if (bound.empty()) return fds;
    GDir* dir = g_dir_open("/proc/self/fd", 0, nullptr);
    if (!dir) return fds;
    while (const gchar* name = g_dir_read_name(dir)) {
        const int fd = std::atoi(name);
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) continue;
        if (sa.ss_family != AF_INET && sa.ss_family != AF_INET6) continue;
        NiceAddress addr;
        nice_address_init(&addr);
        nice_address_set_from_sockaddr(&addr, reinterpret_cast<sockaddr*>(&sa));
        gchar text[NICE_ADDRESS_STRING_LEN];
        nice_address_to_string(&addr, text);
        if (bound.count({text, static_cast<int>(nice_address_get_port(&addr))})) fds.push_back(fd);
    }
    g_dir_close(dir);
    return fds;
}

}  // namespace

bool GstPeerConnection::SetTransportBlocked(bool blocked) {
    std::lock_guard lock(ice_mutex_);
    if (blocked == block_.has_value()) return true;
    if (!blocked) {
        for (auto& [pad, id] : block_->probes) {
            gst_pad_remove_probe(pad, id);
            gst_object_unref(pad);
        }
        int unused = 0;
        for (GSocket* sock : block_->sockets) {
            setsockopt(g_socket_get_fd(sock), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
            g_object_unref(sock);
        }
        for (int fd : block_->fds) setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
        block_.reset();
        return true;
    }
    if (closed_ || !webrtcbin_) return false;
    Block b;
    // Media and DTLS in both directions, where webrtcbin meets the agent.
    const auto drop = +[](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; };
    const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    for (const auto& [factory, pad_name] : {std::pair{"nicesrc", "src"}, std::pair{"nicesink", "sink"}}) {
        for (GstElement* e : ElementsOf(webrtcbin_, factory)) {
            if (GstPad* pad = gst_element_get_static_pad(e, pad_name)) b.probes.emplace_back(pad, gst_pad_add_probe(pad, types, drop, nullptr, nullptr));
            gst_object_unref(e);
        }
    }
    // ICE checks go through the agent's own sockets: a filter that accepts nothing on the selected one
    // silences the peer's checks and their answers.
    static sock_filter accept_nothing[] = {{BPF_RET | BPF_K, 0, 0, 0}};
    static const sock_fprog program = {1, accept_nothing};
    const std::vector<guint> streams = IceStreams();
    std::set<int> filtered;
    for (guint id : streams) {
        GSocket* sock = agent_ ? nice_agent_get_selected_socket(agent_, id, 1) : nullptr;
        if (!sock) continue;
        if (setsockopt(g_socket_get_fd(sock), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) {
            b.sockets.push_back(sock);
            filtered.insert(g_socket_get_fd(sock));
        } else {
            g_object_unref(sock);
        }
    }
    // The other pairs' sockets too (the ICE-TCP ones above all): were one of them left open, the agent would
    // move to its pair once the selected one lost consent, and the connection would never turn failed.
    if (agent_) {
        for (int fd : AgentSocketsForTesting(agent_, streams)) {
            if (filtered.count(fd)) continue;
            if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) b.fds.push_back(fd);
        }
    }
    block_ = std::move(b);
    return true;
}

bool SetTransportBlockedForTesting(PeerConnectionInterface* pc, bool blocked) {
    auto* gst = dynamic_cast<GstPeerConnection*>(pc);
    return gst && gst->SetTransportBlocked(blocked);
}

bool GstPeerConnection::DropSentVideoPackets(SentPacketDrop drop) {
    if (closed_ || !webrtcbin_) return false;
    // One count for all the video pads, where the send paths hand webrtcbin their RTP.
    struct Loss {
        SentPacketDrop drop;
        std::atomic<uint64_t> sent{0};
        bool Drop(GstBuffer* b) {
            GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
            if (!gst_rtp_buffer_map(b, GST_MAP_READ, &rtp)) return drop(sent++, {});
            const std::span<const uint8_t> payload(static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp)),
                                                   gst_rtp_buffer_get_payload_len(&rtp));
            const bool dropped = drop(sent++, payload);
            gst_rtp_buffer_unmap(&rtp);
            return dropped;
        }
    };
    auto loss = std::make_shared<Loss>();
    loss->drop = std::move(drop);
    const auto probe = +[](GstPad* pad, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto& l = **static_cast<std::shared_ptr<Loss>*>(data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const GstStructure* st = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        const bool video = st && g_strcmp0(gst_structure_get_string(st, "media"), "video") == 0;
        if (caps) gst_caps_unref(caps);
        if (!video) return GST_PAD_PROBE_OK;
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) return l.Drop(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        for (guint i = 0; i < gst_buffer_list_length(list);) {
            if (l.Drop(gst_buffer_list_get(list, i)))
                gst_buffer_list_remove(list, i, 1);
            else
                ++i;
        }
        GST_PAD_PROBE_INFO_DATA(info) = list;
        return GST_PAD_PROBE_OK;
    };
    const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
    GstIterator* pads = gst_element_iterate_sink_pads(webrtcbin_);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        auto* pad = GST_PAD(g_value_get_object(&item));
        gst_pad_add_probe(pad, types, probe, new std::shared_ptr<Loss>(loss),
                          +[](gpointer data) { delete static_cast<std::shared_ptr<Loss>*>(data); });
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    return true;
}

bool DropSentVideoPacketsForTesting(PeerConnectionInterface* pc, SentPacketDrop drop) {
    auto* gst = dynamic_cast<GstPeerConnection*>(pc);
    return gst && gst->DropSentVideoPackets(std::move(drop));
}

// ---- States -----------------------------------------------------------------------------------------------

PeerConnectionInterface::SignalingState GstPeerConnection::signaling_state() {
    if (closed_ || !webrtcbin_) return SignalingState::kClosed;
    GstWebRTCSignalingState s = GST_WEBRTC_SIGNALING_STATE_STABLE;
    g_object_get(webrtcbin_, "signaling-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER: return SignalingState::kHaveLocalOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER: return SignalingState::kHaveRemoteOffer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER: return SignalingState::kHaveLocalPrAnswer;
        case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER: return SignalingState::kHaveRemotePrAnswer;
        case GST_WEBRTC_SIGNALING_STATE_CLOSED: return SignalingState::kClosed;
        default: return SignalingState::kStable;
    }
}

PeerConnectionInterface::IceConnectionState GstPeerConnection::ice_connection_state() {
    if (closed_ || !webrtcbin_) return IceConnectionState::kIceConnectionClosed;
    GstWebRTCICEConnectionState s = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin_, "ice-connection-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::kIceConnectionChecking;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::kIceConnectionConnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::kIceConnectionCompleted;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::kIceConnectionFailed;
        case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::kIceConnectionDisconnected;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::kIceConnectionClosed;
        default: return IceConnectionState::kIceConnectionNew;
    }
}

PeerConnectionInterface::PeerConnectionState GstPeerConnection::peer_connection_state() {
    if (closed_ || !webrtcbin_) return PeerConnectionState::kClosed;
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin_, "connection-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::kConnecting;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            if (const int l = liveness_; l >= 0) return static_cast<PeerConnectionState>(l);
            return PeerConnectionState::kConnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::kDisconnected;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::kFailed;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::kClosed;
        default: return PeerConnectionState::kNew;
    }
}

PeerConnectionInterface::IceGatheringState GstPeerConnection::ice_gathering_state() {
    if (closed_ || !webrtcbin_) return IceGatheringState::kIceGatheringComplete;
    GstWebRTCICEGatheringState s = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtcbin_, "ice-gathering-state", &s, nullptr);
    switch (s) {
        case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING: return IceGatheringState::kIceGatheringGathering;
        case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE: return IceGatheringState::kIceGatheringComplete;
        default: return IceGatheringState::kIceGatheringNew;
    }
}

void GstPeerConnection::OnStateNotify(GObject*, GParamSpec* pspec, gpointer data) {
    auto* pc = static_cast<GstPeerConnection*>(data);
    const std::string name = g_param_spec_get_name(pspec);
    pc->Post([name](GstPeerConnection* pc) {
        if (name == "connection-state") {
            pc->NotifyConnectionState();
        } else if (name == "ice-gathering-state") {
            pc->observer_->OnIceGatheringChange(pc->ice_gathering_state());
        } else if (name == "ice-connection-state") {
            const auto s = pc->ice_connection_state();
            pc->observer_->OnIceConnectionChange(s);
            pc->observer_->OnStandardizedIceConnectionChange(s);
        } else if (name == "signaling-state") {
            pc->observer_->OnSignalingChange(pc->signaling_state());
        }
    });
}

void GstPeerConnection::OnNegotiationNeeded(GstElement*, gpointer data) {
    static_cast<GstPeerConnection*>(data)->Post([](GstPeerConnection* pc) {
        pc->observer_->OnRenegotiationNeeded();
        pc->observer_->OnNegotiationNeededEvent(0);
    });
}

// ---- Received media ---------------------------------------------------------------------------------------

void GstPeerConnection::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* pc = static_cast<GstPeerConnection*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || pc->closed_) return;
    GstWebRTCRTPTransceiver* gst = nullptr;
    g_object_get(pad, "transceiver", &gst, nullptr);
    scoped_refptr<Transceiver> t = gst ? pc->Find(gst) : nullptr;
    if (gst) gst_object_unref(gst);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* st = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* name = st ? gst_structure_get_string(st, "encoding-name") : nullptr;
    int pt = -1;
    guint ssrc = 0;
    if (st) gst_structure_get_int(st, "payload", &pt);
    if (st) gst_structure_get_uint(st, "ssrc", &ssrc);
    sdp::Codec codec;
    codec.name = name ? name : "";
    codec.payload_type = pt;
    if (caps) gst_caps_unref(caps);
    // The pad's caps are GStreamer's reading of the codec (H.264's profile-level-id becomes a profile name):
    // the decoder is made for the codec as the descriptions give it.
    if (auto described = t ? pc->DescribedCodec(t->mid().value_or(""), pt) : std::nullopt) codec = *described;
    // A stream nobody takes goes into a fakesink: a buffer meeting an unlinked pad would stop the transport that
    // every other stream of the connection comes through.
    auto drop = [pc, pad] {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pc->pipeline_), sink);
        GstPad* sp = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sp);
        gst_object_unref(sp);
        gst_element_sync_state_with_parent(sink);
    };
    const CodecEntry* entry = FindCodec(codec.name);
    if (!t || !entry) {
        logMessage("Received a stream of codec \"" + codec.name + "\" that has no decoder; it is dropped", 2, "", 0);
        return drop();
    }
    auto* r = t->receiver_impl();
    auto path = std::make_shared<ReceivePath>(pc->pipeline_, *entry, codec, pc->ctx_->env, pc->ctx_->decoders.get(), r->video(),
                                              r->audio(), ssrc);
    if (!path->Link(pad)) {
        logMessage("The receive path for \"" + codec.name + "\" did not link; its stream is dropped", 1, "", 0);
        return drop();
    }
    path->SetKeyFrameAnswerTime(pc->ReceiveDelayUs(*path));  // until a round trip is measured
    if (entry->video) path->SetRetransmissionRequests(pc->RetransmissionNegotiated(t->mid().value_or(""), pt));
    // One stream per receiving transceiver: a new one (the sender took another SSRC, or another payload type)
    // replaces the one before, whose path goes and whose SSRC webrtcbin forgets, with the jitter buffer and
    // thread it keeps for it.
    std::shared_ptr<ReceivePath> old = r->path();
    r->AttachPath(path);
    {
        std::lock_guard lock(pc->mutex_);
        pc->receive_paths_.push_back(path);
        if (old) std::erase(pc->receive_paths_, old);
    }
    if (old)
        pc->Post([old, same_ssrc = old->ssrc() == ssrc](GstPeerConnection* pc) {
            old->Unlink();
            if (same_ssrc || !old->ssrc()) return;
            for (GstElement* demux : ElementsOf(pc->webrtcbin_, "rtpssrcdemux")) {
                g_signal_emit_by_name(demux, "clear-ssrc", static_cast<guint>(old->ssrc()));
                gst_object_unref(demux);
            }
        });
}

// ---- Statistics and rate control --------------------------------------------------------------------------

namespace {
const char* StatsTypeName(int type) {
    switch (type) {
        case GST_WEBRTC_STATS_CODEC: return "codec";
        case GST_WEBRTC_STATS_INBOUND_RTP: return "inbound-rtp";
        case GST_WEBRTC_STATS_OUTBOUND_RTP: return "outbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP: return "remote-inbound-rtp";
        case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP: return "remote-outbound-rtp";
        case GST_WEBRTC_STATS_CSRC: return "csrc";
        case GST_WEBRTC_STATS_PEER_CONNECTION: return "peer-connection";
        case GST_WEBRTC_STATS_DATA_CHANNEL: return "data-channel";
        case GST_WEBRTC_STATS_STREAM: return "stream";
        case GST_WEBRTC_STATS_TRANSPORT: return "transport";
        case GST_WEBRTC_STATS_CANDIDATE_PAIR: return "candidate-pair";
        case GST_WEBRTC_STATS_LOCAL_CANDIDATE: return "local-candidate";
        case GST_WEBRTC_STATS_REMOTE_CANDIDATE: return "remote-candidate";
        case GST_WEBRTC_STATS_CERTIFICATE: return "certificate";
        default: return nullptr;
    }
}

// "packets-received" -> "packetsReceived".
std::string CamelCase(const char* name) {
    std::string out;
    bool up = false;
    for (const char* p = name; *p; ++p) {
        if (*p == '-' || *p == '_') {
            up = true;
            continue;
        }
        out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        up = false;
    }
    return out;
}

nlohmann::json JsonOf(const GValue* v) {
    if (G_VALUE_HOLDS_BOOLEAN(v)) return static_cast<bool>(g_value_get_boolean(v));
    if (G_VALUE_HOLDS_INT(v)) return g_value_get_int(v);
    if (G_VALUE_HOLDS_UINT(v)) return g_value_get_uint(v);
    if (G_VALUE_HOLDS_INT64(v)) return g_value_get_int64(v);
    if (G_VALUE_HOLDS_UINT64(v)) return g_value_get_uint64(v);
    if (G_VALUE_HOLDS_DOUBLE(v)) return g_value_get_double(v);
    if (G_VALUE_HOLDS_STRING(v)) return g_value_get_string(v) ? g_value_get_string(v) : "";
    if (G_VALUE_HOLDS_ENUM(v)) return g_value_get_enum(v);
    return nullptr;
}

scoped_refptr<RTCStatsReport> MapStats(const GstStructure* reply) {
    auto report = RTCStatsReport::Create(Timestamp::Micros(TimeMicros()));
    if (!reply) return report;
    const int n = gst_structure_n_fields(reply);
    for (int i = 0; i < n; ++i) {
        const char* field = gst_structure_nth_field_name(reply, static_cast<guint>(i));
        const GValue* v = gst_structure_get_value(reply, field);
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* s = gst_value_get_structure(v);
        GstWebRTCStatsType type{};
        if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) continue;
        const char* type_name = StatsTypeName(type);
        if (!type_name) continue;
        double ts = 0;
        gst_structure_get_double(s, "timestamp", &ts);
        const char* id = gst_structure_get_string(s, "id");
        auto stats = std::make_unique<RTCStats>(id ? id : field, type_name, Timestamp::Micros(static_cast<int64_t>(ts * 1000)));
        const int m = gst_structure_n_fields(s);
        for (int k = 0; k < m; ++k) {
            const char* key = gst_structure_nth_field_name(s, static_cast<guint>(k));
            if (!strcmp(key, "type") || !strcmp(key, "id") || !strcmp(key, "timestamp")) continue;
            nlohmann::json value = JsonOf(gst_structure_get_value(s, key));
            if (!value.is_null()) stats->members()[CamelCase(key)] = std::move(value);
        }
        report->AddStats(std::move(stats));
    }
    return report;
}
}  // namespace

void GstPeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
    scoped_refptr<RTCStatsCollectorCallback> keep(callback);
    if (closed_ || !webrtcbin_) {
        ctx_->signaling->PostTask([keep] { keep->OnStatsDelivered(RTCStatsReport::Create(Timestamp::Micros(TimeMicros()))); });
        return;
    }
    GstPromise* promise = MakePromise(scoped_refptr<GstPeerConnection>(this), ctx_->signaling, [this, keep](const GstStructure* reply) {
        scoped_refptr<RTCStatsReport> report = MapStats(reply);
        Post([keep, report](GstPeerConnection* pc) {
            std::vector<scoped_refptr<Transceiver>> all;
            {
                std::lock_guard lock(pc->mutex_);
                all = pc->transceivers_;
            }
            // The records of the stream `ssrc` among those of `types` (none for an SSRC not known yet).
            auto records_of = [&](uint32_t ssrc, std::initializer_list<const char*> types) {
                std::vector<nlohmann::json*> out;
                if (!ssrc) return out;
                for (const char* type : types)
                    for (const RTCStats* o : report->GetStatsOfType(type)) {
                        auto& m = const_cast<RTCStats*>(o)->members();
                        if (m.contains("ssrc") && m.value("ssrc", 0u) == ssrc) out.push_back(&m);
                    }
                return out;
            };
            // Retransmissions travel on an SSRC of their own, for which webrtcbin keeps stream records of their
            // own once any are sent or received: they are no stream of their own (a reader of one record per
            // stream would take one for the video's), so they go.
            std::set<uint32_t> retransmissions = pc->RetransmissionSsrcs();
            std::vector<std::string> ids;
            for (const char* type : {"inbound-rtp", "outbound-rtp", "remote-inbound-rtp", "remote-outbound-rtp"})
                for (const RTCStats* o : report->GetStatsOfType(type))
                    if (o->members().contains("ssrc") && retransmissions.count(o->members().value("ssrc", 0u)))
                        ids.push_back(o->id());
            for (const auto& id : ids) report->RemoveStats(id);
            for (auto& t : all) {
                // webrtcbin gives every stream of a bundled transport the kind of one of its pads (the one
                // linked last): each stream's kind is its own transceiver's.
                const char* kind = t->media_type() == MediaType::VIDEO ? "video" : "audio";
                auto s = t->sender_impl()->path();
                auto r = t->receiver_impl()->path();
                if (s)
                    for (auto* m : records_of(s->ssrc(), {"outbound-rtp", "remote-inbound-rtp"})) (*m)["kind"] = kind;
                if (r)
                    for (auto* m : records_of(r->ssrc(), {"inbound-rtp", "remote-outbound-rtp"})) (*m)["kind"] = kind;
                if (t->media_type() != MediaType::VIDEO) continue;
                // Our coders' counts beside webrtcbin's: frames encoded and decoded, key frames, requests.
                if (s)
                    for (auto* m : records_of(s->ssrc(), {"outbound-rtp"})) {
                        (*m)["framesEncoded"] = s->counters().frames.load();
                        (*m)["keyFramesEncoded"] = s->counters().key_frames.load();
                        (*m)["pliCount"] = s->counters().key_requests.load();
                        (*m)["targetBitrate"] = s->target_bps();
                    }
                if (r)
                    for (auto* m : records_of(r->ssrc(), {"inbound-rtp"})) {
                        (*m)["framesDecoded"] = r->counters().frames.load();
                        (*m)["keyFramesRequested"] = r->counters().key_requests.load();
                        if (auto delay = JitterBufferDelays::Of(r->jitterbuffer())) {
                            (*m)["jitterBufferTargetDelay"] = delay->target_delay_sum_s();
                            (*m)["jitterBufferEmittedCount"] = delay->emitted();
                        }
                    }
            }
            keep->OnStatsDelivered(report);
        });
    });
    g_signal_emit_by_name(webrtcbin_, "get-stats", nullptr, promise);
    gst_promise_unref(promise);
}

void GstPeerConnection::StartRateLoop() {
    scoped_refptr<GstPeerConnection> self(this);
    ctx_->signaling->PostDelayedTask([self] { self->RateTick(); }, TimeDelta::Seconds(1));
}

namespace {
constexpr std::chrono::seconds kDisconnectedAfter{8}, kFailedAfter{30};
}  // namespace

// The quiet time is measured on the clock that paces the check (a test clock moves both together); only the
// signalling thread reads it.
int64_t GstPeerConnection::LivenessNowUs() const { return ctx_->signaling->NowUs(); }

void GstPeerConnection::NotifyConnectionState() {
    const auto s = peer_connection_state();
    if (s == last_state_) return;
    last_state_ = s;
    observer_->OnConnectionChange(s);
}

int GstPeerConnection::OnPeerPacket(GstPad*, void*, void* self) {
    static_cast<GstPeerConnection*>(self)->peer_packets_.fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void GstPeerConnection::CheckLiveness() {
    std::unique_lock probes_lock(ice_mutex_);
    for (GstElement* src : ElementsOf(webrtcbin_, "nicesrc")) {
        GstPad* pad = gst_element_get_static_pad(src, "src");
        gst_object_unref(src);
        if (!pad) continue;
        if (std::any_of(packet_probes_.begin(), packet_probes_.end(), [&](const auto& p) { return p.first == pad; })) {
            gst_object_unref(pad);
            continue;
        }
        // What came before the probe (the DTLS handshake) counts as now.
        if (last_packet_us_ == 0) last_packet_us_ = LivenessNowUs();
        const auto types = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
        packet_probes_.emplace_back(pad, gst_pad_add_probe(pad, types, reinterpret_cast<GstPadProbeCallback>(&OnPeerPacket), this, nullptr));
    }
    probes_lock.unlock();
    GstWebRTCPeerConnectionState engine = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtcbin_, "connection-state", &engine, nullptr);
    if (const uint64_t packets = peer_packets_.load(std::memory_order_relaxed); packets != peer_packets_seen_ && last_packet_us_ > 0) {
        peer_packets_seen_ = packets;
        last_packet_us_ = LivenessNowUs();
    }
    const int64_t last = last_packet_us_;
    const auto quiet_for = [&](std::chrono::seconds limit) { return last > 0 && std::chrono::microseconds(LivenessNowUs() - last) > limit; };
    int next = -1;
    if (engine != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
        // An ICE restart after a loss: once up again, the connection is only connecting until the peer is
        // heard (were it connected at once, a path that carries nothing would seem to come back each time).
        next = liveness_;
        if (next >= 0) quiet_since_loss_ = true;
    } else if (quiet_for(kFailedAfter)) {
        next = static_cast<int>(PeerConnectionState::kFailed);
    } else if (quiet_for(kDisconnectedAfter)) {
        next = static_cast<int>(quiet_since_loss_ ? PeerConnectionState::kConnecting : PeerConnectionState::kDisconnected);
    } else {
        quiet_since_loss_ = false;
    }
    if (liveness_.exchange(next) == next) return;
    if (next == static_cast<int>(PeerConnectionState::kFailed))
        logMessage("Nothing came from the peer for 30 s: the connection failed", 2, "", 0);
    else if (next == static_cast<int>(PeerConnectionState::kDisconnected))
        logMessage("Nothing came from the peer for 8 s: the connection is disconnected", 2, "", 0);
    NotifyConnectionState();
}

int64_t GstPeerConnection::ReceiveDelayUs(const ReceivePath& path) const {
    const auto delay = JitterBufferDelays::Of(path.jitterbuffer());
    return int64_t{delay ? delay->target_ms() : config_.JitterBufferLatencyMs()} * 1000;
}

void GstPeerConnection::NoteVideoPayloadTypes() {
    if (!delays_) return;
    std::set<int> video;
    for (const SessionDescriptionInterface* d : {local_.get(), remote_.get()})
        if (d)
            for (const auto& section : d->description().sections())
                if (section.type() == "video")
                    for (const auto& c : section.codecs()) video.insert(c.payload_type);
    delays_->SetVideoPayloadTypes(std::move(video));
}

int64_t GstPeerConnection::RetransmissionRoundTripUs() const {
    int64_t rtt_us = 0;
    for (GstElement* jb : ElementsOf(webrtcbin_, "rtpjitterbuffer")) {
        GstStructure* stats = nullptr;
        g_object_get(jb, "stats", &stats, nullptr);
        guint64 rtt = 0;
        if (stats && gst_structure_get_uint64(stats, "rtx-rtt", &rtt) && rtt != GST_CLOCK_TIME_NONE)
            rtt_us = std::max(rtt_us, static_cast<int64_t>(rtt / 1000));
        if (stats) gst_structure_free(stats);
        gst_object_unref(jb);
    }
    return rtt_us;
}

void GstPeerConnection::RateTick() {
    if (closed_) return;
    CheckLiveness();
    std::vector<std::shared_ptr<ReceivePath>> receiving;
    {
        std::lock_guard lock(mutex_);
        receiving = receive_paths_;
    }
    for (auto& path : receiving) path->CheckPictures();
    // webrtcbin estimates no bandwidth: the receivers' loss reports steer each video sender's rate.
    // The report may come after a close (an empty one, posted without the connection): the callback keeps the
    // connection alive for it, and a closed connection's loop ends there.
    struct Loss : RTCStatsCollectorCallback {
        explicit Loss(scoped_refptr<GstPeerConnection> pc) : pc(std::move(pc)) {}
        void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& report) override {
            if (pc->closed_) return;
            const int64_t now = TimeMicros();
            const double elapsed = pc->last_rate_tick_us_ ? (now - pc->last_rate_tick_us_) / 1e6 : 1.0;
            pc->last_rate_tick_us_ = now;
            std::vector<scoped_refptr<Transceiver>> all;
            {
                std::lock_guard lock(pc->mutex_);
                all = pc->transceivers_;
            }
            for (auto& t : all) {
                auto s = t->sender_impl()->path();
                if (!s || t->media_type() != MediaType::VIDEO) continue;
                for (const RTCStats* r : report->GetStatsOfType("remote-inbound-rtp")) {
                    if (r->members().value("ssrc", 0u) != s->ssrc()) continue;
                    s->OnLossReport(r->members().value("fractionLost", 0.0), elapsed);
                }
            }
            // A key frame comes a round trip and the jitter buffer's delay after its request: the round trip the
            // receivers' reports tell of what we send, or the one the jitter buffers measure on retransmissions
            // (a viewer sends nothing).
            int64_t rtt_us = pc->RetransmissionRoundTripUs();
            for (const RTCStats* r : report->GetStatsOfType("remote-inbound-rtp"))
                rtt_us = std::max(rtt_us, static_cast<int64_t>(r->members().value("roundTripTime", 0.0) * 1e6));
            pc->retransmissions_.SetRoundTrip(rtt_us);
            std::vector<std::shared_ptr<ReceivePath>> receiving;
            {
                std::lock_guard lock(pc->mutex_);
                receiving = pc->receive_paths_;
            }
            for (auto& path : receiving) path->SetKeyFrameAnswerTime(rtt_us + pc->ReceiveDelayUs(*path));
            pc->StartRateLoop();
        }
        scoped_refptr<GstPeerConnection> pc;
    };
    auto cb = make_ref_counted<Loss>(scoped_refptr<GstPeerConnection>(this));
    GetStats(cb.get());
}

// ---- Creation ---------------------------------------------------------------------------------------------

scoped_refptr<PeerConnectionInterface> CreateGstPeerConnection(std::shared_ptr<EngineContext> ctx,
                                                               const PeerConnectionInterface::RTCConfiguration& config,
                                                               PeerConnectionObserver* observer, RTCError* error) {
    if (!observer) {
        *error = RTCError(RTCErrorType::INVALID_PARAMETER, "a peer connection needs an observer");
        return nullptr;
    }
    if (!EnsureGstreamer()) {
        *error = RTCError(RTCErrorType::INTERNAL_ERROR, "the media engine is not available");
        return nullptr;
    }
    auto pc = make_ref_counted<GstPeerConnection>(std::move(ctx), config, observer);
    if (!pc->Init(error)) {
        pc->Close();
        return nullptr;
    }
    return scoped_refptr<PeerConnectionInterface>(pc.get());
}

}  // namespace webrtc::engine
