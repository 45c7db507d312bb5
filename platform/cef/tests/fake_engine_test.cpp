// The fake engine's injectors and its recording windows, as the shell and handlers will meet them: popups,
// permission prompts, the page's sound, relaunches, messages to frames that are gone or too deep,
// descriptors, URL requests, and window state.
#include <poll.h>
#include <unistd.h>

#include <future>

#include "engine_fixture.h"
#include "test_renderer.h"

namespace {

using namespace velmora_cef_test;

class Fake_Engine_Test : public Engine_Test {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so renderer_app is in place when
    // SetUp copies it into the factory. The test keeps its own reference to the renderer to read
    // what arrived there.
    Fake_Engine_Test() {
        renderer = make_ref<Test_Renderer>();
        renderer_app = make_ref<Test_App>();
        renderer_app->renderer = renderer;
    }
    Ref_Ptr<Test_Renderer> renderer;
};

// Records each popup view it is told about, whatever it answers. The answer decides who provides
// the window: true means the application does, false leaves it to the engine.
class Popup_Opener : public Browser_View_Delegate {
public:
    bool on_popup_browser_view_created(Ref_Ptr<Browser_View>, Ref_Ptr<Browser_View> popup, bool) override {
        popups.push_back(popup);
        return take;
    }
    bool take = true;
    std::vector<Ref_Ptr<Browser_View>> popups;
};

TEST_F(Fake_Engine_Test, PopupsAreRefusedOrOpenedWithTheClientsChoice) {
    auto client = make_ref<Test_Client>();
    auto popup_client = make_ref<Test_Client>();
    auto opener = make_ref<Popup_Opener>();
    client->on_popup = [&](const std::string& url, const Popup_Features& f, Ref_Ptr<Client>& slot, bool& no_js) {
        // Set ahead of both returns, so the refused popup reports it as well.
        no_js = true;
        if (url.rfind("vlui:", 0) != 0) return true;
        slot = popup_client;
        return false;
    };
    auto b = open_browser(client, "", opener);
    Popup_Request req;
    req.target_url = "https://example.com/";
    auto refused = engine->inject_popup(b->main_frame(), req);
    ASSERT_TRUE(wait([&] { return refused->ready(); }));
    EXPECT_TRUE(refused->value().cancelled);
    EXPECT_TRUE(refused->value().no_javascript_access);

    req.target_url = "vlui://default/popup.html";
    req.features.width = 400;
    req.features.width_set = true;
    auto opened = engine->inject_popup(b->main_frame(), req);
    // The wait covers both the engine's outcome and the popup client's on_after_created, since the
    // checks below need the browser to exist.
    ASSERT_TRUE(wait([&] { return opened->ready() && popup_client->created == 1; }));
    EXPECT_FALSE(opened->value().cancelled);
    EXPECT_TRUE(opened->value().application_window);
    // One entry, because the refused popup did not get as far as having a view.
    ASSERT_EQ(opener->popups.size(), 1u);
    auto popup = engine->browser(opened->value().popup_browser_id);
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->is_popup());
    EXPECT_EQ(popup->client(), Ref_Ptr<Client>(popup_client));   // the slot's client took it
    EXPECT_TRUE(engine->windows().empty());   // the application gives it a window, not the engine

    // Without the application taking it, the engine makes a plain window.
    opener->take = false;
    // The same request again: the client still allows it, and the opener's false answer is the one
    // difference. The engine's window then holds the popup's view as its single child.
    auto plain = engine->inject_popup(b->main_frame(), req);
    ASSERT_TRUE(wait([&] { return plain->ready(); }));
    ASSERT_EQ(engine->windows().size(), 1u);
    EXPECT_EQ(engine->windows()[0]->children().size(), 1u);

    auto from_tab = engine->inject_open_url_from_tab(b->main_frame(), "https://x/", Window_Open_Disposition::New_Foreground_Tab, true);
    ASSERT_TRUE(wait([&] { return from_tab->ready(); }));
    EXPECT_FALSE(from_tab->value());   // the default lets it go on
    // The three browsers are closed here, before TearDown shuts the layer down.
    close(popup);
    close(engine->browser(plain->value().popup_browser_id));
    close(b);
}

