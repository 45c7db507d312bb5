// The media paths of one transceiver inside the connection's pipeline. A send path takes frames (or audio
// blocks) from the sender's track, encodes them with our coder and hands them to webrtcbin; a receive path
// takes webrtcbin's received RTP, decodes it with our coder and hands the result to the remote track.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "webrtc/api/video_codecs/key_frame_answer_pacer.h"
#include "webrtc/api/video_codecs/video_codec_factory.h"
#include "webrtc/engine/av1_rtp.h"
#include "webrtc/engine/codec_table.h"
#include "webrtc/engine/key_frame_request_pacer.h"
#include "webrtc/engine/tracks.h"
#include "webrtc/sdp/sdp_model.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;
typedef struct _GstBuffer GstBuffer;
typedef struct OpusEncoder OpusEncoder;
typedef struct OpusDecoder OpusDecoder;

namespace webrtc::engine {

// Counters of a path, read by the statistics.
struct PathCounters {
    std::atomic<uint64_t> frames{0};      // encoded (send) or decoded (receive)
    std::atomic<uint64_t> key_frames{0};
    std::atomic<uint64_t> key_requests{0};  // PLI/FIR that reached the encoder (send) or that we sent (receive)
    std::atomic<uint64_t> decode_errors{0};
};

// The video format of an SDP codec: its name and fmtp parameters.
SdpVideoFormat FormatOf(const sdp::Codec& codec);

// The caps text webrtcbin gets for `codec` as negotiated (also a transceiver's codec preference).
std::string RtpCapsOf(const CodecEntry& entry, const sdp::Codec& codec);

// Encodes and sends one track. Linked to webrtcbin through the request pad it is given.
class SendPath : public VideoSinkInterface<VideoFrame>, public AudioTrackSinkInterface, public EncodedImageCallback {
public:
    // `negotiated` as negotiated (or offered). `encoder` is the one made for it when the codec was chosen; a
    // path without one asks `encoders` for it at the first frame. `ssrc` and `rtx_ssrc` (its retransmissions')
    // 0: new random ones (a path that replaces another keeps the ones the descriptions announced).
    SendPath(GstElement* pipeline, GstElement* webrtcbin, const CodecEntry& codec, sdp::Codec negotiated, const Environment& env,
             VideoEncoderFactory* encoders, std::unique_ptr<VideoEncoder> encoder = nullptr, uint32_t ssrc = 0, uint32_t rtx_ssrc = 0);
    ~SendPath() override;

    // Links appsrc (and the payloader) to a new request pad of webrtcbin named `pad_name` ("sink_%u" when
    // empty); the pad's transceiver, or null on failure.
    GstPad* Link(const std::string& pad_name);
    // Links to `pad`, a sink pad of webrtcbin that no path feeds (given up by Unlink); `pad` or null.
    GstPad* Link(GstPad* pad);
    // Stops the path and takes its elements out of the pipeline; its webrtcbin pad (a reference the caller
    // unrefs), or null when it was not linked. Frames that still reach the path are dropped, and the encoder
    // delivers nothing more to it.
    GstPad* Unlink();
    // The sequence number of the path's next RTP packet.
    uint16_t NextSeq();
    // Before Link: the path's packets number on from `seq` (a path that replaces another on its SSRC goes on
    // from that one's: receivers and SRTP take a jump back in the numbers for old, replayed packets).
    void ContinueSeq(uint16_t seq) { first_seq_ = seq; }
    std::string RtpCaps() const;

    // Frames and audio are sent only while active (the transceiver sends and its encoding is active). An
    // inactive path's completion callback is not registered with its encoder: an encoder shared by several
    // connections encodes a frame once every registered path offered it, and an inactive path offers none.
    void SetActive(bool active);
    // The encoding's limits: target starts at the maximum (2 Mbit/s without one).
    void SetLimits(std::optional<int> max_bitrate_bps, std::optional<double> max_framerate);
    // A loss report from the receiver: adjusts the target rate.
    void OnLossReport(double fraction_lost, double elapsed_s);
    uint32_t target_bps() const { return target_bps_; }
    uint32_t ssrc() const { return ssrc_; }
    // The SSRC the path's retransmissions go with (a=ssrc-group:FID).
    uint32_t rtx_ssrc() const { return rtx_ssrc_; }
    const PathCounters& counters() const { return counters_; }
    const sdp::Codec& codec() const { return negotiated_; }

