// A test shell on the WebKit engine: a program written against the browser layer as the client is, run
// under a desktop session by the engine's end-to-end tests. It prints one line per check ("ok <name>" or
// "FAIL <name>: <detail>") and ends with exit code 0 when it closed in order.
//
//   shell e2e <probe port>    the layer's end-to-end cases on a real window and page
//   shell relaunch-first      the running instance: starts a second one and hears its hand-over
//   shell relaunch-second ... a second start with the same data (hands over and ends)
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_lines.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "cef/url.h"
#include "cef/views.h"
#include "cef/webkit/webkit_engine.h"
#include "glib_loop.h"
#include "test_handlers.h"

namespace {

using namespace velmora_cef_test;
using Clock = std::chrono::steady_clock;

using velmora_test::check;

// Runs the UI loop until `done` or the limit; true when done.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return velmora_test::run_glib_until(done, limit);
}

// Keeps the UI loop turning for a fixed time, for steps that give no sign of being done. The limit
// is a second longer than the time, so the clock test normally ends the wait.
void pump(std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    run_until([&] { return Clock::now() >= end; }, time + std::chrono::seconds(1));
}

// The standard output of a started process, the UI loop running meanwhile; waits until it ended and
// `also` holds (or the loop's limit).
std::string output_of(GSubprocess* p, const std::function<bool()>& also = [] { return true; }) {
    struct Outcome {
        bool done = false;
        std::string out;
    } outcome;
    // Read asynchronously because the loop must go on meanwhile: a second start hands its
    // arguments to this very process, which could not hear them while blocked on that start's
    // output.
    g_subprocess_communicate_utf8_async(
        p, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            char* out = nullptr;
            g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
            // The text is null when the output could not be read; that becomes an empty string.
            o->out = out ? out : "";
            g_free(out);
            o->done = true;
        },
        &outcome);
    // The process may end before its effect has arrived here, so `also` lets the caller wait for
    // both.
    run_until([&] { return outcome.done && also(); });
    return outcome.out;
}

// Runs a tool of the desktop (xprop, xdotool) while the UI loop keeps going; its standard output.
std::string tool(const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    // The pointers borrow the strings of `argv`, which outlive the spawn; GLib finds the end of
    // the list by the null pointer added next.
    for (auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* p = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!p) {
        std::string why = error->message;
        g_error_free(error);
        // A tool that cannot start gives its error text as its output, so the reason shows up in
        // the detail of checks that print it.
        return "(" + why + ")";
    }
    std::string out = output_of(p);
    g_object_unref(p);
    return out;
}

std::string hex(unsigned long id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", id);
    return buf;
}

// The window's place on the screen as the X server knows it (xdotool).
Point screen_position(unsigned long xid) {
    std::string out = tool({"xdotool", "getwindowgeometry", std::to_string(xid)});
    // INT_MIN means "place not known" and stays when xdotool's answer has no position; run_e2e()
    // polls until x is something else.
    Point p{INT_MIN, INT_MIN};
    size_t at = out.find("Position: ");
    // From "Position: 190,84 (screen: 0)" this takes x = 190 and y = 84.
    if (at != std::string::npos) std::sscanf(out.c_str() + at, "Position: %d,%d", &p.x, &p.y);
    return p;
}

bool wm_state_has(unsigned long xid, const std::string& atom) {
    // When xprop fails the atom is simply not found, so a caller that polls asks again.
    return tool({"xprop", "-id", hex(xid), "_NET_WM_STATE"}).find(atom) != std::string::npos;
}

// ---- the page ----

const std::string kData = "0123456789abcdefghijklmnopqrstuvwxyz";

// Makes the checks only script can make and sends each result as a "Report" message, which
// Shell_Client files by name. The names tie the page to the expect_report() calls in run_e2e():
// one changed on one side only ends as "not reported". kData is spliced into the script so that
// page and handler compare the same 36 characters; it must be defined above, as these strings are
// initialised in order.
const std::string kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Velmora</title>
<style>
  html, body { margin: 0; height: 100%; }
  #bar { --app-region: drag; position: absolute; left: 0; top: 0; width: 100%; height: 80px; background: #345; }
  #button { --app-region: no-drag; position: absolute; left: 20px; top: 10px; width: 160px; height: 60px; }
