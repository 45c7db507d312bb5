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
#include "test_handlers.h"

namespace velmora_cef_test {

using namespace com::velmora::cef;
using namespace com::velmora::cef::fake;

// Keeps every entry of the layer's log while it lives.
class Log_Recorder {
public:
    Log_Recorder() {
        // The hook holds a bare pointer to this object, so the destructor has to take it out
        // before the entries and the mutex go away.
        set_log_hook([this](Log_Severity s, std::string_view text) {
            // Any thread of the layer may log, while the test reads the entries from its own.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.emplace_back(s, std::string(text));
        });
    }
    ~Log_Recorder() { set_log_hook(nullptr); }
    // Entries of the severity whose text contains `part`.
    int count(Log_Severity s, const std::string& part) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        // The comparison adds 0 or 1, so an entry counts once however often the text occurs in it.
        for (auto& [sev, text] : m_entries) n += (sev == s && text.find(part) != std::string::npos);
        return n;
    }

private:
    // Mutable so that the const count can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::pair<Log_Severity, std::string>> m_entries;
};

// A client whose callbacks tests set as they need; the rest keep the defaults.
class Test_Client : public Client {
public:
    // These stay empty until a test sets them. The overrides below check for that first and then
    // answer false or null, so a test sets just the callbacks it is about.
    std::function<bool(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Process_Message>)> on_message;
    std::function<bool(Ref_Ptr<Request>)> on_browse;   // true cancels
    std::function<Ref_Ptr<Resource_Request_Handler>(Ref_Ptr<Request>, bool& disable)> on_resource;
    std::function<bool(const std::string&, uint32_t, Ref_Ptr<Permission_Prompt_Callback>)> on_prompt;
    std::function<bool(const std::string&, const Popup_Features&, Ref_Ptr<Client>&, bool&)> on_popup;
    // Atomic, so that a wait condition can read them whichever thread the callbacks run on.
    std::atomic<int> created{0}, closing{0}, closed{0};

    bool on_process_message_received(Ref_Ptr<Browser> b, Ref_Ptr<Frame> f, Process_Id, Ref_Ptr<Process_Message> m) override {
        return on_message && on_message(b, f, m);
    }
    void on_after_created(Ref_Ptr<Browser>) override { ++created; }
    bool do_close(Ref_Ptr<Browser>) override {
        ++closing;
        // False lets the close go ahead; the counter still shows that the client was asked.
        return false;
    }
    void on_before_close(Ref_Ptr<Browser>) override { ++closed; }
    bool on_before_browse(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r, bool, bool) override {
        return on_browse && on_browse(r);
    }
    Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r,
                                                                   bool, bool, const std::string&, bool& disable) override {
        // Without a callback, disable keeps the value it came with.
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

class Engine_Test : public ::testing::Test {
protected:
    // The renderer's application object; set before SetUp runs (in the derived constructor) to have one.
    Ref_Ptr<Test_App> renderer_app;
    // Read once, when SetUp installs the engine, so a derived fixture has to change it in its
    // constructor.
    Fake_Config config;

    void SetUp() override {
        engine = Fake_Engine::install(config);
        app = make_ref<Test_App>();
        // The factory captures this local copy and not the fixture, so it holds its own reference
        // to the application object. The copy may be empty, and the factory then returns null.
        auto r = renderer_app;
        set_renderer_app_factory([r]() -> Ref_Ptr<App> { return r; });
        Settings settings;
        settings.no_sandbox = true;
        // The engine and the renderer factory are set before this call. If it fails, the fatal
        // assertion makes GoogleTest skip the test body.
        ASSERT_EQ(initialize(Main_Args({"velmora", "--cpa=Test"}), settings, app), Init_Result::Started);
    }

    void TearDown() override {
        // Shutdown comes first, while the engine and the factory are still installed. The
        // fixture's own reference to the engine goes last.
        shutdown();
        set_renderer_app_factory(nullptr);
        set_engine(nullptr);
        engine.reset();
    }

    // The test body occupies the UI thread, so blocking here would hold up the very tasks it waits
    // for; the wait has to run the loop instead.
    static bool wait(const std::function<bool()>& done) { return Fake_Engine::run_until(done); }

    // A browser showing `url` (empty: a blank page), created and loaded; without a window unless the
    // test adds one.
    Ref_Ptr<Fake_Browser> open_browser(Ref_Ptr<Client> client, const std::string& url = "",
                                       Ref_Ptr<Browser_View_Delegate> delegate = nullptr) {
        auto view = Browser_View::create(client, url, Browser_Settings(), nullptr, delegate);
        EXPECT_TRUE(view);
        if (!view) return nullptr;
        // The cast holds because SetUp installed the fake engine, which made this browser.
        Ref_Ptr<Fake_Browser> b(static_cast<Fake_Browser*>(view->browser().get()));
        // Read before the wait, so that a script context made by this load can be told from those
        // of browsers opened earlier.
        int before = engine->contexts_created();
        bool committed = false;
        EXPECT_TRUE(wait([&] {
            auto f = b->fake_main_frame();
            auto nav = f ? f->navigations() : std::vector<Navigation_Record>();
            if (nav.empty()) return false;
            committed = nav.back().committed;
            // The last navigation is settled once it is cancelled, committed, or has a load status
            // other than Unknown. A failed load therefore ends the wait too, instead of running it
            // into its time limit.
            return nav.back().cancelled || committed || nav.back().load.status != URL_Request_Status::Unknown;
        }));
        // A navigation that was cancelled or failed gets no wait for a context. For a committed
        // one, returning earlier would let a test run scripts before the page has its context.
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
        // The load runs in tasks, so the result is read after done reports true.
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