    void OnFrame(const VideoFrame& frame) override;
    void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override;
    Result OnEncodedImage(const EncodedImage& image, const CodecSpecificInfo* info) override;

private:
    void PushRtpPayloads(const std::vector<std::vector<uint8_t>>& payloads, uint32_t rtp_ts);
    void PushEncoded(const uint8_t* data, size_t size, uint32_t rtp_ts, bool key);
    bool EnsureEncoder(const VideoFrame& frame);
    // Registers this path with the encoder while it is active and linked, unregisters it otherwise; mutex_ held.
    void UpdateRegistration();
    void ApplyRates();
    static int OnUpstreamEvent(GstPad* pad, void* info, void* self);
    static int OnPayloaded(GstPad* pad, void* info, void* self);
    static int OnPayloaderCaps(GstPad* pad, void* info, void* self);

    GstElement* pipeline_;
    GstElement* webrtcbin_;
    const CodecEntry& entry_;
    const sdp::Codec negotiated_;
    const Environment env_;
    VideoEncoderFactory* encoders_;
    GstElement* appsrc_ = nullptr;
    GstElement* payloader_ = nullptr;
    GstElement* filter_ = nullptr;
    GstPad* pad_ = nullptr;
    const uint32_t ssrc_;
    const uint32_t rtx_ssrc_;
    std::atomic<bool> active_{true};
    bool unlinked_ = false;  // under mutex_
    std::atomic<bool> key_requested_{false};  // by the path itself (a new encoder, an error, sending again)
    KeyFrameAnswerPacer key_answers_;          // the receiver's requests (PLI, FIR)

    std::mutex mutex_;  // the encoder and the stream's timing
    std::unique_ptr<VideoEncoder> encoder_;
    bool registered_ = false;  // this path is the encoder's completion callback
    VideoCodec codec_;  // the encoder's settings, also the rate allocator's
    int width_ = 0, height_ = 0;
    std::optional<int> max_bps_;
    double max_fps_ = 30;
    uint32_t target_bps_ = 2'000'000;
    std::optional<uint32_t> first_rtp_;
    std::atomic<uint32_t> first_rtp_base_{0};  // first_rtp_, for the payloader's streaming thread
    uint16_t seq_ = 0;
    std::optional<uint16_t> first_seq_;  // set before Link
    OpusEncoder* opus_ = nullptr;
    std::vector<int16_t> pcm_;  // audio waiting for a whole 20 ms frame
    uint32_t audio_rtp_ = 0;
    PathCounters counters_;
};

// Decodes one received stream into a remote track.
class ReceivePath {
public:
    using KeyFrameRequest = std::function<void()>;
    // `ssrc`: the stream's, as webrtcbin's pad gives it.
    ReceivePath(GstElement* pipeline, const CodecEntry& codec, sdp::Codec negotiated, const Environment& env,
                VideoDecoderFactory* decoders, scoped_refptr<RemoteVideoTrack> video, scoped_refptr<AudioTrack> audio,
                uint32_t ssrc = 0);
    ~ReceivePath();
    // Links webrtcbin's source pad to the path; false when an element is missing or the decoder cannot be set
    // up (what was made of the path is taken out again).
    bool Link(GstPad* src);
    // Takes the path out of the pipeline. What webrtcbin still pushes into its pad is dropped there: a buffer
    // meeting an unlinked pad would stop the connection's whole transport.
    void Unlink();
    uint32_t ssrc() const { return ssrc_; }
    // The stream's jitter buffer in webrtcbin (video, once linked), or null.
    GstElement* jitterbuffer() const { return jitterbuffer_; }
    // Asks the sender for a key frame (PLI), unless the decoder refused the stream itself (a format it does not
    // show, pictures past its bound or the viewer's budget: WEBRTC_VIDEO_CODEC_REFUSED_*), which every key frame
    // would meet again, until a frame decodes (the sender's own key frame of a stream that changed). Paced: while
    // an earlier request waits for its key frame, this one is sent only once that wait is over and no key frame
    // came, and less often once key frames failed in a row for other reasons (a loss their retransmission did
    // not mend: asking on brings the picture back; see KeyFrameRequestPacer). The depayloader's own requests
    // take the same pacing and the same stop.
    void RequestKeyFrame();
    // How long after a request its key frame may come: the connection's round trip and the jitter buffer's delay.
    void SetKeyFrameAnswerTime(int64_t us) { key_requests_.SetAnswerTime(us); }
    // Whether the stream's jitter buffer asks for lost packets again (NACK) and waits for them: only while a
    // retransmission format is negotiated for the stream, which alone resends them (else the wait would only
    // hold a loss back from the key-frame request that mends it). webrtcbin sets it from whichever transceiver
    // of a bundled transport it looks at last, an audio one among them.
    void SetRetransmissionRequests(bool on);
    const sdp::Codec& codec() const { return negotiated_; }
    // Called once a second (the connection's rate tick, on the signalling thread): when packets came since the
    // last call, and before it too (a first key frame may take a while to arrive), but no picture came out of the
    // decoder (it withholds what it cannot reconstruct after a loss, or nothing decodable reached it), a key frame
    // is requested, and so again each second while that lasts.
    void CheckPictures();
    const PathCounters& counters() const { return counters_; }

private:
    bool LinkElements(GstPad* src);
    static int OnRtp(GstPad* pad, void* info, void* self);
    // Events at the head of the path: the depayloader's key-frame requests (paced) and the jitter buffer's
    // word of a packet it gave up on (taken here, see there).
    static int OnHeadEvent(GstPad* pad, void* info, void* self);
    // Sends a key-frame request past the head of the path, to the jitter buffer and the RTP session.
    void SendKeyFrameRequest();
    static int OnSample(GstElement* sink, void* self);
    // `width` and `height`: the picture size the stream told, 0 when unknown.
    void Decode(const uint8_t* data, size_t size, uint32_t rtp_ts, bool key, int width = 0, int height = 0);
    void DecodeAudio(const uint8_t* data, size_t size);

