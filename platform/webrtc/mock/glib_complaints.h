// The warnings and criticals GLib's log gets from one log domain while this lives ("GLib-GObject": a signal
// disconnected from an element already gone; "GStreamer": an element's failed assertion), each with its
// message, in place of the lines they would print.
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace webrtc::test {

class GLibComplaints {
public:
    explicit GLibComplaints(const char* domain)
        : domain_(domain),
          handler_(g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), &GLibComplaints::Note,
                                     this)) {}
    ~GLibComplaints() { g_log_remove_handler(domain_.c_str(), handler_); }
    GLibComplaints(const GLibComplaints&) = delete;
    GLibComplaints& operator=(const GLibComplaints&) = delete;
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    static void Note(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        auto* c = static_cast<GLibComplaints*>(self);
        std::lock_guard lock(c->mutex_);
        c->seen_.push_back(message ? message : "");
    }
    const std::string domain_;
    const guint handler_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

}  // namespace webrtc::test
