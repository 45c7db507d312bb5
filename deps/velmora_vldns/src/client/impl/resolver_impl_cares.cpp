#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"

#include <pthread.h>

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_vldns/src/client/impl/dns_answer.h"
#include "velmora_vldns/src/client/impl/dns_error.h"

namespace com::velmora::vldns {

namespace {

constexpr int kPollCapMs = 10;

Dns_Server server_of(const char* text)
{
    return {boost::asio::ip::make_address(text), 53, 53};
}

bool contains_address(const std::vector<Dns_Server>& list, const Dns_Server& server)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const Dns_Server& s) { return s.address == server.address; });
}

std::vector<Dns_Server> from_ares_list(const ares_addr_port_node* list)
{
    std::vector<Dns_Server> out;
    for (const ares_addr_port_node* node = list; node != nullptr; node = node->next) {
        Dns_Server server;
        if (node->family == AF_INET) {
            boost::asio::ip::address_v4::bytes_type bytes;
            std::memcpy(bytes.data(), &node->addr.addr4, bytes.size());
            server.address = boost::asio::ip::address_v4(bytes);
        } else if (node->family == AF_INET6) {
            boost::asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &node->addr.addr6, bytes.size());
            server.address = boost::asio::ip::address_v6(bytes);
        } else {
            continue;
        }
        server.udp_port = static_cast<uint16_t>(node->udp_port != 0 ? node->udp_port : 53);
        server.tcp_port = static_cast<uint16_t>(node->tcp_port != 0 ? node->tcp_port : 53);
        out.push_back(server);
    }
    return out;
}

// The servers as the linked nodes c-ares takes; `nodes` owns them.
ares_addr_port_node* to_ares_list(const std::vector<Dns_Server>& servers, std::vector<ares_addr_port_node>& nodes)
{
    nodes.assign(servers.size(), ares_addr_port_node{});
    for (size_t i = 0; i < servers.size(); ++i) {
        auto& node = nodes[i];
        const auto& address = servers[i].address;
        if (address.is_v4()) {
            node.family = AF_INET;
            const auto bytes = address.to_v4().to_bytes();
            std::memcpy(&node.addr.addr4, bytes.data(), bytes.size());
        } else {
            node.family = AF_INET6;
            const auto bytes = address.to_v6().to_bytes();
            std::memcpy(&node.addr.addr6, bytes.data(), bytes.size());
        }
        node.udp_port = servers[i].udp_port;
        node.tcp_port = servers[i].tcp_port;
        node.next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
    }
    return nodes.empty() ? nullptr : nodes.data();
}

std::optional<std::string> environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

int64_t nanoseconds(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void log_channel_failure(const char* step, int status)
{
    logging::logMessage(std::string("DNS resolver: ") + step + " failed: " + ares_strerror(status),
                        logging::LogLevel_ERROR, "VLDNS", 0);
}

}  // namespace

// A question while c-ares owns it: the answer goes back to this resolver's random generator.
struct Resolver_Impl_CAres::Question {
    Resolver_Impl_CAres* resolver;
    std::unique_ptr<Search_Info_Base> query;
};

bool cares_event_step(ares_channeldata* channel, const std::map<int, int>& sockets,
                      std::unique_lock<std::mutex>* unlock_while_polling, int wake_fd)
{
    timeval cap{0, kPollCapMs * 1000};
    timeval next{};
    const timeval* wait = ares_timeout(channel, &cap, &next);
    const int timeout_ms = static_cast<int>(std::clamp<long>(wait->tv_sec * 1000 + wait->tv_usec / 1000, 0,
                                                             kPollCapMs));
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const auto& [fd, interest] : sockets)
        fds.push_back({fd, static_cast<short>((interest & 1 ? POLLIN : 0) | (interest & 2 ? POLLOUT : 0)), 0});
    const size_t socket_count = fds.size();
    if (wake_fd >= 0)
        fds.push_back({wake_fd, POLLIN, 0});

    if (unlock_while_polling != nullptr)
        unlock_while_polling->unlock();
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (unlock_while_polling != nullptr)
        unlock_while_polling->lock();

    bool processed = false;
    const bool woken = ready > 0 && wake_fd >= 0 && (fds.back().revents & POLLIN);
    if (woken) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
    }
    if (ready > 0) {
        for (size_t i = 0; i < socket_count; ++i) {
            const pollfd& entry = fds[i];
            // An error or hang-up is handed over as readable, so c-ares notices it instead of being polled again.
            const bool readable = entry.revents & (POLLIN | POLLERR | POLLHUP);
            const bool writable = entry.revents & POLLOUT;
            if (!readable && !writable)
                continue;
            ares_process_fd(channel, readable ? entry.fd : ARES_SOCKET_BAD, writable ? entry.fd : ARES_SOCKET_BAD);
            processed = true;
        }
    }
    if (!processed)
        ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    return woken;
}