TEST_F(Fake_Engine_Test, PermissionPromptsCarryTheOriginAndDefaultToDeny) {
    auto client = make_ref<Test_Client>();
    std::string origin;
    uint32_t mask = 0;
    std::thread answerer;
    client->on_prompt = [&](const std::string& o, uint32_t m, Ref_Ptr<Permission_Prompt_Callback> cb) {
        // Origin and mask are stored before the filter below, so the prompt that the client leaves
        // alone can be checked too.
        origin = o;
        mask = m;
        // The second prompt asks for camera and microphone, which differs from
        // Permission_Notifications, so it returns false here and starts no thread.
        if (m != Permission_Notifications) return false;
        // The lambda copies the reference, which keeps the callback alive after on_prompt has
        // returned.
        answerer = std::thread([cb] { cb->answer(Permission_Result::Accept); });   // answered later, elsewhere
        return true;
    };
    auto b = open_browser(client);
    auto accepted = engine->inject_permission_prompt(b, "vlui://default", Permission_Notifications);
    ASSERT_TRUE(wait([&] { return accepted->ready(); }));
    // A std::thread that is destroyed while still joinable ends the process, so it is joined
    // before the test leaves the scope.
    answerer.join();
    EXPECT_EQ(origin, "vlui://default");
    EXPECT_EQ(mask, Permission_Notifications);
    EXPECT_TRUE(accepted->value().handled_by_client);
    EXPECT_EQ(accepted->value().result, Permission_Result::Accept);

    auto left = engine->inject_permission_prompt(b, "https://evil.example", Permission_Camera | Permission_Microphone);
    ASSERT_TRUE(wait([&] { return left->ready(); }));
    EXPECT_EQ(origin, "https://evil.example");
    EXPECT_FALSE(left->value().handled_by_client);
    // Nobody answered this prompt, so it ends in Deny.
    EXPECT_EQ(left->value().result, Permission_Result::Deny);
    close(b);
}

// Asks for 48000 Hz stereo whatever the page offers, and turns the planar packets it gets into one
// interleaved list that is easy to compare.
class Audio_Client : public Test_Client {
public:
    bool take = true;
    Audio_Parameters asked;
    std::vector<float> interleaved;
    std::vector<std::string> events;
    bool get_audio_parameters(Ref_Ptr<Browser>, Audio_Parameters& p) override {
        // The parameters come in with the page's own format and go out with the client's wish, so
        // the copy has to be taken before they are changed.
        asked = p;
        p.channel_layout = Channel_Layout::Stereo;
        p.sample_rate = 48000;
        return take;
    }
    void on_audio_stream_started(Ref_Ptr<Browser>, const Audio_Parameters& p, int channels) override {
        events.push_back("started " + std::to_string(p.sample_rate) + " " + std::to_string(channels));
        // The packet callback gets no channel count, so the one given at the start is kept for it.
        // The parameter hides the member of the same name, hence this->.
        this->channels = channels;
    }
    void on_audio_stream_packet(Ref_Ptr<Browser>, const float** data, int frames, int64_t) override {
        for (int f = 0; f < frames; ++f) {
            // The data is indexed by channel first and frame second. The packet {1, 2, 3} and {-1,
            // -2, -3} becomes 1, -1, 2, -2, 3, -3.
            for (int c = 0; c < channels; ++c) interleaved.push_back(data[c][f]);
        }
    }
    void on_audio_stream_stopped(Ref_Ptr<Browser>) override { events.push_back("stopped"); }
    void on_audio_stream_error(Ref_Ptr<Browser>, const std::string&) override { events.push_back("error"); }
    int channels = 0;
};

TEST_F(Fake_Engine_Test, PageSoundReachesTheClientInPlanarPackets) {
    auto client = make_ref<Audio_Client>();
    auto b = open_browser(client);
    Audio_Injection audio;
    audio.sample_rate = 44100;
    // Two packets of two channels each, the first with three frames and the second with one, so
    // the frame count has to be taken from each packet.
    audio.packets = {{{1, 2, 3}, {-1, -2, -3}}, {{4}, {-4}}};
    auto out = engine->inject_audio(b, audio);
    ASSERT_TRUE(wait([&] { return out->ready(); }));
    EXPECT_TRUE(out->value().taken);
    EXPECT_EQ(out->value().parameters.sample_rate, 48000);   // what the client asked for
    EXPECT_EQ(client->asked.sample_rate, 44100);
    EXPECT_EQ(client->asked.channel_layout, Channel_Layout::Stereo);
    EXPECT_EQ(client->events, (std::vector<std::string>{"started 48000 2", "stopped"}));
    // The sample values arrive as they were injected, although the stream is announced at 48000 Hz
    // and the page's sound was at 44100 Hz.
    EXPECT_EQ(client->interleaved, (std::vector<float>{1, -1, 2, -2, 3, -3, 4, -4}));

    client->take = false;
    auto ignored = engine->inject_audio(b, audio);
    ASSERT_TRUE(wait([&] { return ignored->ready(); }));
    EXPECT_FALSE(ignored->value().taken);
    // Still the two events of the first stream: a client that declines gets neither a start nor a
    // stop.
    EXPECT_EQ(client->events.size(), 2u);
    close(b);
}

