// What the WebKit round-trip benchmarks share (bench/browser_layer.cc, bench/api_binding.cc): the private X
// server, a batch of the layer's UI loop, and the browser process's side of the bare user-message round trips.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "cef/tasks.h"
#include "desktop_session.h"

namespace velmora_bench {

// A private X server for this process (no window manager), software rendering; null with the reason in
// `error` when it does not start.
inline std::unique_ptr<velmora_test::Desktop_Session> start_webkit_desktop(std::string& error) {
    std::unique_ptr<velmora_test::Desktop_Session> desktop;
    try {
        desktop = std::make_unique<velmora_test::Desktop_Session>(
            velmora_test::Desktop_Session::Options{.display = true, .window_manager = false});
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
    desktop->apply_to_this_process();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);   // Xvfb has no GPU
    return desktop;
}

// A loop of the layer's UI that ends at the batch's end (quit_message_loop) or after the limit.
inline bool run_batch(std::chrono::seconds limit) {
    using namespace com::velmora::cef;
    auto timed_out = std::make_shared<bool>(false);
    post_delayed_task(Thread_Id::UI, [timed_out] {
        *timed_out = true;
        quit_message_loop();
    }, std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    run_message_loop();
    return !*timed_out;
}

// The browser process answers each "bench:bare" user message of the module at once; the handler's id.
inline gulong answer_bare_messages(WebKitWebContext* web_context) {
    return g_signal_connect(web_context, "user-message-received",
                            G_CALLBACK(+[](WebKitWebContext*, WebKitUserMessage* message, gpointer) -> gboolean {
                                if (g_strcmp0(webkit_user_message_get_name(message), "bench:bare") != 0) return FALSE;
                                webkit_user_message_send_reply(message, webkit_user_message_new("bench:bare", nullptr));
                                return TRUE;
                            }),
                            nullptr);
}

}  // namespace velmora_bench