Resolver_Config_Stamp resolver_config_stamp(const char* path)
{
    Resolver_Config_Stamp stamp;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        stamp.exists = true;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
        stamp.size = st.st_size;
        stamp.modified_ns = nanoseconds(st.st_mtim);
        stamp.changed_ns = nanoseconds(st.st_ctim);
    }
    stamp.local_domain = environment("LOCALDOMAIN");
    stamp.res_options = environment("RES_OPTIONS");
    return stamp;
}

std::vector<Dns_Server> default_fallback_ipv4()
{
    return {server_of("8.8.8.8"), server_of("8.8.4.4")};
}

std::vector<Dns_Server> default_fallback_ipv6()
{
    return {server_of("2001:4860:4860::8888"), server_of("2001:4860:4860::8844")};
}

std::vector<Dns_Server> merge_fallback_servers(const std::vector<Dns_Server>& configured,
                                               std::vector<Dns_Server> fallback_ipv4,
                                               std::vector<Dns_Server> fallback_ipv6)
{
    bool has_ipv4 = false;
    bool has_ipv6 = false;
    for (const auto& server : configured) {
        (server.address.is_v4() ? has_ipv4 : has_ipv6) = true;
    }
    auto drop_configured = [&](std::vector<Dns_Server>& list) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Dns_Server& s) { return contains_address(configured, s); }),
                   list.end());
    };
    drop_configured(fallback_ipv4);
    drop_configured(fallback_ipv6);

    std::vector<Dns_Server> merged = configured;
    if (!has_ipv6 || has_ipv4)
        merged.insert(merged.end(), fallback_ipv4.begin(), fallback_ipv4.end());
    if (has_ipv6)
        merged.insert(merged.end(), fallback_ipv6.begin(), fallback_ipv6.end());
    return merged;
}

Resolver_Impl_CAres::Resolver_Impl_CAres(Resolver_Settings settings) : m_settings(std::move(settings))
{
    m_wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake_fd < 0)
        throw std::system_error(errno, std::generic_category(), "DNS resolver: eventfd");
    ares_library_init(ARES_LIB_INIT_ALL);
    m_random.seed(m_random_device());
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "vl-dns");
            run();
        });
    } catch (...) {
        ares_library_cleanup();
        ::close(m_wake_fd);
        throw;
    }
}

Resolver_Impl_CAres::~Resolver_Impl_CAres()
{
    // An owner that forgot shutdown would otherwise leave a running thread behind (std::terminate).
    shutdown();
    ares_library_cleanup();
    ::close(m_wake_fd);
}

void Resolver_Impl_CAres::add_query(std::unique_ptr<Search_Info_Base> query)
{
    {
        std::unique_lock<std::mutex> lock(m_queue_mutex);
        if (!m_stop) {
            m_queue.push_back(std::move(query));
            wake_batch();
            // Woken after the unlock, the thread does not run straight into the held mutex.
            lock.unlock();
            m_queue_cv.notify_one();
            return;
        }
    }
    std::vector<std::unique_ptr<Search_Info_Base>> late;
    late.push_back(std::move(query));
    answer_with(late, kDnsCancelled);
}

