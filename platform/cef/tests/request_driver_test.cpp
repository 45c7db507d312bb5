// The fake engine's request driver against handlers: the order of calls, deferred answers from other
// threads, Range requests answered with 206 or left to a skip, cancellation, failures, and which handler
// a request reaches.
#include <thread>

#include "engine_fixture.h"

namespace {

using namespace velmora_cef_test;

// Runs loads through the fake engine and compares their results (status, body, calls made) with
// how a Body_Handler was set up. The handler's switches are plain fields without a lock, so a test
// sets them before the load starts. load() gives the finished result; engine->load() gives a
// pending one that the test can answer or cancel midway. One handler answers all requests of the
// factory that serve() registers, and its open() does not rewind it, so position and log carry
// over between loads.
const std::string kBody = "0123456789abcdefghijklmnopqrstuvwxyz";

class Driver : public Engine_Test {
protected:
    // The base goes first because the browser is opened in its engine. A failed ASSERT_TRUE here
    // makes GoogleTest skip the test body, so tests use browser and frame unchecked.
    void SetUp() override {
        Engine_Test::SetUp();
        client = make_ref<Test_Client>();
        browser = open_browser(client);
        ASSERT_TRUE(browser);
        frame = browser->main_frame();
    }
    void TearDown() override {
        close(browser);
        Engine_Test::TearDown();
    }
    // Serves every "vlui://default" request with `handler`.
    void serve(Ref_Ptr<Body_Handler> handler) {
        factory = make_ref<Test_Factory>([handler](Ref_Ptr<Request>) { return handler; });
        ASSERT_TRUE(register_scheme_handler_factory("vlui", "default", factory));
    }
    // Works on a copy, so the caller's list can still be searched for its reads. Only entries that
    // are exactly "read" go; "read continued 20" would stay.
    static std::vector<std::string> without_reads(std::vector<std::string> calls) {
        calls.erase(std::remove(calls.begin(), calls.end(), "read"), calls.end());
        return calls;
    }

    Ref_Ptr<Test_Client> client;
    Ref_Ptr<Fake_Browser> browser;
    Ref_Ptr<Frame> frame;
    Ref_Ptr<Test_Factory> factory;
};

TEST_F(Driver, ServesTheBodyInReadsAfterOpenAndHeaders) {
    auto h = make_ref<Body_Handler>(kBody);
    h->max_read = 7;
    serve(h);
    auto r = load(frame, request("vlui://default/index.html"));
    EXPECT_EQ(r.status, URL_Request_Status::Success);
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.mime_type, "text/html");
    EXPECT_EQ(r.announced_length, static_cast<int64_t>(kBody.size()));
    EXPECT_EQ(r.body, kBody);
    EXPECT_TRUE(r.scheme_handler);
    // The flag starts true and can only be cleared, so it means something only because the body
    // above shows that create() was called.
    EXPECT_TRUE(factory->seen_on_io);
    EXPECT_EQ(without_reads(r.calls), (std::vector<std::string>{"open", "headers"}));
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "read"), 7);   // six of 7 bytes or fewer, then the end
}

TEST_F(Driver, DeferredOpenAndReadsContinueFromAnotherThread) {
    auto h = make_ref<Body_Handler>(kBody);
    h->defer_open = true;
    h->defer_reads = true;
    h->max_read = 20;
    serve(h);
    auto pending = engine->load(frame, request("vlui://default/a"));
    std::atomic<bool> stop{false};
    // Polling is harmless: both calls do nothing when no callback waits. The thread uses locals by
    // reference, so it is joined before they go.
    std::thread helper([&] {   // answers whatever waits, from its own thread
        while (!stop) {
            h->finish_open();
            h->finish_read();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(wait([&] { return pending->done(); }));
    stop = true;
    helper.join();
    auto r = pending->result();
    EXPECT_EQ(r.status, URL_Request_Status::Success);
    EXPECT_EQ(r.body, kBody);
    // 36 bytes at 20 a read: 20 deferred, then 16 deferred. The last read finds the position at
    // the end, so the handler answers it at once with 0 bytes and no "continued" entry follows.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"open", "open continued", "headers", "read", "read continued 20",
                                                 "read", "read continued 16", "read"}));
}

