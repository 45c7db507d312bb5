// The peer connection's completion observers over callables; each lives in the layer's reference-counted
// wrapper, and the last release destroys it with its callables.
#pragma once

#include <functional>
#include <memory>

#include "webrtc/api/peer_connection_interface.h"

namespace com::velmora::video {

// Both callables are stored as given and stay in place after a call, so whatever they capture
// lives as long as the observer. An empty one is not tested for: calling it throws
// std::bad_function_call.
class CreateSessionDescriptionObserverLambda : public webrtc::CreateSessionDescriptionObserver {
public:
    CreateSessionDescriptionObserverLambda(std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>)> on_success,
                                           std::function<void(webrtc::RTCError)> on_failure)
        : on_success_(std::move(on_success)), on_failure_(std::move(on_failure)) {}
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override
    {
        // The observer receives ownership of `desc` as a raw pointer. It is wrapped before the
        // callable runs, so the description is freed even when the callable ignores its argument
        // or throws.
        on_success_(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc));
    }
    void OnFailure(webrtc::RTCError error) override { on_failure_(error); }

private:
    std::function<void(std::unique_ptr<webrtc::SessionDescriptionInterface>)> on_success_;
    std::function<void(webrtc::RTCError)> on_failure_;
};

// Success and failure arrive through the same callable, so it must test the error with ok() before
// it relies on the local description being set.
class SetLocalDescriptionObserverInterfaceLambda : public webrtc::SetLocalDescriptionObserverInterface {
public:
    explicit SetLocalDescriptionObserverInterfaceLambda(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override { f_(error); }

private:
    std::function<void(webrtc::RTCError)> f_;
};

class SetRemoteDescriptionObserverInterfaceLambda : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteDescriptionObserverInterfaceLambda(std::function<void(webrtc::RTCError)> f) : f_(std::move(f)) {}
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override { f_(error); }

private:
    std::function<void(webrtc::RTCError)> f_;
};

// The callable gets the report by reference to the caller's scoped_refptr. To use the report after
// returning, it must copy that pointer, which adds a reference of its own.
class RTCStatsCollectorCallbackLambda : public webrtc::RTCStatsCollectorCallback {
public:
    explicit RTCStatsCollectorCallbackLambda(std::function<void(const webrtc::scoped_refptr<const webrtc::RTCStatsReport>&)> f)
        : f_(std::move(f)) {}
    void OnStatsDelivered(const webrtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override { f_(report); }

private:
    std::function<void(const webrtc::scoped_refptr<const webrtc::RTCStatsReport>&)> f_;
};

}  // namespace com::velmora::video
