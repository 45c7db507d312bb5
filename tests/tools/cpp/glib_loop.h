// Running GLib's default main context (the UI loop of programs on GTK and WebKit) from test code.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace velmora_test {

// Runs the default context until `done` or the limit; true when done. A short timer keeps the loop
// waking up, so conditions that change without an event of the loop are seen too.
inline bool run_glib_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = done();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = done();
    }
    g_source_remove(tick);
    return ok;
}

}  // namespace velmora_test