TEST_F(Fake_Engine_Test, RelaunchReachesTheApp) {
    auto out = engine->inject_relaunch({"velmora", "--connect=velmora://join/x"}, "/home/user");
    ASSERT_TRUE(wait([&] { return out->ready(); }));
    EXPECT_TRUE(out->value());
    // Just the value after "--connect=" is kept, not the whole switch.
    EXPECT_EQ(app->relaunch_switch, "velmora://join/x");
    EXPECT_EQ(app->relaunch_cwd, "/home/user");
}

// A plain test without the fixture, whose SetUp insists on Init_Result::Started. The layer does
// not count as initialised afterwards, so there is no shutdown call before the engine is removed.
TEST(Fake_Engine_Start, HandingOverToARunningInstanceEndsTheStart) {
    Fake_Config config;
    config.hand_over_to_running_instance = true;
    auto engine = Fake_Engine::install(config);
    EXPECT_EQ(initialize(Main_Args({"velmora"}), Settings(), make_ref<Test_App>()), Init_Result::Handed_To_Running_Instance);
    EXPECT_FALSE(is_initialized());
    EXPECT_FALSE(post_task(Thread_Id::UI, [] {}));   // nothing keeps running
    set_engine(nullptr);
}

TEST_F(Fake_Engine_Test, MessagesToGoneFramesVanish) {
    auto client = make_ref<Test_Client>();
    int received = 0;
    // The comma expression counts the message and then returns true, which marks it as handled.
    client->on_message = [&](Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Process_Message>) { return ++received, true; };
    auto b = open_browser(client, "about:blank");
    // This reference keeps the frame object usable after its browser has closed, which the second
    // half of the test depends on.
    auto frame = b->main_frame();
    // The page sends one message while its browser lives...
    engine->run_script(frame, [](Fake_Page& page) { page.call("close", {}); });
    ASSERT_TRUE(wait([&] { return received == 1; }));
    // The check below compares against this count, so messages that vanished earlier do not
    // matter.
    int before = engine->vanished_messages();
    close(b);
    // ...and none arrives after it closed, in either direction; nothing fails.
    frame->send_process_message(Process_Id::Renderer, Process_Message::create("vlclient_event"));
    ASSERT_TRUE(wait([&] { return engine->vanished_messages() == before + 1; }));
    // A frame that is gone yields an empty request, with no failure to handle.
    EXPECT_EQ(frame->create_url_request(request("https://x/"), nullptr), nullptr);
    // The message sent after the close did not reach the renderer's side either.
    EXPECT_EQ(renderer->seen().messages, 0);
}

TEST_F(Fake_Engine_Test, TooDeepPageValuesAreDroppedOnTheirWay) {
    Log_Recorder log;
    auto client = make_ref<Test_Client>();
    std::vector<std::string> names;
    client->on_message = [&](Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Process_Message> m) {
        names.push_back(m->name());
        return true;
    };
    auto b = open_browser(client, "about:blank");
    engine->run_script(b->main_frame(), [](Fake_Page& page) {
        auto deep = page.array({});
        // Each round wraps the previous array in a new one, so the empty array ends up inside 100
        // others. The second call below nests just two arrays in its argument and passes.
        for (int i = 0; i < 100; ++i) deep = page.array({deep});
        page.call("vlclient_internal.call", {deep});
        page.call("vlclient_internal.call", {page.array({page.array({})})});
    });
    // The deep call is made first. Had it got through as well, its name would be in the list too.
    ASSERT_TRUE(wait([&] { return names.size() == 1; }));
    EXPECT_EQ(engine->refused_messages(), 1);
    EXPECT_EQ(log.count(Log_Severity::Warning, "depth"), 1);
    close(b);
}

