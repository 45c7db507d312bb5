// The whole road on the fake engine: a frameless window shows a page served by a custom scheme (deferred
// reads, a 206 Range answer); the page calls a native function on a read-only global object, the call
// crosses as a process message and the answer reaches the page with its values and kinds intact; an event
// sent from a worker thread arrives; the page's window functions reach the window; a navigation away is
// cancelled; and closing leaves no browser, window, context or object behind.
#include <climits>

#include "engine_fixture.h"
#include "test_renderer.h"

namespace {

using namespace velmora_cef_test;

const std::string kPage = "<!doctype html><title>Velmora</title><script src=app.js></script>";

class Window_Host : public Window_Delegate, public Browser_View_Delegate {
public:
    explicit Window_Host(Ref_Ptr<Browser_View> view) : view(std::move(view)) {}
    void on_window_created(Ref_Ptr<Window> w) override {
        window = w;
        w->add_child_view(view);
        w->center_window({1280, 768});
        w->set_title("Velmora");
        w->show();
    }
    void on_window_destroyed(Ref_Ptr<Window>) override {
        ++destroyed;
        window.reset();
        view.reset();
    }
    bool is_frameless(Ref_Ptr<Window>) override { return true; }
    bool can_close(Ref_Ptr<Window>) override { return allow_close; }
    bool get_linux_window_properties(Ref_Ptr<Window>, Linux_Window_Properties& p) override {
        p.wayland_app_id = "velmora-client";
        p.wm_class_class = p.wm_class_name = p.wm_role_name = "Velmora";
        return true;
    }
    Size get_minimum_size(Ref_Ptr<Browser_View>) override { return {300, 400}; }