TEST_F(Driver, RangeAnsweredWith206IsNeverSkipped) {
    auto h = make_ref<Body_Handler>(kBody);
    h->defer_reads = true;
    serve(h);
    auto pending = engine->load(frame, request("vlui://default/video.webm", "bytes=10-"));
    // The condition does the work itself: it tries finish_read() until a read is waiting. One
    // answer is enough for the 26 bytes left, as max_read keeps its large default.
    ASSERT_TRUE(wait([&] { return h->finish_read() || pending->done(); }));
    ASSERT_TRUE(wait([&] { return pending->done(); }));
    auto r = pending->result();
    EXPECT_EQ(r.http_status, 206);
    EXPECT_EQ(r.body, kBody.substr(10));
    EXPECT_EQ(r.announced_length, static_cast<int64_t>(kBody.size() - 10));
    auto log = h->log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& c) { return c.rfind("skip", 0) == 0; }), 0);
}

TEST_F(Driver, RangeAnsweredWith200IsSkippedOnce) {
    auto h = make_ref<Body_Handler>(kBody);
    h->answer_ranges = false;
    serve(h);
    auto r = load(frame, request("vlui://default/video.webm", "bytes=10-"));
    EXPECT_EQ(r.http_status, 200);
    EXPECT_EQ(r.body, kBody.substr(10));
    // The handler ignored the Range, so the engine has it skip the first 10 bytes before reading;
    // the body then starts at "a".
    EXPECT_EQ(without_reads(r.calls), (std::vector<std::string>{"open", "headers", "skip 10"}));
    // The position is still at the end from the first load, so this one has no bytes left to give;
    // only the calls are compared.
    auto plain = load(frame, request("vlui://default/video.webm"));   // no Range: nothing to skip
    EXPECT_EQ(without_reads(plain.calls), (std::vector<std::string>{"open", "headers"}));
}

TEST_F(Driver, CancelDuringADeferredReadStopsTheHandler) {
    auto h = make_ref<Body_Handler>(kBody);
    h->defer_reads = true;
    serve(h);
    auto pending = engine->load(frame, request("vlui://default/a"));
    // Cancelling before a read is parked would test another moment of the load.
    ASSERT_TRUE(wait([&] { return h->pending_read() != nullptr; }));
    // Keeps the callback alive past the cancel, since the handler resets its own reference there.
    auto stale = h->pending_read();
    pending->cancel();
    ASSERT_TRUE(wait([&] { return pending->done(); }));
    EXPECT_FALSE(h->finish_read());   // the handler let go of its callback when cancelled
    auto r = pending->result();
    EXPECT_EQ(r.status, URL_Request_Status::Canceled);
    EXPECT_EQ(r.calls.back(), "cancel");
    auto log = h->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "cancel"), 1);
    // An answer that comes after the cancel changes nothing.
    stale->continue_read(5);
    // Lets work that the late answer may have posted run before the result is compared again.
    Fake_Engine::run_pending();
    EXPECT_EQ(pending->result().calls, r.calls);
    EXPECT_EQ(pending->result().body, "");
}

TEST_F(Driver, RefusedOpenAndFailingReadsEndTheLoad) {
    auto refusing = make_ref<Body_Handler>(kBody);
    refusing->refuse_open = true;
    serve(refusing);
    EXPECT_EQ(load(frame, request("vlui://default/a")).status, URL_Request_Status::Canceled);

    auto failing = make_ref<Body_Handler>(kBody);
    failing->fail_reads = true;
    // Registers for the same scheme and domain again; the test relies on the new factory taking
    // the place of the refusing one.
    serve(failing);
    auto r = load(frame, request("vlui://default/a"));
    EXPECT_EQ(r.status, URL_Request_Status::Failed);
    EXPECT_EQ(r.error, Error_Failed);
}

