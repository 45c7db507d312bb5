// Test scaffolding: a log recorder, and a fixture that runs the layer on the fake engine for one test
// (installed, initialised on the main thread, shut down and removed afterwards).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cef/fake/fake_engine.h"
#include "cef/log.h"
#include "cef/process.h"
#include "cef/url.h"

namespace velmora_cef_test {

using namespace com::velmora::cef;
using namespace com::velmora::cef::fake;

// Keeps every entry of the layer's log while it lives.
class Log_Recorder {
public:
    Log_Recorder() {
        set_log_hook([this](Log_Severity s, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.emplace_back(s, std::string(text));
        });
    }
    ~Log_Recorder() { set_log_hook(nullptr); }
    // Entries of the severity whose text contains `part`.
    int count(Log_Severity s, const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (auto& [sev, text] : m_entries) n += (sev == s && text.find(part) != std::string::npos);
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<Log_Severity, std::string>> m_entries;
};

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
        relaunch_cwd = cwd;
        return true;
    }
    Ref_Ptr<Render_Process_Handler> get_render_process_handler() override { return renderer; }

    Ref_Ptr<Render_Process_Handler> renderer;
    std::string relaunch_switch;
    std::string relaunch_cwd;
};

// A client whose callbacks tests set as they need; the rest keep the defaults.
class Test_Client : public Client {
public:
    std::function<bool(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Process_Message>)> on_message;
    std::function<bool(Ref_Ptr<Request>)> on_browse;   // true cancels
    std::function<Ref_Ptr<Resource_Request_Handler>(Ref_Ptr<Request>, bool& disable)> on_resource;
    std::function<bool(const std::string&, uint32_t, Ref_Ptr<Permission_Prompt_Callback>)> on_prompt;
    std::function<bool(const std::string&, const Popup_Features&, Ref_Ptr<Client>&, bool&)> on_popup;
    std::atomic<int> created{0}, closing{0}, closed{0};

    bool on_process_message_received(Ref_Ptr<Browser> b, Ref_Ptr<Frame> f, Process_Id, Ref_Ptr<Process_Message> m) override {
        return on_message && on_message(b, f, m);
    }
    void on_after_created(Ref_Ptr<Browser>) override { ++created; }
    bool do_close(Ref_Ptr<Browser>) override {
        ++closing;
        return false;
    }
    void on_before_close(Ref_Ptr<Browser>) override { ++closed; }
    bool on_before_browse(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r, bool, bool) override {
        return on_browse && on_browse(r);
    }
    Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r,
                                                                   bool, bool, const std::string&, bool& disable) override {
        return on_resource ? on_resource(r, disable) : nullptr;
    }
    bool on_show_permission_prompt(Ref_Ptr<Browser>, uint64_t, const std::string& origin, uint32_t mask,
                                   Ref_Ptr<Permission_Prompt_Callback> cb) override {
        return on_prompt && on_prompt(origin, mask, cb);
    }
    bool on_before_popup(Ref_Ptr<Browser>, Ref_Ptr<Frame>, const std::string& url, const std::string&,
                         Window_Open_Disposition, bool, const Popup_Features& f, Ref_Ptr<Client>& client,
                         Browser_Settings&, bool& no_js) override {
        return on_popup && on_popup(url, f, client, no_js);
    }
};

// A resource handler that serves a body; it can defer its open and its reads (finished later from another
// thread by the test), answer a Range itself with 206 or leave it to a skip, and fail on purpose.
class Body_Handler : public Resource_Handler {
public:
    explicit Body_Handler(std::string body) : m_body(std::move(body)) {}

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
        response->set_mime_type("text/html");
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

class Engine_Test : public ::testing::Test {
protected:
    // The renderer's application object; set before SetUp runs (in the derived constructor) to have one.
    Ref_Ptr<Test_App> renderer_app;
    Fake_Config config;

    void SetUp() override {
        engine = Fake_Engine::install(config);
        app = make_ref<Test_App>();
        auto r = renderer_app;
        set_renderer_app_factory([r]() -> Ref_Ptr<App> { return r; });
        Settings settings;
        settings.no_sandbox = true;
        ASSERT_EQ(initialize(Main_Args({"velmora", "--cpa=Test"}), settings, app), Init_Result::Started);
    }

    void TearDown() override {
        shutdown();
        set_renderer_app_factory(nullptr);
        set_engine(nullptr);
        engine.reset();
    }

    static bool wait(const std::function<bool()>& done) { return Fake_Engine::run_until(done); }

    // A browser showing `url` (empty: a blank page), created and loaded; without a window unless the
    // test adds one.
    Ref_Ptr<Fake_Browser> open_browser(Ref_Ptr<Client> client, const std::string& url = "",
                                       Ref_Ptr<Browser_View_Delegate> delegate = nullptr) {
        auto view = Browser_View::create(client, url, Browser_Settings(), nullptr, delegate);
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        Ref_Ptr<Fake_Browser> b(static_cast<Fake_Browser*>(view->browser().get()));
        int before = engine->contexts_created();
        bool committed = false;
        EXPECT_TRUE(wait([&] {
            auto f = b->fake_main_frame();
            auto nav = f ? f->navigations() : std::vector<Navigation_Record>();
            if (nav.empty()) return false;
            committed = nav.back().committed;
            return nav.back().cancelled || committed || nav.back().load.status != URL_Request_Status::Unknown;
        }));
        if (committed) {
            EXPECT_TRUE(wait([&] { return engine->contexts_created() > before; }));
        }
        return b;
    }

    // Closes the browser (forced) and waits until it is gone.
    void close(Ref_Ptr<Fake_Browser> b) {
        b->close_browser(true);
        EXPECT_TRUE(wait([&] { return b->is_closed(); }));
    }

    Load_Result load(Ref_Ptr<Frame> frame, Ref_Ptr<Request> request) {
        auto pending = engine->load(frame, request);
        EXPECT_TRUE(wait([&] { return pending->done(); }));
        return pending->result();
    }

    static Ref_Ptr<Request> request(const std::string& url, const std::string& range = "") {
        auto r = Request::create();
        r->set_url(url);
        r->set_resource_type(Resource_Type::Image);
        if (!range.empty()) r->set_header_by_name("Range", range, true);
        return r;
    }

    std::shared_ptr<Fake_Engine> engine;
    Ref_Ptr<Test_App> app;
};

}  // namespace velmora_cef_test