void Resolver_Impl_CAres::shutdown()
{
    std::vector<std::unique_ptr<Search_Info_Base>> queued;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        if (m_joined)
            return;
        m_joined = true;
        m_stop = true;
        queued.swap(m_queue);
        wake_batch();
        m_queue_cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(m_channel_mutex);
        if (m_active)
            ares_cancel(m_channel);
    }
    answer_with(queued, kDnsCancelled);
    if (m_thread.joinable())
        m_thread.join();
}

void Resolver_Impl_CAres::wake_batch()
{
    // A handler on the resolver thread asking the next question needs no wake: the thread takes the queue
    // right after the step that ran the handler.
    if (!m_batch_running || m_wake_sent || std::this_thread::get_id() == m_thread.get_id())
        return;
    m_wake_sent = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake_fd, &one, sizeof one);
}

void Resolver_Impl_CAres::end_batch()
{
    bool unread;
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        unread = m_wake_sent;
        m_batch_running = false;
        m_wake_sent = false;
    }
    // Nobody writes now; a wake that came after the last poll must not cut the next batch's first one short.
    if (unread) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake_fd, &count, sizeof count);
    }
}

void Resolver_Impl_CAres::answer_with(std::vector<std::unique_ptr<Search_Info_Base>>& questions, int code)
{
    for (auto& question : questions) {
        std::vector<VLDNSHostTuple> none;
        std::error_code ec = make_dns_error(code);
        question->on_result(none, question->name(), ec);
        question.reset();
    }
    questions.clear();
}

void Resolver_Impl_CAres::run()
{
    run_batches();
    std::lock_guard<std::mutex> lock(m_channel_mutex);
    destroy_channel();
}

void Resolver_Impl_CAres::run_batches()
{
    for (;;) {
        std::vector<std::unique_ptr<Search_Info_Base>> batch;
        {
            std::unique_lock<std::mutex> lock(m_queue_mutex);
            m_queue_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            batch.swap(m_queue);
            m_batch_running = true;
        }
        std::unique_lock<std::mutex> channel_lock(m_channel_mutex);
        if (m_stop) {
            // shutdown found no channel to cancel; these questions were taken just before it began.
            end_batch();
            answer_with(batch, kDnsCancelled);
            continue;
        }
        const int status = prepare_channel();
        if (status != ARES_SUCCESS) {
            // This batch fails; the next one tries again with a new channel.
            end_batch();
            answer_with(batch, status);
            continue;
        }
        m_active = true;
        start_questions(std::move(batch));
        while (!m_sockets.empty()) {
            if (m_stop) {
                // Whatever still runs is cancelled (code 24); the channel's sockets go with the channel.
                ares_cancel(m_channel);
                break;
            }
            const bool woken = cares_event_step(m_channel, m_sockets, &channel_lock, m_wake_fd);
            std::vector<std::unique_ptr<Search_Info_Base>> more;
            {
                std::lock_guard<std::mutex> lock(m_queue_mutex);
                more.swap(m_queue);
                // Writers skip the write while one is unread, so a question queued since the read is in `more`.
                if (woken)
                    m_wake_sent = false;
            }
            start_questions(std::move(more));
        }
        end_batch();
        // c-ares closes its sockets once no question uses them, so an idle channel holds none. One that still
        // holds a question (or a socket, after a stop) goes now: destroying it answers what it holds.
        if (m_in_channel != 0 || !m_sockets.empty() || m_stop)
            destroy_channel();
        m_active = false;
    }
}

int Resolver_Impl_CAres::prepare_channel()
{
    // Taken before the channel is made: a change while it reads the files shows at the next batch.
    Resolver_Config_Stamp stamp = resolver_config_stamp();
    if (m_channel != nullptr && stamp == m_channel_stamp)
        return ARES_SUCCESS;
    destroy_channel();
    const int status = setup_channel();
    if (status == ARES_SUCCESS)
        m_channel_stamp = std::move(stamp);
    return status;
}

