// dnsmasq (the program of Debian's dnsmasq-base) as a DNS server for tests: started on 127.0.0.1 (and ::1 when
// the machine has it) on a free port with no upstream servers, answering only the records it is given; stopped
// by pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "test_tools.h"

namespace velmora_test {

struct Dnsmasq_Options {
    // dnsmasq record options as they are written on its command line, e.g. "--host-record=a.vltest,127.0.0.5",
    // "--srv-host=_vl3._udp.a.vltest,t1.vltest,9001,10,60", "--cname=alias.vltest,a.vltest".
    std::vector<std::string> records;
    // Domains answered only from the records: other names below them get NXDOMAIN.
    std::vector<std::string> local_domains{"vltest"};
    // Listen on ::1 too when the machine can bind it.
    bool ipv6 = true;
    // Log every query received, for queries().
    bool log_queries = false;
};

class Dnsmasq_Process {
public:
    // Starts dnsmasq and waits (at most 10 s) until it answers. Throws std::runtime_error (with dnsmasq's own
    // message) when it does not start.
    explicit Dnsmasq_Process(const Dnsmasq_Options& options);
    ~Dnsmasq_Process();
    Dnsmasq_Process(const Dnsmasq_Process&) = delete;
    Dnsmasq_Process& operator=(const Dnsmasq_Process&) = delete;

    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // True when it listens on ::1 as well.
    bool ipv6() const { return m_ipv6; }
    // With log_queries: every query received so far but the start-up probe, in order, as "TYPE name" (e.g.
    // "SRV _vl3._udp.a.vltest").
    std::vector<std::string> queries() const;

private:
    bool start(const Dnsmasq_Options& options, uint16_t port, std::string& message);

    std::string log_path() const;

    Temp_Dir m_dir;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    bool m_ipv6 = false;
};

// True when a DNS server on 127.0.0.1:port answers a query (any answer) within `wait`.
bool dns_server_answers(uint16_t port, std::chrono::milliseconds wait);

}  // namespace velmora_test