</style></head>
<body><div id="bar"><button id="button">Close</button></div>
<script>
  const report = (name, ok, detail) => Report(name, !!ok, String(detail === undefined ? '' : detail));
  const api = window.vlclient_internal;
  const DATA = ')HTML" + kData + R"HTML(';
  report('page from a custom scheme', location.href === 'vlui://default/index.html', location.href);
  const dot = new Image();
  dot.onload = () => report('an undeclared scheme with a factory serves', dot.naturalWidth === 1, dot.naturalWidth);
  dot.onerror = () => report('an undeclared scheme with a factory serves', false, 'error');
  dot.src = 'vlxf://files/dot.gif';

  window.vlclient_internal = 1;
  api.call = null;
  const deleted = delete window.vlclient_internal;
  const d = Object.getOwnPropertyDescriptor(window, 'vlclient_internal');
  report('native function on a read-only global object',
         window.vlclient_internal === api && typeof api.call === 'function' && !deleted && !d.writable &&
         !d.configurable, typeof window.vlclient_internal);

  document.getElementById('button').onmousedown = () => report('a press in a no-drag child reaches the page', true);
  document.getElementById('button').onclick = () => window.open('vlui://default/popup.html', 'side');
  api.on('ask', () => Notification.requestPermission().then(
      (answer) => report('a permission the client leaves alone is denied', answer === 'denied', answer),
      (e) => report('a permission the client leaves alone is denied', false, e)));
  api.on('tick', (v) => report('an event from a non-UI thread', v === 42, v));
  api.on('window', (action, arg) => window[action](arg));
  api.on('navigate', (url) => { location.href = url; });
  const picture = (src) => new Promise((ok, bad) => {
    const i = new Image();
    i.onload = () => ok(i.naturalWidth);
    i.onerror = () => bad('error');
    i.src = src;
  });
  api.on('taken', (url, name) => picture(url).then((w) => report(name, w === 1, w), (e) => report(name, false, e)));
  api.on('slow', (url) => {
    const start = Date.now();
    const name = 'a request the browser answers too late is refused';
    picture(url).then((w) => report(name, false, 'loaded ' + w), () => {
      const waited = (Date.now() - start) / 1000;
      report(name, waited >= 9.5 && waited < 30, waited + ' s');
    });
  });

  (async () => {
    for (const [file, name] of [['data.bin', '206 to a Range fetch'],
                                ['skip.bin', '206 to a Range fetch the handler answered whole']]) {
      try {
        const r = await fetch('vlui://default/' + file, {headers: {Range: 'bytes=10-'}});
        const body = await r.text();
        report(name, r.status === 206 && body === DATA.slice(10) &&
               r.headers.get('Content-Range') === 'bytes 10-35/36', r.status + ' ' + body);
      } catch (e) {
        report(name, false, e);
      }
    }
    try {
      const r = await fetch('vlui://default/skip.bin', {headers: {Range: 'bytes=36-'}});
      report('416 to a Range beyond the end', r.status === 416 && r.headers.get('Content-Range') === 'bytes */36' &&
             (await r.text()) === '', r.status + ' ' + r.headers.get('Content-Range'));
    } catch (e) {
      report('416 to a Range beyond the end', false, e);
    }
    api.call(7, 'x', (...a) => {
      const ok = a.length === 8 && a[0] === -2147483648 && a[1] === 2147483647 && a[2] === 2 && a[3] === 0.1 &&
                 a[4] === 'Grüße 日本語 🎧' && a[5] === 'a\u0000b' && a[5].length === 3 &&
                 Array.isArray(a[6]) && a[6].length === 2 && Array.isArray(a[6][0]) && a[6][0][0] === 1 &&
                 a[6][0][1] === 2.5 && a[6][1] === 'x' && a[7] === null;
      report('the answer values exact', ok, JSON.stringify(a));
      report('ready', true);
    });
  })();
</script></body></html>)HTML";

// A one-pixel GIF.
const char kGif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00"
                    "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";

Ref_Ptr<Resource_Handler> gif_handler() {
    // The picture contains zero bytes, so its length comes from sizeof, less the closing null; as
    // a plain C string it would be cut at the first zero.
    auto h = make_ref<Body_Handler>(std::string(kGif, sizeof kGif - 1));
    h->mime = "image/gif";
    return h;
}