void Resolver_Impl_CAres::destroy_channel()
{
    if (m_channel != nullptr)
        ares_destroy(m_channel);
    m_channel = nullptr;
    m_sockets.clear();
}

int Resolver_Impl_CAres::setup_channel()
{
    ares_options options{};
    options.timeout = static_cast<int>(m_settings.query_timeout.count());
    options.sock_state_cb = &Resolver_Impl_CAres::on_socket_state;
    options.sock_state_cb_data = this;
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_SOCK_STATE_CB;
    if (m_settings.tries > 0) {
        options.tries = m_settings.tries;
        mask |= ARES_OPT_TRIES;
    }
    int status = ares_init_options(&m_channel, &options, mask);
    if (status != ARES_SUCCESS) {
        m_channel = nullptr;
        log_channel_failure("creating the channel", status);
        return status;
    }
    std::vector<Dns_Server> configured;
    if (m_settings.servers) {
        configured = *m_settings.servers;
    } else {
        ares_addr_port_node* list = nullptr;
        status = ares_get_servers_ports(m_channel, &list);
        if (status == ARES_SUCCESS)
            configured = from_ares_list(list);
        ares_free_data(list);
        if (status != ARES_SUCCESS) {
            log_channel_failure("reading the server list", status);
            ares_destroy(m_channel);
            m_channel = nullptr;
            return status;
        }
    }
    const auto servers = merge_fallback_servers(configured, m_settings.fallback_ipv4, m_settings.fallback_ipv6);
    std::vector<ares_addr_port_node> nodes;
    status = ares_set_servers_ports(m_channel, to_ares_list(servers, nodes));
    if (status != ARES_SUCCESS) {
        log_channel_failure("setting the server list", status);
        ares_destroy(m_channel);
        m_channel = nullptr;
    }
    return status;
}

void Resolver_Impl_CAres::start_questions(std::vector<std::unique_ptr<Search_Info_Base>> batch)
{
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        start_question(std::move(*it));
}

void Resolver_Impl_CAres::start_question(std::unique_ptr<Search_Info_Base> query)
{
    if (query->name() == "localhost" && (query->type() == Dns_Type_A || query->type() == Dns_Type_AAAA)) {
        std::vector<VLDNSHostTuple> records{{query->type() == Dns_Type_A ? "127.0.0.1" : "::1", 0}};
        std::error_code ec;
        query->on_result(records, query->name(), ec);
        return;
    }
    auto* question = new Question{this, std::move(query)};
    const Search_Info_Base& q = *question->query;
    ++m_in_channel;
    // c-ares owns the question until on_answer runs (possibly right here, for a name it refuses).
    ares_query(m_channel, q.name().c_str(), 1 /* IN */, q.type(), &Resolver_Impl_CAres::on_answer, question);
}

void Resolver_Impl_CAres::on_socket_state(void* data, int fd, int readable, int writable)
{
    auto* self = static_cast<Resolver_Impl_CAres*>(data);
    const int interest = (readable ? 1 : 0) | (writable ? 2 : 0);
    if (interest != 0)
        self->m_sockets[fd] = interest;
    else
        self->m_sockets.erase(fd);
}

void Resolver_Impl_CAres::on_answer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length)
{
    std::unique_ptr<Question> question(static_cast<Question*>(arg));
    --question->resolver->m_in_channel;
    Search_Info_Base& query = *question->query;
    std::vector<VLDNSHostTuple> records;
    std::error_code ec;
    if (status != ARES_SUCCESS) {
        ec = make_dns_error(status);
    } else if (query.type() == Dns_Type_SRV) {
        ec = reduce_srv_answer(answer, length, question->resolver->m_random, records);
    } else if (query.type() == Dns_Type_A || query.type() == Dns_Type_AAAA) {
        ec = reduce_address_answer(query.type(), answer, length, question->resolver->m_random, records);
    } else {
        VL_ASSERT(false, "");
    }
    query.on_result(records, query.name(), ec);
}

}  // namespace com::velmora::vldns
