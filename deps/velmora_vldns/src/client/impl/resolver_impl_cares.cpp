#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <string>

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

void cares_event_step(ares_channeldata* channel, const std::map<int, int>& sockets,
                      std::unique_lock<std::mutex>* unlock_while_polling)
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

    if (unlock_while_polling != nullptr)
        unlock_while_polling->unlock();
    const int ready = poll(fds.data(), fds.size(), timeout_ms);
    if (unlock_while_polling != nullptr)
        unlock_while_polling->lock();

    bool processed = false;
    if (ready > 0) {
        for (const auto& entry : fds) {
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
    ares_library_init(ARES_LIB_INIT_ALL);
    m_random.seed(m_random_device());
    try {
        m_thread = std::thread([this] { run(); });
    } catch (...) {
        ares_library_cleanup();
        throw;
    }
}

Resolver_Impl_CAres::~Resolver_Impl_CAres()
{
    // An owner that forgot shutdown would otherwise leave a running thread behind (std::terminate).
    shutdown();
    ares_library_cleanup();
}

void Resolver_Impl_CAres::add_query(std::unique_ptr<Search_Info_Base> query)
{
    {
        std::unique_lock<std::mutex> lock(m_queue_mutex);
        if (!m_stop) {
            m_queue.push_back(std::move(query));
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
    for (;;) {
        std::vector<std::unique_ptr<Search_Info_Base>> batch;
        {
            std::unique_lock<std::mutex> lock(m_queue_mutex);
            m_queue_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            batch.swap(m_queue);
        }
        std::unique_lock<std::mutex> channel_lock(m_channel_mutex);
        if (m_stop) {
            // shutdown found no channel to cancel; these questions were taken just before it began.
            answer_with(batch, kDnsCancelled);
            continue;
        }
        const int status = setup_channel();
        if (status != ARES_SUCCESS) {
            // This batch fails; the next one tries again with a new channel.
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
            cares_event_step(m_channel, m_sockets, &channel_lock);
            std::vector<std::unique_ptr<Search_Info_Base>> more;
            {
                std::lock_guard<std::mutex> lock(m_queue_mutex);
                more.swap(m_queue);
            }
            start_questions(std::move(more));
        }
        ares_destroy(m_channel);
        m_channel = nullptr;
        m_sockets.clear();
        m_active = false;
    }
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
