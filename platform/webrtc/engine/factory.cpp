// The peer-connection factory: the threads it is given (or the signalling thread it starts), the GLib loop it
// owns, the coder factories, and the tracks it makes.
#include <atomic>
#include <mutex>
#include <thread>

#include "webrtc/codecs/builtin_coders.h"
#include "webrtc/engine/gst_runtime.h"
#include "webrtc/engine/peer_connection.h"

namespace webrtc {

namespace {

// Opens no audio hardware: it just remembers whether Init or Terminate ran last. The flag is
// atomic because Factory sets it on the worker thread while Initialized may be asked from another.
class DummyAudioDeviceModule : public AudioDeviceModule {
public:
    int32_t Init() override {
        initialized_ = true;
        return 0;
    }
    int32_t Terminate() override {
        initialized_ = false;
        return 0;
    }
    bool Initialized() const override { return initialized_; }

private:
    std::atomic<bool> initialized_{false};
};

// Both coder factories are empty types. CreatePeerConnectionFactory leaves its audio coder
// parameters unnamed and drops them, so these objects merely give callers something non-null to
// pass.
class OpusEncoderFactory : public AudioEncoderFactory {};
class OpusDecoderFactory : public AudioDecoderFactory {};

class Factory : public PeerConnectionFactoryInterface {
public:
    // own_signaling_ is declared before ctx_, so it is destroyed after it: ctx_->signaling may
    // point at that thread. Keep this order when adding members.
    Factory(std::shared_ptr<engine::EngineContext> ctx, std::unique_ptr<Thread> own_signaling, scoped_refptr<AudioDeviceModule> adm)
        : own_signaling_(std::move(own_signaling)), ctx_(std::move(ctx)), adm_(std::move(adm)) {
        // Init has finished when the constructor returns; the blocking call is also what makes
        // capturing `this` valid. The worker thread must therefore already be running.
        if (adm_) ctx_->worker->BlockingCall([this] { adm_->Init(); });
    }
    ~Factory() override {
        {
            std::lock_guard lock(prepare_mutex_);
            // Destroying a joinable std::thread terminates the process, so the destructor waits
            // here, for as long as the certificate work still takes.
            if (prepare_.joinable()) prepare_.join();
        }
        // The audio device module ends on the worker thread, where it was started.
        if (adm_) ctx_->worker->BlockingCall([this] { adm_->Terminate(); });
        // Our own signalling thread drops the tasks still waiting (and the connections they hold) and ends.
        if (own_signaling_) own_signaling_->Stop();
    }

    RTCErrorOr<scoped_refptr<PeerConnectionInterface>> CreatePeerConnectionOrError(
        const PeerConnectionInterface::RTCConfiguration& configuration, PeerConnectionDependencies dependencies) override {
        RTCError error;
        auto pc = engine::CreateGstPeerConnection(ctx_, configuration, dependencies.observer, &error);
        // A null connection means failure, and the reason is whatever the engine wrote into
        // `error`.
        if (!pc) return error;
        return pc;
    }
    scoped_refptr<VideoTrackInterface> CreateVideoTrack(scoped_refptr<VideoTrackSourceInterface> source, const std::string& id) override {
        if (!source) return nullptr;
        return make_ref_counted<engine::LocalVideoTrack>(id, std::move(source));
    }
    scoped_refptr<AudioSourceInterface> CreateAudioSource(const AudioOptions&) override { return make_ref_counted<PushAudioSource>(); }
    scoped_refptr<AudioTrackInterface> CreateAudioTrack(const std::string& id, AudioSourceInterface* source) override {
        // The raw pointer is wrapped in a scoped_refptr, so the track holds its own reference and
        // the caller keeps its own.
        return make_ref_counted<engine::AudioTrack>(id, scoped_refptr<AudioSourceInterface>(source));
    }
    const FieldTrialsView& field_trials() const override { return *ctx_->trials; }
    void SetOptions(const Options& options) override {
        std::lock_guard lock(ctx_->options_mutex);
        ctx_->options = options;
    }
    void PrepareConnections() override {
        std::lock_guard lock(prepare_mutex_);
        // A thread stays joinable after its function returns, until it is joined. Repeated calls
        // on one factory therefore start a single thread, and the lock keeps two simultaneous
        // callers from both starting one.
        if (!prepare_.joinable()) prepare_ = std::thread([] { engine::PrepareDtlsCertificate(); });
    }

private:
    std::unique_ptr<Thread> own_signaling_;
    std::shared_ptr<engine::EngineContext> ctx_;
    scoped_refptr<AudioDeviceModule> adm_;
    std::mutex prepare_mutex_;
    std::thread prepare_;  // PrepareConnections' work, joined at the end
};

}  // namespace

scoped_refptr<AudioDeviceModule> CreateDummyAudioDeviceModule() { return make_ref_counted<DummyAudioDeviceModule>(); }
scoped_refptr<AudioEncoderFactory> CreateBuiltinAudioEncoderFactory() { return make_ref_counted<OpusEncoderFactory>(); }
scoped_refptr<AudioDecoderFactory> CreateBuiltinAudioDecoderFactory() { return make_ref_counted<OpusDecoderFactory>(); }

scoped_refptr<PeerConnectionFactoryInterface> CreatePeerConnectionFactory(
    Thread* network_thread, Thread* worker_thread, Thread* signaling_thread, scoped_refptr<AudioDeviceModule> default_adm,
    scoped_refptr<AudioEncoderFactory>, scoped_refptr<AudioDecoderFactory>, std::unique_ptr<VideoEncoderFactory> video_encoder_factory,
    std::unique_ptr<VideoDecoderFactory> video_decoder_factory, scoped_refptr<AudioMixer>, scoped_refptr<AudioProcessing>,
    std::unique_ptr<AudioFrameProcessor>, std::unique_ptr<FieldTrialsView> field_trials) {
    (void)network_thread;  // the engine's ICE runs on its own loop
    auto ctx = std::make_shared<engine::EngineContext>();
    std::unique_ptr<Thread> own_signaling;
    // Without a signalling thread from the caller, one is created and started here. The raw
    // pointer taken from it stays valid when own_signaling is later moved into the Factory, since
    // the move changes the owner and not the object.
    if (!signaling_thread) {
        own_signaling = Thread::Create();
        own_signaling->SetName("VideoSignaling", nullptr);
        own_signaling->Start();
        signaling_thread = own_signaling.get();
    }
    ctx->signaling = signaling_thread;
    // The worker falls back to the signalling thread; with neither given, both roles share the
    // thread started above. It has to be running by now, because the Factory constructor makes a
    // blocking call on the worker.
    ctx->worker = worker_thread ? worker_thread : signaling_thread;
    ctx->loop = std::make_unique<engine::MainLoopThread>();
    ctx->encoders = video_encoder_factory ? std::move(video_encoder_factory) : CreateBuiltinVideoEncoderFactory();
    ctx->decoders = video_decoder_factory ? std::move(video_decoder_factory) : CreateBuiltinVideoDecoderFactory();
    ctx->trials = field_trials ? std::shared_ptr<const FieldTrialsView>(std::move(field_trials)) : std::make_shared<FieldTrialsView>();
    // Built from ctx->trials, so it must come after the line that fills them in; that line never
    // leaves them null.
    ctx->env = Environment(ctx->trials);
    return make_ref_counted<Factory>(std::move(ctx), std::move(own_signaling), std::move(default_adm));
}

}  // namespace webrtc
