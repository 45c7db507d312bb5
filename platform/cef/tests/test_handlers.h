// The application's side of the layer for tests: the answer of a native call, an application object with
// the client's scheme declarations, a resource handler serving a body (deferred opens and reads, Range answered or left to the
// engine, failures on purpose) and a scheme handler factory that hands them out. They use the layer only,
// so any engine's tests (and the WebKit test shell) can use them.
#pragma once

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cef/app.h"
#include "cef/process_message.h"
#include "cef/resource_handler.h"
#include "cef/tasks.h"

namespace velmora_cef_test {

using namespace com::velmora::cef;

// The answer of a native call with every kind the page must get back exactly: the callback id, the ends
// of the int range, 2.0 (a double), 0.1, text beyond ASCII, text with NUL, nested lists and null.
inline Ref_Ptr<Process_Message> exact_answer(int callback_id) {
    auto reply = Process_Message::create("vlclient_callback");
    auto a = reply->argument_list();
    a->set_int(0, callback_id);
    a->set_int(1, INT32_MIN);
    a->set_int(2, INT32_MAX);
    a->set_double(3, 2.0);
    a->set_double(4, 0.1);
    a->set_string(5, "Grüße 日本語 🎧");
    a->set_string(6, std::string("a\0b", 3));
    auto outer = List_Value::create();
    auto inner = List_Value::create();
    inner->set_int(0, 1);
    inner->set_double(1, 2.5);
    outer->set_list(0, inner);
    outer->set_string(1, "x");
    a->set_list(7, outer);
    a->set_null(8);
    return reply;
}

// An application object with the client's scheme declarations and, when given, a renderer handler.
class Test_App : public App {
public:
    void on_before_command_line_processing(const std::string& type, Ref_Ptr<Command_Line> cl) override {
        cl->append_switch_with_value("autoplay-policy", "no-user-gesture-required");
    }
    void on_register_custom_schemes(Scheme_Registrar& registrar) override {
        uint32_t opts = Scheme_Standard | Scheme_Secure | Scheme_Cors_Enabled | Scheme_Csp_Bypassing | Scheme_Fetch_Enabled;
        registrar.add_custom_scheme("vlui", opts);
        registrar.add_custom_scheme("vlic", opts);
    }
    bool on_already_running_app_relaunch(Ref_Ptr<Command_Line> cl, const std::string& cwd) override {
        relaunch_switch = cl->switch_value("connect");
        relaunch_arguments = cl->arguments();
        relaunch_cwd = cwd;
        return true;
    }
    Ref_Ptr<Render_Process_Handler> get_render_process_handler() override { return renderer; }

    Ref_Ptr<Render_Process_Handler> renderer;
    std::string relaunch_switch;
    std::vector<std::string> relaunch_arguments;
    std::string relaunch_cwd;
};

// A resource handler that serves a body; it can defer its open and its reads (finished later from another
// thread by the test), answer a Range itself with 206 or leave it to a skip, and fail on purpose.
class Body_Handler : public Resource_Handler {
public:
    explicit Body_Handler(std::string body) : m_body(std::move(body)) {}

    std::string mime = "text/html";
    bool defer_open = false;
    bool defer_reads = false;
    bool answer_ranges = true;   // false: 200 for a Range request, the engine skips
    bool refuse_open = false;
    bool fail_reads = false;
    int max_read = 1 << 20;
    // Set: deferred reads are finished by a task on that thread (as handlers that read files do).
    std::optional<Thread_Id> continue_on;