TEST_F(Driver, RequestsReachTheRightHandler) {
    auto by_domain = make_ref<Body_Handler>("domain");
    auto catch_all = make_ref<Body_Handler>("catch-all");
    auto by_client = make_ref<Body_Handler>("client");
    // An exact domain wins over the empty one, which takes the remaining vlui hosts. The lambdas
    // refer to local handlers, so these must outlive the loads.
    register_scheme_handler_factory("vlui", "extension", make_ref<Test_Factory>([&](Ref_Ptr<Request>) { return by_domain; }));
    register_scheme_handler_factory("vlui", "", make_ref<Test_Factory>([&](Ref_Ptr<Request>) { return catch_all; }));
    register_scheme_handler_factory("vlic", "", make_ref<Test_Factory>([](Ref_Ptr<Request>) { return nullptr; }));
    engine->script_response("https://cdn.example/a.png", {200, "image/png", {}, {"PNG", "DATA"}, Error_None});

    EXPECT_EQ(load(frame, request("vlui://extension/x")).body, "domain");
    EXPECT_EQ(load(frame, request("vlui://default/x")).body, "catch-all");
    EXPECT_EQ(load(frame, request("vlic://anything")).error, Error_Unknown_Url_Scheme);   // the factory made none
    EXPECT_EQ(load(frame, request("vlif:/tmp/x")).error, Error_Unknown_Url_Scheme);       // no factory at all
    EXPECT_EQ(load(frame, request("https://cdn.example/a.png")).body, "PNGDATA");
    EXPECT_EQ(load(frame, request("https://other.example/")).error, Error_Connection_Refused);

    // The client's own handler comes first; its refusal blocks the request.
    struct Taker : Resource_Request_Handler {
        Ref_Ptr<Resource_Handler> h;
        Ref_Ptr<Resource_Handler> get_resource_handler(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<Request>) override {
            return h;
        }
    };
    auto taker = make_ref<Taker>();
    taker->h = by_client;
    // Three outcomes: a handler of the client's own, a block through `disable`, or nullptr, which
    // lets the request go on to the factories.
    client->on_resource = [&](Ref_Ptr<Request> r, bool& disable) -> Ref_Ptr<Resource_Request_Handler> {
        if (r->url().find("vl-frame=1") != std::string::npos) return taker;
        if (r->url().find("192.168.") != std::string::npos) disable = true;
        return nullptr;
    };
    // Without the client this URL would reach the catch-all factory, so the body "client" proves
    // who came first.
    auto taken = load(frame, request("vlui://default/a.gif?vl-frame=1"));
    EXPECT_EQ(taken.body, "client");
    EXPECT_TRUE(taken.client_handler);
    // Error_Blocked tells the refusal from a host without a scripted response, which gives
    // Error_Connection_Refused as above.
    auto blocked = load(frame, request("http://192.168.1.10/x.png"));
    EXPECT_EQ(blocked.status, URL_Request_Status::Canceled);
    EXPECT_EQ(blocked.error, Error_Blocked);
    clear_scheme_handler_factories();
    EXPECT_EQ(load(frame, request("vlui://default/x")).error, Error_Unknown_Url_Scheme);
}

TEST_F(Driver, HandlersSeeTheUrlAsThePageWroteIt) {
    auto h = make_ref<Body_Handler>("x");
    serve(h);
    // Dot segments, encoded dots, a single backslash (escaped here) and the text %00, not a NUL
    // byte: any tidying of the URL on its way to open() would change the string.
    const std::string url = "vlui://default/a/../%2e%2e/..\\b%00";
    load(frame, request(url));
    EXPECT_EQ(h->url(), url);
}

}  // namespace
