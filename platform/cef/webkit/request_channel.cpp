// The browser's side of the question the web-process module asks about each request of a page: a reader
// thread per page socket takes the questions, the browser's client decides each on the IO thread (as the
// layer calls get_resource_request_handler), and the answer goes back on the same socket. A take-over is
// kept under a random token until WebKit asks the scheme driver for its address.
#include <fcntl.h>

#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/random.h>
#include <unistd.h>

#include <thread>

#include "cef/log.h"
#include "cef/schemes.h"
#include "cef/url.h"
#include "cef/webkit/request_question.h"
#include "cef/webkit/webkit_internal.h"

namespace com::velmora::cef::webkit {
namespace {

// Take-overs the web process never asked for (its page went first) stay until their browser ends; past this
// many, one goes for each new one.
constexpr size_t kMaxTakeOvers = 4096;

// How long the reader waits for the rest of a frame whose start has come.
constexpr int kFrameRestMs = 2000;

class Channel final : public Request_Channel {
public:
    Channel(std::weak_ptr<Webkit_Engine> engine, int browser_id, int fd)
        : m_engine(std::move(engine)), m_browser_id(browser_id), m_fd(fd) {}
    ~Channel() override {
        stop();
        if (m_wake[0] >= 0) ::close(m_wake[0]);
        if (m_wake[1] >= 0) ::close(m_wake[1]);
    }

    bool begin() {
        if (::pipe2(m_wake, O_CLOEXEC) != 0) return false;
        Ref_Ptr<Channel> self(this);
        m_thread = std::thread([self] {
            pthread_setname_np(pthread_self(), "vl-req-channel");
            self->read_loop();
        });
        return true;
    }

    int browser_id() const override { return m_browser_id; }

    void stop() override {
        if (m_wake[1] >= 0) {
            char c = 0;
            [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
        }
        if (m_thread.joinable()) {
            // The reader itself may hold the last reference: it ends right after.
            if (m_thread.get_id() == std::this_thread::get_id()) {
                m_thread.detach();
            } else {
                m_thread.join();
            }
        }
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    void read_loop() {
        for (;;) {
            pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            int ready = ::poll(p, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (p[1].revents & POLLIN)) return;
            auto body = read_frame(m_fd, kFrameRestMs);
            if (!body) return;   // the page went (or the web process said something unreadable)
            auto question = decode_question(*body);
            if (!question) {
                write_log(Log_Severity::Warning, "Closed the request socket of a web process that asked in another shape");
                shut();
                return;
            }
            Ref_Ptr<Channel> self(this);
            Request_Question q = std::move(*question);
            if (!post_task(Thread_Id::IO, [self, q] { self->answer(q); })) {
                self->reply({q.serial, Request_Verdict::Cancel, {}});
            }
        }
    }

    // IO thread: the client decides.
    void answer(const Request_Question& q) {
        Request_Answer a{q.serial, Request_Verdict::Cancel, {}};
        auto engine = m_engine.lock();
        auto browser = engine ? engine->browser(m_browser_id) : nullptr;
        auto client = browser ? browser->client() : nullptr;
        if (client) {
            auto request = Request::create();
            request->set_url(q.url);
            request->set_method(q.method);
            request->set_referrer(q.referrer, Referrer_Policy::Default);
            Resource_Type type = q.type;
            // The document the main frame was just let navigate to is the main frame's, whatever its Accept
            // header made of it (file: and data: loads carry none, which reads as a script's request).
            if ((type == Resource_Type::Sub_Frame || type == Resource_Type::XHR) && browser->is_main_navigation(q.url)) {
                type = Resource_Type::Main_Frame;
            }
            request->set_resource_type(type);
            bool navigation = type == Resource_Type::Main_Frame || type == Resource_Type::Sub_Frame;
            bool disable_default = false;
            auto handler = client->get_resource_request_handler(browser, browser->main_frame(), request, navigation,
                                                                false, origin_of(q.referrer), disable_default);
            if (handler) {
                a.take_over_url = engine->add_take_over({m_browser_id, handler, request});
                a.verdict = a.take_over_url.empty() ? Request_Verdict::Cancel : Request_Verdict::Take_Over;
            } else {
                a.verdict = disable_default ? Request_Verdict::Cancel : Request_Verdict::Load;
            }
        }
        reply(a);
    }

    void reply(const Request_Answer& a) {
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (m_fd >= 0 && !write_all(m_fd, encode_answer(a))) ::shutdown(m_fd, SHUT_RDWR);
    }

    void shut() {
        std::lock_guard<std::mutex> lock(m_write_mutex);
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }

    std::weak_ptr<Webkit_Engine> m_engine;
    const int m_browser_id;
    std::mutex m_write_mutex;
    int m_fd;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
};

std::string random_token() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return got == sizeof bytes ? out : std::string();
}

}  // namespace

Ref_Ptr<Request_Channel> Request_Channel::start(std::weak_ptr<Webkit_Engine> engine, int browser_id, int fd) {
    auto channel = make_ref<Channel>(std::move(engine), browser_id, fd);
    if (!channel->begin()) return nullptr;
    return channel;
}

// A document request carries no fragment.
static std::string without_fragment(const std::string& url) { return url.substr(0, url.find('#')); }

void Webkit_Browser::set_main_navigation(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_main_navigation = without_fragment(url);
}

bool Webkit_Browser::is_main_navigation(const std::string& url) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return !url.empty() && without_fragment(url) == m_main_navigation;
}

void Webkit_Engine::add_request_channel(Ref_Ptr<Webkit_Browser> browser, int fd) {
    if (!running() || browser->is_closed()) {
        ::close(fd);
        return;
    }
    auto channel = Request_Channel::start(weak_from_this(), browser->identifier(), fd);
    if (!channel) {
        ::close(fd);
        write_log(Log_Severity::Error, "No reader for a page's request socket: its requests are refused");
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels.push_back(std::move(channel));
}

// The key of a take-over served at the request's own address (tokens are hex digits only).
static std::string in_place_key(int browser_id, const std::string& url) {
    return "in place " + std::to_string(browser_id) + " " + url;
}

std::string Webkit_Engine::add_take_over(Take_Over take_over) {
    // A request of a scheme served here keeps its address (and so its origin and cross-origin rules).
    URL_Parts parts;
    const std::string url = take_over.request ? take_over.request->url() : std::string();
    bool in_place = parse_url(url, parts) && parts.scheme != "http" && parts.scheme != "https" &&
                    find_scheme_handler_factory(parts.scheme, parts.host);
    std::string key = in_place ? in_place_key(take_over.browser_id, url) : random_token();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key.empty() || !m_running) return {};
    if (m_take_overs.size() >= kMaxTakeOvers) m_take_overs.erase(m_take_overs.begin());
    m_take_overs.emplace(key, std::move(take_over));
    return in_place ? url : std::string(kTakeOverScheme) + "://" + key + "/";
}

std::optional<Take_Over> Webkit_Engine::claim_take_over(const std::string& url, int browser_id) {
    const std::string prefix = std::string(kTakeOverScheme) + "://";
    std::string token;
    if (url.compare(0, prefix.size(), prefix) == 0) {
        token = url.substr(prefix.size());
        token = token.substr(0, token.find('/'));
    } else {
        token = in_place_key(browser_id, url);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_take_overs.find(token);
    if (it == m_take_overs.end() || it->second.browser_id != browser_id) return std::nullopt;
    Take_Over out = std::move(it->second);
    m_take_overs.erase(it);
    return out;
}

}  // namespace com::velmora::cef::webkit