// Takes a request over: its handler answers in place of the network.
class Taking_Handler final : public Resource_Request_Handler {
public:
    Ref_Ptr<Resource_Handler> get_resource_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request>) override {
        // The request is not looked at: Shell_Client::get_resource_request_handler() has already
        // chosen by its address.
        return gif_handler();
    }
};

// ---- the browser side ----

class Window_Host final : public Window_Delegate, public Browser_View_Delegate {
public:
    void on_window_created(Ref_Ptr<Window> w) override {
        window = w;
        // run_e2e() sets `view` before it creates the window, because it is needed here.
        w->add_child_view(view);
        w->center_window({900, 600});
        w->set_title("Velmora");
        w->show();
    }
    void on_window_destroyed(Ref_Ptr<Window>) override {
        // An empty `window` is what the last check of run_e2e() takes as "the window is gone".
        window.reset();
        view.reset();
        // Lets the run_message_loop() at the end of run_e2e() return.
        quit_message_loop();
    }
    bool is_frameless(Ref_Ptr<Window>) override { return true; }
    bool get_linux_window_properties(Ref_Ptr<Window>, Linux_Window_Properties& p) override {
        p.wayland_app_id = "velmora-client";
        p.wm_class_class = "Velmora";
        // xprop prints WM_CLASS with the name before the class, so the check expects "velmora",
        // "Velmora" in that order.
        p.wm_class_name = "velmora";
        p.wm_role_name = "main";
        return true;
    }
    Size get_minimum_size(Ref_Ptr<Browser_View>) override { return {300, 200}; }

    Ref_Ptr<Browser_View> view;
    Ref_Ptr<Window> window;
};

// Records what the layer tells the client, and answers the questions it asks. run_e2e() starts an
// action, turns the UI loop until the matching field has changed, and then checks the content.
class Shell_Client final : public Client {
public:
    std::map<std::string, std::pair<bool, std::string>> reports;   // name -> ok, detail
    std::vector<std::string> answer_kinds;
    std::vector<std::string> browsed;   // "url cancelled|allowed"
    std::vector<std::string> popups;    // "url gesture|no-gesture"
    std::vector<std::string> prompts;   // "origin kinds"
    std::vector<Ref_Ptr<Browser>> created;
    std::vector<unsigned long> windows;   // of the created browsers, when they were created
    int popups_closed = 0;
    int main_id = -1;
    std::vector<Draggable_Region> regions;
    bool regions_set = false;
    bool closed = false;
    Ref_Ptr<Window_Host> host;

    // Sends the page an event: the name goes at index 0 and the values follow from 1, so "tick"
    // with 42 travels as ["tick", 42] and reaches the function the page gave to api.on('tick').
    // The values are copied, so the message does not share them with `more`.
    void event(Ref_Ptr<Frame> frame, const std::string& name, Ref_Ptr<List_Value> more = nullptr) {
        auto m = Process_Message::create("vlclient_event");
        m->argument_list()->set_string(0, name);
        if (more) {
            for (size_t i = 0; i < more->size(); ++i) m->argument_list()->set_value(i + 1, more->get_value(i)->copy());
        }
        frame->send_process_message(Process_Id::Renderer, m);
    }

    bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame> frame, Process_Id,
                                     Ref_Ptr<Process_Message> m) override {
        // Sorts messages by name. Those not named in the first three branches are taken as window
        // calls, which do nothing without a window. The answer is true in each case, also for a
        // name that is not known here.
        auto args = m->argument_list();
        if (m->name() == "Report") {
            // A second report of the same name replaces the first.
            reports[args->get_string(0)] = {args->get_bool(1), args->get_string(2)};
            std::printf("page: %s %s %s\n", args->get_string(0).c_str(), args->get_bool(1) ? "true" : "false",
                        args->get_string(2).c_str());
        } else if (m->name() == "AnswerKinds") {
            // Emptied first, because run_e2e() compares the whole list and the kinds of an earlier
            // answer would spoil it.
            answer_kinds.clear();
            for (size_t i = 0; i < args->size(); ++i) answer_kinds.push_back(args->get_string(i));
        } else if (m->name() == "VLClient.call") {
            // The callback id came last.
            frame->send_process_message(Process_Id::Renderer, exact_answer(args->get_int(args->size() - 1)));
        } else if (host && host->window) {
            if (m->name() == "Window.Minimize") host->window->minimize();
            if (m->name() == "Window.Maximize") host->window->maximize();
            if (m->name() == "Window.SetTitle") host->window->set_title(args->get_string(0));
        }
        return true;
    }
    void on_after_created(Ref_Ptr<Browser> browser) override {
        // `created` and `windows` grow together, so the same index means the same browser in both.
        // run_e2e() counts on the main browser being at 0 and the popup at 1.
        created.push_back(browser);
        auto host = browser->host();
        // Without a host the entry is 0, which the popup check refuses as a window.
        windows.push_back(host ? host->window_handle() : 0);
    }
    bool on_before_popup(Ref_Ptr<Browser>, Ref_Ptr<Frame>, const std::string& url, const std::string&,
                         Window_Open_Disposition, bool user_gesture, const Popup_Features&, Ref_Ptr<Client>&,
                         Browser_Settings&, bool&) override {
        // WebKit does not pass on the name window.open() gave.
        popups.push_back(url + (user_gesture ? " gesture" : " no-gesture"));
        // False lets the popup go ahead; on_after_created() then hears of its browser.
        return false;
    }
    bool on_show_permission_prompt(Ref_Ptr<Browser>, uint64_t, const std::string& origin, uint32_t kinds,
                                   Ref_Ptr<Permission_Prompt_Callback>) override {
        prompts.push_back(origin + " " + std::to_string(kinds));
        return false;   // left to the engine
    }
    // Every request of the page is asked about here: the probe's "/taken" addresses are taken over, and the
    // answer about "/slow.gif" comes after the web process stopped waiting for it (the answer would load it).
    Ref_Ptr<Resource_Request_Handler> get_resource_request_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r,
                                                                   bool, bool, const std::string&, bool&) override {
        URL_Parts p;
        // Null means the client does not take the request over. The page's own vlui and vlxf
        // addresses leave here and are served by their scheme factories.
        if (!parse_url(r->url(), p) || p.host != "127.0.0.1") return nullptr;
        // rfind with position 0 is a test for a prefix: "/taken.gif" and "/taken-after.gif" both
        // match.
        if (p.path.rfind("/taken", 0) == 0) return make_ref<Taking_Handler>();
        // Longer than the page's lower bound: its script wants the refusal after at least 9.5 s
        // and before 30 s, so an answer sent earlier than that would fail the check.
        if (p.path == "/slow.gif") std::this_thread::sleep_for(std::chrono::seconds(11));
        return nullptr;
    }
    bool on_before_browse(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request> r, bool, bool) override {
        URL_Parts p;
        bool cancel = !parse_url(r->url(), p) || p.scheme != "vlui" || p.host != "default";
        // run_e2e() looks for this exact text, the address followed by " cancelled".
        browsed.push_back(r->url() + (cancel ? " cancelled" : " allowed"));
        return cancel;
    }
    void on_draggable_regions_changed(Ref_Ptr<Browser> browser, Ref_Ptr<Frame>,
                                      const std::vector<Draggable_Region>& list) override {
        auto view = Browser_View::for_browser(browser);
        auto window = view ? view->window() : nullptr;
        // Without a window there is nothing to convert to; regions_set stays as it was and the
        // check goes on waiting.
        if (!window) return;
        regions.clear();
        for (auto r : list) {
            Point p{r.bounds.x, r.bounds.y};
            // When one point cannot be converted the window gets no list at all, rather than a
            // part of it.
            if (!view->convert_point_to_window(p)) return;
            r.bounds.x = p.x;
            r.bounds.y = p.y;
            regions.push_back(r);
        }
        window->set_draggable_regions(regions);
        regions_set = true;
    }
    void on_before_close(Ref_Ptr<Browser> browser) override {
        // Closing the popup must not count as the end of the main browser, so the two are told
        // apart by the identifier run_e2e() stored.
        if (browser->identifier() == main_id) {
            closed = true;
        } else {
            ++popups_closed;
        }
    }
};

bool reported_ok(Shell_Client& client, const std::string& name) {
    // A name not reported yet counts as not ok.
    auto it = client.reports.find(name);
    return it != client.reports.end() && it->second.first;
}

