#include "webrtc/engine/gst_runtime.h"

#include <gst/gst.h>
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "velmlog/src/lib/log.h"

namespace webrtc::engine {

bool EnsureGstreamer() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // GStreamer's streaming threads come from GLib's shared pool, and DTLS gives each a state of OpenSSL's.
        // When a pipeline stops, the pool ends the threads beyond its few spare ones, or ends idle ones later,
        // and a thread ending while the process exits races OpenSSL's clean-up at exit: both free that thread's
        // state, and the process dies on its way out. The pool keeps its threads instead; an idle thread only
        // waits, and those alive at the exit are never ended, so OpenSSL's clean-up alone frees their state.
        g_thread_pool_set_max_unused_threads(-1);
        g_thread_pool_set_max_idle_time(0);
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            com::velmora::logging::logMessage(std::string("GStreamer did not start: ") + (error ? error->message : "?"), 1, "", 0);
            if (error) g_error_free(error);
            return;
        }
        ok = true;
        for (const char* name : {"webrtcbin", "appsrc", "appsink", "rtpvp8pay", "rtpvp8depay", "rtpvp9pay", "rtpvp9depay",
                                 "rtpopuspay", "rtpopusdepay", "capsfilter"}) {
            GstElementFactory* f = gst_element_factory_find(name);
            if (!f) {
                com::velmora::logging::logMessage(std::string("GStreamer element missing: ") + name, 1, "", 0);
                ok = false;
            } else {
                gst_object_unref(f);
            }
        }
    });
    return ok;
}

namespace {
std::atomic<bool> g_certificate_made{false};
}  // namespace

void PrepareDtlsCertificate() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!EnsureGstreamer()) return;
        const gint64 start = g_get_monotonic_time();
        GstElement* element = gst_element_factory_make("dtlsdec", nullptr);
        if (!element) return;
        gst_object_unref(gst_object_ref_sink(element));
        g_certificate_made = true;
        com::velmora::logging::logMessage("WebRTC engine: the DTLS certificate was made in " +
                                              std::to_string((g_get_monotonic_time() - start) / 1000) + " ms",
                                          3, "", 0);
    });
}

bool DtlsCertificateMade() { return g_certificate_made; }

MainLoopThread::MainLoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    pthread_setname_np(thread_.native_handle(), "VideoGstLoop");
}

MainLoopThread::~MainLoopThread() {
    // Quitting from a source of the loop's own context: safe whether or not the loop has started running.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
                          loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

}  // namespace webrtc::engine
