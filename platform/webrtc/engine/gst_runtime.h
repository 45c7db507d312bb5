// GStreamer under the layer: initialised once per process, and one GLib main loop per factory on a thread the
// factory owns, where the pipelines' bus messages are handled.
#pragma once

#include <functional>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace webrtc::engine {

// Initialises GStreamer (once) and checks the elements the layer needs; false with a log line when one is
// missing.
bool EnsureGstreamer();

// GStreamer's DTLS elements make the process's certificate when the first of them is made, and every later
// one reuses it. Makes it now, GStreamer started first (blocking; a no-op once made).
void PrepareDtlsCertificate();
// Whether PrepareDtlsCertificate made it.
bool DtlsCertificateMade();

class MainLoopThread {
public:
    MainLoopThread();
    // Quits the loop and joins its thread.
    ~MainLoopThread();
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
    GMainLoop* loop_;
    std::thread thread_;
};

}  // namespace webrtc::engine