TEST_F(Fake_Engine_Test, DescriptorsReachTheRenderer) {
    auto b = open_browser(make_ref<Test_Client>(), "about:blank");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Five bytes fit into the pipe's buffer, so the write does not wait for a reader. With the
    // write end closed next, the reader finds the end of the data after "hello".
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    ::close(fds[1]);
    // The read end belongs to the layer from here on; the test closes just the write ends.
    b->main_frame()->send_descriptor("1", fds[0]);
    ASSERT_TRUE(wait([&] { return !renderer->seen().descriptors.empty(); }));
    // The id passed along with the descriptor, a colon, and what was read from the pipe.
    EXPECT_EQ(renderer->seen().descriptors[0], "1:hello");
    // Fetched before the close, so that there is still a frame object to send to afterwards.
    auto frame = b->main_frame();
    close(b);
    // A descriptor for a frame that is gone is closed by the layer: its pipe's writer sees the reader gone.
    ASSERT_EQ(pipe(fds), 0);
    frame->send_descriptor("late", fds[0]);
    pollfd writer{fds[1], POLLOUT, 0};
    ASSERT_EQ(poll(&writer, 1, 5000), 1);
    // Poll reports POLLERR without being asked for it. On the write end of a pipe it means that no
    // read end is open any more, neither here nor in the layer.
    EXPECT_TRUE(writer.revents & POLLERR);
    ::close(fds[1]);
}

// Collects one request's answer. The callbacks run on the thread that started the request while
// the test polls done from the UI thread, so both sides take the mutex.
class Download : public URL_Request_Client {
public:
    std::mutex mutex;
    std::string body;
    bool complete = false;
    bool cancel_after_first = false;
    URL_Request_Status status = URL_Request_Status::Unknown;
    std::thread::id thread;
    void on_request_complete(Ref_Ptr<URL_Request> r) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Status and completion are set under one lock, so once done returns true the final status
        // can be read.
        status = r->status();
        complete = true;
    }
    void on_download_data(Ref_Ptr<URL_Request> r, const void* data, size_t n) override {
        std::lock_guard<std::mutex> lock(mutex);
        thread = std::this_thread::get_id();
        body.append(static_cast<const char*>(data), n);
        // The mutex is held here and std::mutex is not recursive, so on_request_complete must not
        // run from inside cancel.
        if (cancel_after_first) r->cancel();
    }
    bool done() {
        std::lock_guard<std::mutex> lock(mutex);
        return complete;
    }
};

TEST_F(Fake_Engine_Test, UrlRequestsFromAFrameAnswerOnTheirThread) {
    Log_Recorder log;
    auto b = open_browser(make_ref<Test_Client>(), "about:blank");
    auto frame = b->main_frame();
    // The body comes in two pieces, "GIF89a" and "rest". The full download joins them to
    // "GIF89arest"; the one that cancels in its first data callback keeps "GIF89a".
    engine->script_response("https://media.example/a.gif", {200, "image/gif", {}, {"GIF89a", "rest"}, Error_None});
    auto full = make_ref<Download>();
    auto cut = make_ref<Download>();
    cut->cancel_after_first = true;
    auto missing = make_ref<Download>();
    std::thread::id io;
    // The task refers to the test's locals, which works because the wait below does not end
    // normally before the three requests made here have completed. The frame is captured by value.
    post_task(Thread_Id::IO, [&, frame] {
        io = std::this_thread::get_id();
        EXPECT_TRUE(frame->create_url_request(request("https://media.example/a.gif"), full));
        EXPECT_TRUE(frame->create_url_request(request("https://media.example/a.gif"), cut));
        // No answer is scripted for this address, so the request ends as Failed.
        EXPECT_TRUE(frame->create_url_request(request("https://nowhere.example/"), missing));
    });
    ASSERT_TRUE(wait([&] { return full->done() && cut->done() && missing->done(); }));
    EXPECT_EQ(full->body, "GIF89arest");
    EXPECT_EQ(full->status, URL_Request_Status::Success);
    // Data arrives on the thread that created the request, here IO.
    EXPECT_EQ(full->thread, io);
    EXPECT_EQ(cut->body, "GIF89a");
    EXPECT_EQ(cut->status, URL_Request_Status::Canceled);
    EXPECT_EQ(missing->status, URL_Request_Status::Failed);
    // Off the browser's task threads there is nothing to answer on.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return frame->create_url_request(request("https://x/"), full); }).get());
    EXPECT_EQ(log.count(Log_Severity::Warning, "URL request refused"), 1);
    close(b);
}