    bool open(Ref_Ptr<Request> request, bool& handle_request, Ref_Ptr<Callback> callback) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_url = request->url();
        m_log.push_back("open");
        if (refuse_open) return false;
        std::string range = request->header_by_name("Range");
        if (answer_ranges && range.rfind("bytes=", 0) == 0) {
            m_range = std::stoll(range.substr(6));
            m_pos = m_range;
        }
        handle_request = !defer_open;
        if (defer_open) m_open = callback;
        return true;
    }
    void get_response_headers(Ref_Ptr<Response> response, int64_t& length, std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back("headers");
        response->set_mime_type(mime);
        if (m_range >= 0) {
            response->set_status(206);
            response->set_header_by_name("Content-Range",
                                         "bytes " + std::to_string(m_range) + "-" + std::to_string(m_body.size() - 1) +
                                             "/" + std::to_string(m_body.size()),
                                         true);
            length = static_cast<int64_t>(m_body.size()) - m_range;
        } else {
            response->set_status(200);
            length = static_cast<int64_t>(m_body.size());
        }
    }
    bool skip(int64_t n, int64_t& skipped, Ref_Ptr<Resource_Skip_Callback>) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back("skip " + std::to_string(n));
        skipped = std::min<int64_t>(n, static_cast<int64_t>(m_body.size()) - m_pos);
        m_pos += skipped;
        return skipped > 0;
    }
    bool read(void* out, int wanted, int& n, Ref_Ptr<Resource_Read_Callback> callback) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back("read");
        if (fail_reads) {
            n = -1;
            return false;
        }
        if (defer_reads && m_pos < static_cast<int64_t>(m_body.size())) {
            m_read = callback;
            m_out = out;
            m_wanted = wanted;
            n = 0;
            if (continue_on) {
                Ref_Ptr<Body_Handler> self(this);
                post_task(*continue_on, [self] { self->finish_read(); });
            }
            return true;
        }
        n = copy_out(out, wanted);
        return n > 0;
    }
    void cancel() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back("cancel");
        m_read.reset();
        m_open.reset();
    }

    // Finishes a deferred open or read from the calling thread; false when none waits.
    bool finish_open() {
        Ref_Ptr<Callback> cb;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cb = std::move(m_open);
        }
        if (cb) cb->continue_request();
        return cb != nullptr;
    }
    bool finish_read() {
        Ref_Ptr<Resource_Read_Callback> cb;
        int n;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            cb = std::move(m_read);
            if (!cb) return false;
            n = copy_out(m_out, m_wanted);
        }
        cb->continue_read(n);
        return true;
    }
    Ref_Ptr<Resource_Read_Callback> pending_read() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_read;
    }
    std::vector<std::string> log() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    std::string url() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_url;
    }

private:
    int copy_out(void* out, int wanted) {
        int64_t left = static_cast<int64_t>(m_body.size()) - m_pos;
        int n = static_cast<int>(std::min<int64_t>({left, wanted, max_read}));
        if (n > 0) std::memcpy(out, m_body.data() + m_pos, static_cast<size_t>(n));
        m_pos += n;
        return n;
    }

    mutable std::mutex m_mutex;
    const std::string m_body;
    std::string m_url;
    int64_t m_pos = 0;
    int64_t m_range = -1;
    std::vector<std::string> m_log;
    Ref_Ptr<Callback> m_open;
    Ref_Ptr<Resource_Read_Callback> m_read;
    void* m_out = nullptr;
    int m_wanted = 0;
};

// A scheme handler factory that hands out prepared handlers and notes what it was asked.
class Test_Factory : public Scheme_Handler_Factory {
public:
    explicit Test_Factory(std::function<Ref_Ptr<Resource_Handler>(Ref_Ptr<Request>)> make) : m_make(std::move(make)) {}
    Ref_Ptr<Resource_Handler> create(Ref_Ptr<Browser>, Ref_Ptr<Frame>, const std::string& scheme,
                                     Ref_Ptr<Request> request) override {
        seen_on_io = seen_on_io && currently_on(Thread_Id::IO);
        ++calls;
        return m_make(request);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> seen_on_io{true};

private:
    std::function<Ref_Ptr<Resource_Handler>(Ref_Ptr<Request>)> m_make;
};

}  // namespace velmora_cef_test
