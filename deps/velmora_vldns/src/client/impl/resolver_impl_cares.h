// The DNS resolver: one thread that drives c-ares, answering A, AAAA and SRV questions (search steps) in
// batches; questions queued while a batch runs join it. Every batch runs on the system's current resolver
// configuration: the channel is kept from one batch to the next only while that configuration is unchanged
// (making a channel reads files and costs more than a loopback answer).
#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "velmora_vldns/src/client/impl/resolver.h"

struct ares_channeldata;

namespace com::velmora::vldns {

struct Dns_Server {
    boost::asio::ip::address address;
    uint16_t udp_port = 53;
    uint16_t tcp_port = 53;

    bool operator==(const Dns_Server&) const = default;
};

// What a channel reads of the system's resolver configuration when it is made, as far as it can change: the
// identity of the configuration file (device, inode, size, change times) and the environment's overrides.
struct Resolver_Config_Stamp {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    std::optional<std::string> local_domain;
    std::optional<std::string> res_options;

    bool operator==(const Resolver_Config_Stamp&) const = default;
};

// The stamp of `path` (the system's resolver configuration file by default) and the environment now.
Resolver_Config_Stamp resolver_config_stamp(const char* path = "/etc/resolv.conf");

// The public resolvers that follow the system's own servers (primary, then secondary).
std::vector<Dns_Server> default_fallback_ipv4();
std::vector<Dns_Server> default_fallback_ipv6();

struct Resolver_Settings {
    // The servers to ask; unset: those of the system configuration, read afresh for every batch.
    std::optional<std::vector<Dns_Server>> servers;
    // Appended behind the servers by merge_fallback_servers.
    std::vector<Dns_Server> fallback_ipv4 = default_fallback_ipv4();
    std::vector<Dns_Server> fallback_ipv6 = default_fallback_ipv6();
    // Time-out of one try of a question.
    std::chrono::milliseconds query_timeout{2000};
    // Tries per server; 0 keeps c-ares's own count.
    int tries = 0;
};

// The server list of a channel: the configured servers, then the fallbacks that are not configured already.
// IPv4 fallbacks follow when no IPv6 server is configured or when both families are; IPv6 fallbacks follow
// when an IPv6 server is configured. Without configured servers: the IPv4 fallbacks alone.
std::vector<Dns_Server> merge_fallback_servers(const std::vector<Dns_Server>& configured,
                                               std::vector<Dns_Server> fallback_ipv4,
                                               std::vector<Dns_Server> fallback_ipv6);

// One event step of a c-ares channel whose sockets are tracked in `sockets` (descriptor -> bit 0 reading, bit 1
// writing): poll them for at most c-ares's next timeout capped at 10 ms, then let c-ares process the ready
// descriptors, or its timeouts when none is ready. `unlock_while_polling`, when given, is released around poll.
// `wake_fd`, when given, is an eventfd polled beside the sockets: a write to it ends the poll early; true when
// it was read empty here.
bool cares_event_step(ares_channeldata* channel, const std::map<int, int>& sockets,
                      std::unique_lock<std::mutex>* unlock_while_polling = nullptr, int wake_fd = -1);

class Resolver_Impl_CAres final : public IResolver_Impl {
public:
    // Initialises c-ares and starts the resolver thread (std::system_error when it cannot start).
    explicit Resolver_Impl_CAres(Resolver_Settings settings = {});
    // The owner calls shutdown first.
    ~Resolver_Impl_CAres() override;

    // Queues the question and wakes the thread; while a batch runs, its poll is cut short, so the question is
    // sent at once. After shutdown has begun the question is answered at once, on the calling thread, with an
    // empty list and code 24.
    void add_query(std::unique_ptr<Search_Info_Base> query) override;
    // Answers queued questions with code 24 in queue order, cancels running ones (their completion carries
    // c-ares's code 24) and joins the thread. Not from inside on_result; a second call does nothing.
    void shutdown() override;

private:
    struct Question;

    void run();
    void run_batches();
    // Keeps the channel when the system configuration it was made from is unchanged, otherwise makes a new
    // one; a c-ares status on failure (then there is no channel).
    int prepare_channel();
    // Creates the channel and gives it its server list; a c-ares status on failure.
    int setup_channel();
    void destroy_channel();
    void start_questions(std::vector<std::unique_ptr<Search_Info_Base>> batch);
    void start_question(std::unique_ptr<Search_Info_Base> query);
    static void on_socket_state(void* data, int fd, int readable, int writable);
    static void on_answer(void* arg, int status, int timeouts, unsigned char* answer, int length);
    static void answer_with(std::vector<std::unique_ptr<Search_Info_Base>>& questions, int code);
    // Under the queue mutex: ends the running batch's poll; one write until the thread has read it.
    void wake_batch();
    void end_batch();

    const Resolver_Settings m_settings;
    ares_channeldata* m_channel = nullptr;
    Resolver_Config_Stamp m_channel_stamp;  // the configuration m_channel was made from
    size_t m_in_channel = 0;                 // questions handed to c-ares and not yet answered
    std::mutex m_channel_mutex;
    std::mutex m_queue_mutex;
    std::thread m_thread;
    std::condition_variable m_queue_cv;
    std::vector<std::unique_ptr<Search_Info_Base>> m_queue;
    int m_wake_fd = -1;           // eventfd polled beside the channel's sockets
    bool m_batch_running = false;  // under the queue mutex: the thread polls instead of waiting on m_queue_cv
    bool m_wake_sent = false;      // under the queue mutex: m_wake_fd written and not read yet
    std::map<int, int> m_sockets;  // descriptor -> bit 0 reading, bit 1 writing
    std::random_device m_random_device{"/dev/urandom"};
    std::mt19937 m_random;
    std::atomic<bool> m_stop{false};
    bool m_active = false;  // a batch is running on the channel
    bool m_joined = false;
};

}  // namespace com::velmora::vldns