// One object plays both delegate roles, so the same instance goes to open_browser for the view and
// to create_top_level for the window. It refuses to close until a test allows it.
class Plain_Window : public Window_Delegate, public Browser_View_Delegate {
public:
    bool can_close(Ref_Ptr<Window>) override { return allow_close; }
    Size get_minimum_size(Ref_Ptr<Browser_View>) override { return minimum; }
    bool allow_close = false;
    Size minimum{300, 400};
};

TEST_F(Fake_Engine_Test, WindowsKeepTheirStateAndAskBeforeClosing) {
    Log_Recorder log;
    auto delegate = make_ref<Plain_Window>();
    auto client = make_ref<Test_Client>();
    auto b = open_browser(client, "", delegate);
    auto view = Browser_View::for_browser(b);
    ASSERT_TRUE(view);
    auto window = Window::create_top_level(delegate);
    // Adding the view ties the browser to the window: the browser now reports the window's X11 id
    // as its handle.
    window->add_child_view(view);
    auto* fw = static_cast<Fake_Window*>(window.get());
    EXPECT_EQ(b->window_handle(), fw->x11_id());
    EXPECT_EQ(view->window(), window);

    window->set_bounds({10, 20, 100, 100});   // below the minimum size
    // The position is kept and the size is raised to the delegate's minimum: 100x100 becomes
    // 300x400.
    EXPECT_EQ(window->bounds(), (Rect{10, 20, 300, 400}));
    window->maximize();
    EXPECT_EQ(window->bounds(), (Rect{0, 0, 1920, 1080}));
    window->minimize();
    EXPECT_EQ(window->state(), Window_State::Minimized);
    window->restore();
    // Restoring goes back one state at a time: from minimized to maximized, then from maximized to
    // the bounds set before.
    EXPECT_EQ(window->state(), Window_State::Maximized);
    window->restore();
    EXPECT_EQ(window->bounds(), (Rect{10, 20, 300, 400}));
    window->set_fullscreen(true);
    EXPECT_EQ(window->state(), Window_State::Fullscreen);

    // A region in view coordinates is moved into window coordinates by the view.
    static_cast<Fake_Browser_View*>(view.get())->set_origin_in_window({0, 30});
    Point p{10, 0};
    ASSERT_TRUE(view->convert_point_to_window(p));
    // The view's origin is added to the point: (10, 0) plus (0, 30) gives (10, 30).
    EXPECT_EQ(p, (Point{10, 30}));
    window->set_draggable_regions({{{p.x, p.y, 200, 30}, true}});
    EXPECT_TRUE(fw->has_event("set_draggable_regions [10,30 200x30 drag]"));

    // Calls off the UI thread are refused, not carried out behind the window's back.
    std::thread([&] { window->set_title("from a worker"); }).join();
    // The worker was joined above, so the call is over by now. It left the title alone and logged
    // one error.
    EXPECT_NE(window->title(), "from a worker");
    EXPECT_EQ(log.count(Log_Severity::Error, "off the UI thread"), 1);

    // The user's close is asked first; refused, everything stays.
    fw->user_close();
    ASSERT_TRUE(wait([&] { return fw->has_event("can_close -> 0"); }));
    EXPECT_FALSE(window->is_closed());
    // The window's delegate is asked before the client, so a refusal there means that do_close is
    // not reached.
    EXPECT_EQ(client->closing, 0);
    delegate->allow_close = true;
    window->close();
    // Both conditions are needed, because closing the window also closes the browser in it, and
    // that finishes in later tasks.
    ASSERT_TRUE(wait([&] { return window->is_closed() && b->is_closed(); }));
    EXPECT_EQ(client->closing, 1);
    EXPECT_EQ(client->closed, 1);
    // The test still holds its reference, so the closed browser can be asked: its window handle is
    // 0 and its host is null.
    EXPECT_EQ(b->window_handle(), 0u);
    EXPECT_EQ(b->host(), nullptr);
}

}  // namespace
