// The reference of the name-resolution benchmarks: a bare c-ares channel asking one loopback DNS server,
// driven on the benchmark's own thread by the resolver's own event step, with nothing around it.
#pragma once

#include <ares.h>
#include <arpa/inet.h>

#include <cstdint>
#include <map>

#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"

class Bare_Cares_Channel {
public:
    explicit Bare_Cares_Channel(uint16_t port)
    {
        ares_options options{};
        options.timeout = 2000;
        options.sock_state_cb = &Bare_Cares_Channel::on_socket;
        options.sock_state_cb_data = this;
        ares_init_options(&m_channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_SOCK_STATE_CB);
        ares_addr_port_node server{};
        server.family = AF_INET;
        server.addr.addr4.s_addr = htonl(INADDR_LOOPBACK);
        server.udp_port = server.tcp_port = port;
        ares_set_servers_ports(m_channel, &server);
    }
    ~Bare_Cares_Channel() { ares_destroy(m_channel); }
    Bare_Cares_Channel(const Bare_Cares_Channel&) = delete;
    Bare_Cares_Channel& operator=(const Bare_Cares_Channel&) = delete;

    ares_channel channel() const { return m_channel; }
    // One event step: poll the channel's sockets, then let c-ares process them or its timeouts.
    void step() { com::velmora::vldns::cares_event_step(m_channel, m_sockets); }

private:
    static void on_socket(void* data, int fd, int readable, int writable)
    {
        auto* self = static_cast<Bare_Cares_Channel*>(data);
        if (readable || writable)
            self->m_sockets[fd] = (readable ? 1 : 0) | (writable ? 2 : 0);
        else
            self->m_sockets.erase(fd);
    }

    ares_channel m_channel = nullptr;
    std::map<int, int> m_sockets;
};