void expect_report(Shell_Client& client, const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    // Waits for the report to arrive, not for it to be good, so a failed check shows at once with
    // the page's own detail and does not use up the limit.
    run_until([&] { return client.reports.count(name) != 0; }, limit);
    auto it = client.reports.find(name);
    check(name, reported_ok(client, name), it == client.reports.end() ? "not reported" : it->second.second);
}

// Presses at the point of the window, moves the pointer by (dx, dy) and lets go; the window's new place.
Point drag(unsigned long xid, Point at, int dx, int dy) {
    Point origin = screen_position(xid);
    // `at` is counted from the window's corner: with the window at 190,84 the point {400, 40} is
    // pressed at 590,124 on the screen.
    int x = origin.x + at.x, y = origin.y + at.y;
    tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    // The pauses keep the loop turning, so each pointer step can be handled before the next one
    // comes.
    pump(std::chrono::milliseconds(200));
    tool({"xdotool", "mousedown", "1"});
    pump(std::chrono::milliseconds(400));
    // Goes half way first, so the window sees more than one movement. The second step is counted
    // from the start again, so an odd distance loses nothing by the division.
    tool({"xdotool", "mousemove", std::to_string(x + dx / 2), std::to_string(y + dy / 2)});
    pump(std::chrono::milliseconds(200));
    tool({"xdotool", "mousemove", std::to_string(x + dx), std::to_string(y + dy)});
    pump(std::chrono::milliseconds(400));
    tool({"xdotool", "mouseup", "1"});
    Point now = origin;
    // Returns as soon as the place differs. A window that stays put takes the full 3 s and gives
    // back `origin`, which is the result the no-drag check wants.
    run_until([&] {
        now = screen_position(xid);
        return now.x != origin.x || now.y != origin.y;
    }, std::chrono::seconds(3));
    return now;
}