    class DecodedSink;
    GstElement* pipeline_;
    const CodecEntry& entry_;
    const sdp::Codec negotiated_;
    const Environment env_;
    VideoDecoderFactory* decoders_;
    scoped_refptr<RemoteVideoTrack> video_;
    scoped_refptr<AudioTrack> audio_;
    GstElement* depay_ = nullptr;
    GstElement* appsink_ = nullptr;
    GstElement* jitterbuffer_ = nullptr;  // webrtcbin's, of this stream (our reference), or null
    GstPad* head_ = nullptr;  // our first sink pad
    const uint32_t ssrc_;
    bool unlinked_ = false;
    std::mutex mutex_;
    std::unique_ptr<VideoDecoder> decoder_;
    std::unique_ptr<DecodedSink> decoded_;
    std::map<uint64_t, uint32_t> rtp_of_pts_;  // depayloaded buffers' RTP timestamps, by their PTS
    av1::Depacketizer av1_;
    av1::Refusals av1_refusals_;  // what av1_ refused, a line for each reason's first
    std::optional<uint16_t> last_seq_;
    std::atomic<bool> receiving_{false};  // a frame came in
    std::atomic<uint64_t> packets_{0};    // RTP packets that reached the path
    uint64_t checked_packets_ = 0, checked_frames_ = 0;  // at the last CheckPictures (signalling thread)
    bool packets_before_ = false;                        // the last check found packets
    bool stalled_ = false;                               // and no picture
    std::atomic<bool> refused_{false};  // the decoder refused the stream, until a frame decodes
    std::atomic<bool> backing_off_{false};  // key frames failed in a row (logged once), until a frame decodes
    bool AsksNoMoreKeyFrames() const { return refused_.load(); }
    KeyFrameRequestPacer key_requests_;
    // A packet was given up on: the depayloader's frames wait for a key frame (they would be drawn on a
    // picture that never came).
    std::atomic<bool> awaiting_key_{false};
    std::vector<uint8_t> unit_;  // pass-through frame in progress
    uint32_t unit_ts_ = 0;       // its RTP timestamp
    OpusDecoder* opus_ = nullptr;
    PathCounters counters_;
};

}  // namespace webrtc::engine