    Ref_Ptr<Browser_View> view;
    Ref_Ptr<Window> window;
    bool allow_close = true;
    int destroyed = 0;
};

// What the page saw, written on the renderer thread.
struct Page_Log {
    std::mutex mutex;
    std::vector<Ref_Ptr<JS_Value>> answer;
    int event_value = 0;
    bool assignments_refused = false;
    bool call_threw = true;
};

class Page_Round_Trip : public Engine_Test {
protected:
    Page_Round_Trip() {
        renderer = make_ref<Test_Renderer>();
        renderer_app = make_ref<Test_App>();
        renderer_app->renderer = renderer;
    }
    Ref_Ptr<Test_Renderer> renderer;
};

TEST_F(Page_Round_Trip, PageNativePageAndBack) {
    Log_Recorder log;
    // The page comes from the "vlui" scheme, read in deferred pieces finished on a file thread.
    auto factory = make_ref<Test_Factory>([](Ref_Ptr<Request>) {
        auto h = make_ref<Body_Handler>(kPage);
        h->defer_reads = true;
        h->max_read = 16;
        h->continue_on = Thread_Id::File_User_Visible;
        return h;
    });
    ASSERT_TRUE(register_scheme_handler_factory("vlui", "default", factory));

    auto client = make_ref<Test_Client>();
    Ref_Ptr<Window_Host> host;
    client->on_browse = [](Ref_Ptr<Request> r) {   // only the web UI's own host
        URL_Parts p;
        return !parse_url(r->url(), p) || p.host != "default";
    };
    client->on_message = [&](Ref_Ptr<Browser>, Ref_Ptr<Frame> frame, Ref_Ptr<Process_Message> m) {
        auto args = m->argument_list();
        if (m->name() == "VLClient.call") {
            // The callback id came last.
            frame->send_process_message(Process_Id::Renderer, exact_answer(args->get_int(args->size() - 1)));
        } else if (m->name() == "Window.Minimize") {
            host->window->minimize();
        } else if (m->name() == "Window.Maximize") {
            host->window->maximize();
        } else if (m->name() == "Window.SetTitle" && args->size() > 0) {
            host->window->set_title(args->get_string(0));
        }
        return true;
    };

    // A frameless window holding the browser view, as the shell builds it: the view first, then the
    // window, which takes the view when it exists.
    host = make_ref<Window_Host>(nullptr);
    host->view = Browser_View::create(client, "vlui://default/index.html", Browser_Settings(), nullptr, host);
    ASSERT_TRUE(host->view);
    auto window = Window::create_top_level(host);
    ASSERT_TRUE(window);
    Ref_Ptr<Fake_Window> fw(static_cast<Fake_Window*>(window.get()));
    EXPECT_TRUE(fw->frameless());
    ASSERT_TRUE(fw->linux_properties());
    EXPECT_EQ(fw->linux_properties()->wayland_app_id, "velmora-client");
    EXPECT_EQ(fw->title(), "Velmora");
    EXPECT_EQ(fw->bounds(), (Rect{320, 156, 1280, 768}));

    auto browser = host->view->browser();
    auto frame = browser->main_frame();
    ASSERT_TRUE(wait([&] { return engine->contexts_created() >= 1 && frame->url() == "vlui://default/index.html"; }));
    auto nav = static_cast<Fake_Frame*>(frame.get())->navigations();
    ASSERT_EQ(nav.size(), 1u);
    EXPECT_EQ(nav[0].load.body, kPage);
    EXPECT_GT(std::count(nav[0].load.calls.begin(), nav[0].load.calls.end(), "read continued 16"), 0);

    // A Range request for the same file is answered with 206 and never skipped.
    auto ranged = load(frame, request("vlui://default/index.html", "bytes=10-"));
    EXPECT_EQ(ranged.http_status, 206);
    EXPECT_EQ(ranged.body, kPage.substr(10));
    EXPECT_EQ(std::count_if(ranged.calls.begin(), ranged.calls.end(), [](auto& c) { return c.rfind("skip", 0) == 0; }), 0);

    // The page calls the native function; the answer comes back into its callback.
    auto page_log = std::make_shared<Page_Log>();
    auto ran = engine->run_script(frame, [page_log](Fake_Page& page) {
        auto api = page.get("vlclient_internal");
        bool refused = !page.assign(page.global(), "vlclient_internal", page.number(1)) &&
                       !page.assign(api, "call", page.null()) && page.get("vlclient_internal")->is_same(*api);
        auto callback = page.function("done", [page_log](Fake_Page&, Ref_Ptr<JS_Value>, const JS_Value_List& args) {
            std::lock_guard<std::mutex> lock(page_log->mutex);
            page_log->answer = args;
            return nullptr;
        });
        auto listener = page.function("tick", [page_log](Fake_Page&, Ref_Ptr<JS_Value>, const JS_Value_List& args) {
            std::lock_guard<std::mutex> lock(page_log->mutex);
            page_log->event_value = args.empty() ? -1 : args[0]->get_int_value();
            return nullptr;
        });
        page.call("vlclient_internal.on", {page.string("tick"), listener});
        auto r = page.call("vlclient_internal.call", {page.number(7), page.string("x"), callback});
        std::lock_guard<std::mutex> lock(page_log->mutex);
        page_log->assignments_refused = refused;
        page_log->call_threw = r.threw;
    });
    ASSERT_TRUE(wait([&] {
        std::lock_guard<std::mutex> lock(page_log->mutex);
        return !page_log->answer.empty();
    }));
    EXPECT_TRUE(ran.get());
    {
        std::lock_guard<std::mutex> lock(page_log->mutex);
        EXPECT_TRUE(page_log->assignments_refused);
        EXPECT_FALSE(page_log->call_threw);
        auto& a = page_log->answer;
        ASSERT_EQ(a.size(), 8u);
        EXPECT_TRUE(a[0]->is_int());
        EXPECT_EQ(a[0]->get_int_value(), INT32_MIN);
        EXPECT_TRUE(a[1]->is_int() && a[1]->is_uint());
        EXPECT_EQ(a[1]->get_int_value(), INT32_MAX);
        EXPECT_EQ(a[2]->get_double_value(), 2.0);
        EXPECT_EQ(a[3]->get_double_value(), 0.1);
        EXPECT_FALSE(a[3]->is_int());
        EXPECT_EQ(a[4]->get_string_value(), "Grüße 日本語 🎧");
        EXPECT_EQ(a[5]->get_string_value(), std::string("a\0b", 3));
        ASSERT_TRUE(a[6]->is_array());
        ASSERT_EQ(a[6]->get_array_length(), 2);
        EXPECT_TRUE(a[6]->get_value(0)->is_array());
        EXPECT_EQ(a[6]->get_value(0)->get_value(1)->get_double_value(), 2.5);
        EXPECT_EQ(a[6]->get_value(1)->get_string_value(), "x");
        EXPECT_TRUE(a[7]->is_null());
    }
    // The message itself kept the kinds the browser process wrote.
    EXPECT_EQ(renderer->seen().answer_kinds,
              (std::vector<Value_Kind>{Value_Kind::Int, Value_Kind::Int, Value_Kind::Double, Value_Kind::Double,
                                       Value_Kind::String, Value_Kind::String, Value_Kind::List, Value_Kind::Null}));

    // An event sent from a worker thread reaches the page's listener.
    post_task(Thread_Id::File_Background, [frame] {
        auto event = Process_Message::create("vlclient_event");
        event->argument_list()->set_string(0, "tick");
        event->argument_list()->set_int(1, 42);
        frame->send_process_message(Process_Id::Renderer, event);
    });
    ASSERT_TRUE(wait([&] {
        std::lock_guard<std::mutex> lock(page_log->mutex);
        return page_log->event_value == 42;
    }));

    // The page's window functions reach the window.
    engine->run_script(frame, [](Fake_Page& page) {
        page.call("minimize", {});
        page.call("maximize", {});
        page.call("setTitle", {page.string("Chat"), page.number(1)});
    });
    ASSERT_TRUE(wait([&] { return fw->title() == "Chat"; }));
    EXPECT_TRUE(fw->has_event("minimize"));
    EXPECT_TRUE(fw->has_event("maximize"));
    EXPECT_TRUE(fw->is_maximized());
    EXPECT_TRUE(fw->has_event("set_title Chat"));

    // A navigation to another host is cancelled: no load, no new context.
    int contexts = engine->contexts_created();
    engine->navigate(frame, "https://elsewhere.example/", Transition_Link);
    ASSERT_TRUE(wait([&] { return static_cast<Fake_Frame*>(frame.get())->navigations().size() == 2; }));
    EXPECT_TRUE(static_cast<Fake_Frame*>(frame.get())->navigations()[1].cancelled);
    Fake_Engine::run_pending();
    EXPECT_EQ(frame->url(), "vlui://default/index.html");
    EXPECT_EQ(engine->contexts_created(), contexts);

    // Closing: the window is asked, the browser closes, the window goes; nothing stays.
    browser->host()->close_browser(false);
    ASSERT_TRUE(wait([&] { return engine->browsers().empty() && engine->windows().empty(); }));
    EXPECT_TRUE(fw->has_event("can_close -> 1"));
    EXPECT_EQ(host->destroyed, 1);
    EXPECT_EQ(client->closed, 1);
    EXPECT_FALSE(frame->is_valid());
    ASSERT_TRUE(wait([&] { return engine->contexts_released() == engine->contexts_created(); }));
    EXPECT_EQ(log.count(Log_Severity::Warning, ""), 0);
    // Whatever the page still held is freed when the layer shuts down; LeakSanitizer checks it.
}

}  // namespace