// Runs the cases in order on one window, and they lean on each other: the page must have loaded
// before events are sent to it, and closing comes last. It returns 1 when the view, the window or
// the main frame is missing. Other failed checks do not change the result; they are only counted
// by check().
int run_e2e(int probe_port) {
    auto pieces = make_ref<Test_Factory>([](Ref_Ptr<Request> r) -> Ref_Ptr<Resource_Handler> {
        URL_Parts p;
        parse_url(r->url(), p);
        if (p.path == "/index.html") {
            // The page arrives in deferred reads of 16 bytes, each finished on a file thread.
            auto h = make_ref<Body_Handler>(kPage);
            h->defer_reads = true;
            h->max_read = 16;
            h->continue_on = Thread_Id::File_User_Visible;
            return h;
        }
        auto h = make_ref<Body_Handler>(kData);
        // With "bytes=10-" of 36 bytes the page expects 206, "bytes 10-35/36" and the last 26
        // characters on both paths. "bytes=36-" starts just past the last byte, 35, and must give
        // 416.
        h->answer_ranges = p.path == "/data.bin";   // skip.bin: 200 to the Range, the engine skips
        return h;
    });
    // Registered before the view is created, because the view is given an address of this scheme
    // to load.
    register_scheme_handler_factory("vlui", "default", pieces);
    // A scheme nobody declared, its factory registered after the start: a one-pixel GIF.
    register_scheme_handler_factory("vlxf", "", make_ref<Test_Factory>([](Ref_Ptr<Request>) { return gif_handler(); }));

    auto client = make_ref<Shell_Client>();
    auto host = make_ref<Window_Host>();
    client->host = host;
    host->view = Browser_View::create(client, "vlui://default/index.html", Browser_Settings(), nullptr, host);
    check("a browser view opens", host->view != nullptr);
    if (!host->view) return 1;
    auto window = Window::create_top_level(host);
    check("a window opens", window != nullptr);
    if (!window) return 1;
    auto browser = host->view->browser();
    // Stored before the popup exists, so on_before_close() can tell the two browsers apart.
    client->main_id = browser->identifier();
    unsigned long xid = browser->host()->window_handle();

    // The window: no frame, the desktop's properties, the title.
    run_until([&] { return window->is_visible() && screen_position(xid).x != INT_MIN; }, std::chrono::seconds(20));
    std::string props = tool({"xprop", "-id", hex(xid), "_MOTIF_WM_HINTS", "WM_CLASS", "WM_WINDOW_ROLE", "_NET_WM_NAME"});
    // The first number says which fields count: 0x2 means the decorations. The third is their
    // value, and 0 asks for none.
    check("the window is frameless", props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0") != std::string::npos, props);
    check("the window carries its class and role",
          props.find("WM_CLASS(STRING) = \"velmora\", \"Velmora\"") != std::string::npos &&
              props.find("WM_WINDOW_ROLE(STRING) = \"main\"") != std::string::npos, props);

    // The page and what it found.
    expect_report(*client, "page from a custom scheme", std::chrono::seconds(60));
    // Reports stay in the map, so these lines need not follow the order in which the page sends
    // them.
    expect_report(*client, "native function on a read-only global object");
    expect_report(*client, "206 to a Range fetch");
    expect_report(*client, "206 to a Range fetch the handler answered whole");
    expect_report(*client, "416 to a Range beyond the end");
    expect_report(*client, "an undeclared scheme with a factory serves");
    expect_report(*client, "the answer values exact");
    // The kinds come in a message of their own, so the page's report on the values does not prove
    // that they are here.
    run_until([&] { return !client->answer_kinds.empty(); });
    std::string kinds;
    for (auto& k : client->answer_kinds) kinds += k + " ";
    // Script cannot tell a double 2 from an int 2, so the page's a[2] === 2 holds for both. The
    // kinds settle it: the third must be "double". The space at the end comes from the joining
    // above.
    check("the answer's kinds arrive as sent", kinds == "int int double double string string list null ", kinds);
    auto frame = browser->main_frame();
    check("the main frame is known", frame && frame->is_main() && frame->url() == "vlui://default/index.html",
          frame ? frame->url() : "none");
    if (!frame) return 1;

    // An event from a worker thread.
    post_task(Thread_Id::File_Background, [client, frame] {
        // The task holds its own references to the client and the frame, so both still exist when
        // the background thread gets to it.
        auto value = List_Value::create();
        value->set_int(0, 42);
        client->event(frame, "tick", value);
    });
    expect_report(*client, "an event from a non-UI thread");

    // Requests on http: one the client takes over is answered by its handler and never reaches the probe; one
    // the client answers after the bound is refused, and the next request is asked about on a new socket.
    const std::string probe = "http://127.0.0.1:" + std::to_string(probe_port);
    auto page_call = [&](const std::string& name, const std::vector<std::string>& args) {
        auto more = List_Value::create();
        for (size_t i = 0; i < args.size(); ++i) more->set_string(i, args[i]);
        client->event(frame, name, more);
    };
    page_call("taken", {probe + "/taken.gif", "an http request the client takes over is answered by its handler"});
    expect_report(*client, "an http request the client takes over is answered by its handler");
    page_call("slow", {probe + "/slow.gif"});
    // The client alone sleeps 11 s on this request, so the limit is wider than the usual 30 s.
    expect_report(*client, "a request the browser answers too late is refused", std::chrono::seconds(60));
    page_call("taken", {probe + "/taken-after.gif", "after a late answer the next request is asked again"});
    expect_report(*client, "after a late answer the next request is asked again");

    // Dragging: in the bar the window moves, on its no-drag button it does not (the page gets the click).
    check("draggable regions reach the window", run_until([&] { return client->regions_set; }),
          std::to_string(client->regions.size()) + " regions");
    Point before = screen_position(xid);
    // {400, 40} lies in the 80-pixel bar and to the right of the button, which covers x 20 to 180
    // and y 10 to 70. The move must be exact: from 190,84 to 310,174.
    Point after = drag(xid, {400, 40}, 120, 90);
    check("a drag in a drag region moves the window", after.x == before.x + 120 && after.y == before.y + 90,
          std::to_string(before.x) + "," + std::to_string(before.y) + " -> " + std::to_string(after.x) + "," +
              std::to_string(after.y));
    // Read again, since the first drag has moved the window.
    before = screen_position(xid);
    // {60, 40} is inside the button.
    after = drag(xid, {60, 40}, 120, 90);
    check("a drag in a no-drag child leaves the window", after.x == before.x && after.y == before.y,
          std::to_string(before.x) + "," + std::to_string(before.y) + " -> " + std::to_string(after.x) + "," +
              std::to_string(after.y));
    expect_report(*client, "a press in a no-drag child reaches the page");

    // A click on the button opens a popup: the client hears it with the gesture, lets it go ahead, and the
    // popup gets a browser of its own in a window of its own.
    Point origin = screen_position(xid);
    // The drag before let go at 180,130, off the button, so it made no click there; this is the
    // click that opens the popup.
    tool({"xdotool", "mousemove", "--sync", std::to_string(origin.x + 60), std::to_string(origin.y + 40)});
    tool({"xdotool", "click", "1"});
    // The main browser is the first entry, so a size of 2 means the popup has its browser.
    bool popped = run_until([&] { return client->created.size() == 2; });
    std::string popup_seen = client->popups.empty() ? "none" : client->popups[0];
    check("a popup reaches the client and opens",
          popped && popup_seen == "vlui://default/popup.html gesture" && !client->created[1]->is_same(*browser) &&
              client->windows[1] != 0 && client->windows[1] != xid,
          popup_seen);
    // created[1] exists only when the popup came.
    if (popped) {
        client->created[1]->host()->close_browser(true);
        check("the popup closes", run_until([&] { return client->popups_closed == 1; }, std::chrono::seconds(10)));
    }

    // A permission the client does not answer is denied.
    client->event(frame, "ask");
    expect_report(*client, "a permission the client leaves alone is denied");
    // The page reports after the question is settled, so the list is complete by now. It must hold
    // exactly one prompt; a second one would fail the check.
    check("the client is asked for the permission with its kind",
          client->prompts == std::vector<std::string>{"vlui://default " + std::to_string(Permission_Notifications)},
          client->prompts.empty() ? "not asked" : client->prompts[0]);

    // The page's window functions.
    auto window_call = [&](const std::string& action, const std::string& arg) {
        auto more = List_Value::create();
        more->set_string(0, action);
        more->set_string(1, arg);
        client->event(frame, "window", more);
    };
    // The event goes to the page, which calls its window function, and that comes back to the
    // client as "Window.Minimize", so one check covers the way there and back.
    window_call("minimize", "");
    check("minimise reaches the window", run_until([&] { return wm_state_has(xid, "_NET_WM_STATE_HIDDEN"); }));
    window->restore();
    // Waits until the window is shown again, so the maximise case does not start from a minimised
    // one.
    run_until([&] { return !wm_state_has(xid, "_NET_WM_STATE_HIDDEN"); });
    window_call("maximize", "");
    // Both atoms are needed: one alone means a window maximised in one direction only.
    check("maximise reaches the window", run_until([&] {
              return wm_state_has(xid, "_NET_WM_STATE_MAXIMIZED_VERT") && wm_state_has(xid, "_NET_WM_STATE_MAXIMIZED_HORZ");
          }));
    window_call("setTitle", "Chat");
    check("the title reaches the window", run_until([&] {
              return tool({"xprop", "-id", hex(xid), "_NET_WM_NAME"}).find("\"Chat\"") != std::string::npos;
          }));

    // A navigation away is cancelled by the policy hook: the page stays.
    std::string away = "http://127.0.0.1:" + std::to_string(probe_port) + "/forbidden";
    auto more = List_Value::create();
    more->set_string(0, away);
    client->event(frame, "navigate", more);
    bool cancelled = run_until([&] {
        for (auto& b : client->browsed) {
            if (b == away + " cancelled") return true;
        }
        return false;
    });
    // Gives a navigation that went on in spite of the cancel a second to show up in the frame's
    // address.
    pump(std::chrono::seconds(1));
    std::string seen;
    for (auto& b : client->browsed) seen += b + "; ";
    check("a navigation away is cancelled", cancelled && frame->is_valid() && frame->url() == "vlui://default/index.html",
          frame->url() + " after " + seen);

    // Closing: the browser goes, the window with it, and the loop ends.
    browser->host()->close_browser(false);
    // Returns once Window_Host::on_window_destroyed() has called quit_message_loop(), so the check
    // below sees the state after the window went.
    run_message_loop();
    check("the browser closes with its window", client->closed && !host->window);
    return 0;
}

int run_relaunch_first(const std::string& self, Ref_Ptr<Test_App> app) {
    // The second start runs in a folder of its own, so the directory that arrives cannot be
    // mistaken for this process's own.
    std::string elsewhere = std::string(g_get_home_dir()) + "/elsewhere";
    g_mkdir_with_parents(elsewhere.c_str(), 0700);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    g_subprocess_launcher_set_cwd(launcher, elsewhere.c_str());
    GError* error = nullptr;
    // "--connect=..." must arrive as a switch and the two plain words as arguments. The list of
    // strings has to end with a null pointer.
    GSubprocess* second = g_subprocess_launcher_spawn(launcher, &error, self.c_str(), "relaunch-second",
                                                      "--connect=velmora://join/x", "plain-argument", nullptr);
    g_object_unref(launcher);
    check("a second start runs", second != nullptr, error ? error->message : "");
    if (!second) return 1;
    // The hand-over and the end of the second process reach this one by different ways, so both
    // are waited for.
    std::string out = output_of(second, [&] { return !app->relaunch_switch.empty(); });
    // GLib allows the questions about the exit below only after the process has been waited for.
    g_subprocess_wait(second, nullptr, nullptr);
    check("the second start's arguments arrive",
          app->relaunch_switch == "velmora://join/x" && app->relaunch_arguments == std::vector<std::string>{"relaunch-second", "plain-argument"},
          app->relaunch_switch + " " + std::to_string(app->relaunch_arguments.size()) + " arguments");
    check("the second start's directory arrives", app->relaunch_cwd == elsewhere, app->relaunch_cwd);
    // The exit code alone proves too little: a second start that ran by itself would end with 0
    // too, but print "started itself".
    check("the second start hands over and ends with 0",
          g_subprocess_get_if_exited(second) && g_subprocess_get_exit_status(second) == 0 &&
              out.find("handed over") != std::string::npos,
          out);
    g_object_unref(second);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Main_Args args(argc, argv);
    // Comes before any other work: a result of 0 or more ends this run at once with that code, and
    // only a negative one lets the shell go on.
    if (int code = execute_process(args, nullptr); code >= 0) return code;
    std::string mode = argc > 1 ? argv[1] : "";
    com::velmora::cef::webkit::Webkit_Config config;
    config.extension_directory = VELMORA_SHELL_EXTENSION_DIR;
    config.software_rendering = true;   // the desktop of the tests has no GPU
    // The engine has to be in place, with its configuration filled in, before initialize() starts
    // the layer.
    com::velmora::cef::webkit::install_webkit_engine(config);
    auto app = make_ref<Test_App>();
    Settings settings;
    Init_Result started = initialize(args, settings, app);
    // Dealt with before the checks, because a hand-over is the expected result here and would fail
    // "the layer starts on WebKit".
    if (mode == "relaunch-second") {
        // A hand-over is no failure of the start: this start is done and ends with 0.
        std::printf("%s\n", started == Init_Result::Handed_To_Running_Instance ? "handed over" : "started itself");
        // Only a layer that started is shut down.
        if (started == Init_Result::Started) shutdown();
        return started == Init_Result::Failed ? 57005 : 0;
    }
    check("the layer starts on WebKit", started == Init_Result::Started);
    if (started != Init_Result::Started) return started == Init_Result::Failed ? 57005 : 0;
    auto version = engine_version();
    check("the version is WebKit's", version.major == 2 && version.minor >= 50 && version.patch == 0,
          std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build));

    // Stays 2 for a mode that is not known and for "e2e" without a probe port.
    int code = 2;
    if (mode == "e2e" && argc > 2) {
        code = run_e2e(std::atoi(argv[2]));
    } else if (mode == "relaunch-first") {
        char self[PATH_MAX] = {};
        // The second start runs from another folder, where a relative argv[0] would not be found,
        // so the full path is used. readlink() adds no closing null; the zeroed buffer and the
        // byte held back supply it.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        code = run_relaunch_first(n > 0 ? self : argv[0], app);
    }
    shutdown();
    // Failed checks show here and in their own lines, not in the exit code: "exit 0 failures 2" is
    // possible, so a caller has to read the output as well.
    std::printf("exit %d failures %d\n", code, velmora_test::check_failures());
    std::fflush(stdout);
    return code;
}
