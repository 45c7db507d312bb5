/*
 * Builds the DNS and lookup-server questions of a host-name search as functions that take a result
 * record and a done callback. The answer handlers fill in the record before they call done, so
 * done can read the outcome. For a candidate lookup host, the address answer leads on to a walk
 * that asks one server at a time until one answers. The record is used through a plain pointer,
 * and the resolver and I/O context by reference, so all three must stay alive until done has run.
 */
#include "velmora_vldns/src/client/impl/vldns_queries.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "velmora_vldns/src/client/impl/vldns_log.h"

namespace com::velmora::vldns {

namespace {

std::string host_port(const VLDNSHostTuple& server)
{
    return server.host + ":" + std::to_string(server.port);
}

// Answer of an SRV question or of the plain A/AAAA question of the server host.
struct Record_Answer {
    DnsQueryHandlerData* data;
    std::function<void()> done;
    const char* kind;  // "SRV" or "A/AAAA", as the log lines name the question
    bool lookup_servers;
    bool srv_targets;

    // The status follows ec as it stands after fail_empty_answer, so that call has to come before
    // both the log line and the status. The records are logged before they are moved into data.
    void operator()(std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec)
    {
        fail_empty_answer(records, ec);
        if (!ec)
            log_vldns(std::string(kind) + " DNS resolve successful, " + quoted(name) + " =" + format_host_list(records));
        else
            log_vldns(std::string(kind) + " DNS resolve unsuccessful, " + quoted(name) + " " + ec.message());
        data->status = ec ? Query_Failed : Query_Found;
        data->lookup_servers_found = lookup_servers;
        data->srv_targets = srv_targets;
        data->results = std::move(records);
        done();
    }
};

// Answer of the A/AAAA question of a candidate lookup host: starts the walk over its addresses.
struct Candidate_Answer {
    DnsQueryHandlerData* data;
    std::function<void()> done;
    std::string server_name;
    boost::asio::io_context* io;
    Ip_Families families;
    uint16_t port;
    Protocol_Factory factory;
    uint16_t lookup_port;

    // A failed address question ends here with done; otherwise done is handed on to the walk,
    // which calls it through on_server. Either way it runs once per question.
    void operator()(std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec)
    {
        data->srv_targets = false;
        fail_empty_answer(records, ec);
        if (ec) {
            log_vldns("A/AAAA DNS resolve unsuccessful, " + quoted(name) + " " + ec.message());
            data->lookup_servers_found = false;
            data->results = std::move(records);
            data->status = Query_Failed;
            done();
            return;
        }
        log_vldns("A/AAAA DNS resolve for possible VLDNS successful, " + quoted(name) + " =" +
                  format_host_list(records));
        // Shared because the walk's steps run one after another from separate callbacks, and each
        // removes failed servers from this same list. A record's own port is not used; the servers
        // are asked on lookup_port.
        auto servers = std::make_shared<Lookup_Server_List>();
        for (const auto& record : records)
            servers->push_back({record.host, lookup_port});
        // Copies what it needs instead of capturing this, since it runs after the walk's network
        // steps, when this handler may be gone. It reads the status the walk stored in data just
        // before the call.
        Lookup_Server_Result on_server = [data = data, name = server_name, done = done](const VLDNSHostTuple& server) {
            if (data->status == Query_Not_Listed) {
                log_vldns("VLDNS found at " + host_port(server) + ", but reports 404 (can't find " + quoted(name) + ")");
                data->lookup_server_answered = true;
            } else if (data->status == Query_Found && !data->results.empty()) {
                log_vldns("VLDNS found at " + host_port(server) + " and queried successfully. Result: " +
                          format_host_list(data->results));
                data->lookup_server_answered = true;
            } else if (data->status == Query_Found) {
                log_vldns("Queried possible VLDNS at " + host_port(server) + " but queried unsuccessfully. Result empty.");
                data->status = Query_Failed;
            } else {
                log_vldns("No VLDNS found");
            }
            done();
        };
        // The null protocol marks the first step: no question has ended yet, so there are no
        // answers to take.
        vldns_query_vldns_servers(*io, data, server_name, families, port, std::move(on_server), std::move(servers),
                                  nullptr, factory);
    }
};

// Reads the answers of the question that just ended into `data`; false when the server answered nothing.
bool take_lookup_answers(IVLDNSProtocol& protocol, DnsQueryHandlerData* data, const VLDNSHostTuple& server,
                         Ip_Families families, uint16_t port)
{
    const std::vector<std::string> answers = protocol.get_results();
    if (answers.empty())
        return false;
    // Only the first answer is compared: "404" followed by an address still means not listed, and
    // the address is dropped.
    if (answers.front() == "404") {
        data->status = Query_Not_Listed;
        data->results.push_back(server);
    } else {
        // Two lists put IPv6 results ahead of the rest while keeping the server's order within
        // each group. For example, answers parsed as A (IPv4), B (IPv6), C (IPv4) are stored as B,
        // A, C.
        std::vector<VLDNSHostTuple> ipv6;
        std::vector<VLDNSHostTuple> others;
        for (const auto& answer : answers) {
            const Split_Host_Port_Result split = split_host_port(answer, families, port);
            if (split.address.host.empty())
                continue;
            if (is_unspecified_address(split.address.host)) {
                log_vldns("Lookup server answered the unspecified address " + answer + ", ignored");
                continue;
            }
            (split.is_ipv6 ? ipv6 : others).push_back(split.address);
        }
        // A reply whose answers were all unusable is treated like "404": the server did answer, so
        // the walk ends here and the result is the lookup server's own address.
        if (ipv6.empty() && others.empty()) {
            data->status = Query_Not_Listed;
            data->results.push_back(server);
        } else {
            ipv6.insert(ipv6.end(), others.begin(), others.end());
            data->status = Query_Found;
            data->results = std::move(ipv6);
        }
    }
    data->lookup_servers_found = true;
    return true;
}

}  // namespace

const std::set<std::string>& excluded_names()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::set<std::string> names{"localhost"};
    return names;
}

Query_Function make_srv_udp_query(const std::string& name, Resolver& resolver)
{
    // The record name is built once and captured by value: "example.com" becomes
    // "_vl3._udp.example.com". The two flags mark the results as SRV targets that are not lookup
    // servers.
    return [record = "_vl3._udp." + name, &resolver](DnsQueryHandlerData* data, std::function<void()> done) {
        resolver.impl().add_query(std::make_unique<Search_Info<Record_Answer>>(
            record, Dns_Type_SRV, &resolver.impl(), Record_Answer{data, std::move(done), "SRV", false, true}));
    };
}

Query_Function make_vldns_query_dns(const std::string& domain, Resolver& resolver)
{
    // Differs from the voice-service question in its record prefix and in the first flag, which is
    // true: finding this record means that the domain has lookup servers.
    return [record = "_vldns._tcp." + domain, &resolver](DnsQueryHandlerData* data, std::function<void()> done) {
        resolver.impl().add_query(std::make_unique<Search_Info<Record_Answer>>(
            record, Dns_Type_SRV, &resolver.impl(), Record_Answer{data, std::move(done), "SRV", true, true}));
    };
}

Query_Function make_A_AAAA_vldns_query_dns(const std::string& candidate, Resolver& resolver,
                                           const std::string& server_name, Ip_Families families, uint16_t port,
                                           boost::asio::io_context& io, Protocol_Factory factory,
                                           uint16_t lookup_port)
{
    // The default capture copies the names, families, ports and factory, so the function can run
    // after the caller's arguments are gone; only the resolver and the I/O context stay
    // references.
    return [=, &resolver, &io](DnsQueryHandlerData* data, std::function<void()> done) {
        resolver.async_resolve_by_families(
            candidate, families,
            Candidate_Answer{data, std::move(done), server_name, &io, families, port, factory, lookup_port});
    };
}

Query_Function make_udp_query(const std::string& name, Resolver& resolver, Ip_Families families)
{
    return [=, &resolver](DnsQueryHandlerData* data, std::function<void()> done) {
        // Both flags are false: these records are addresses of the host itself, neither SRV
        // targets nor a sign of lookup servers.
        resolver.async_resolve_by_families(name, families,
                                           Record_Answer{data, std::move(done), "A/AAAA", false, false});
    };
}

// One step of the walk, which calls itself again when a question ends. With servers A and B: the
// first call asks A; if A gives nothing, the second call removes A and asks B; if B answers, the
// third call reports B. on_server_result runs once, and inside this very call when no server can
// be asked.
void vldns_query_vldns_servers(boost::asio::io_context& io, DnsQueryHandlerData* data, const std::string& name,
                               Ip_Families families, uint16_t port, Lookup_Server_Result on_server_result,
                               std::shared_ptr<Lookup_Server_List> servers, std::shared_ptr<IVLDNSProtocol> protocol,
                               const Protocol_Factory& factory)
{
    // The protocol belongs to the server at the front of the list, which is why a server is
    // removed only after its question has failed.
    if (protocol && !servers->empty()) {
        const VLDNSHostTuple server = servers->front();
        if (take_lookup_answers(*protocol, data, server, families, port)) {
            on_server_result(server);
            return;
        }
        log_vldns("VLDNS queried unsuccessfully " + host_port(server));
        servers->pop_front();
    }
    while (!servers->empty()) {
        const VLDNSHostTuple server = servers->front();
        boost::system::error_code ec;
        // The error_code overload does not throw; a host that is not a numeric address is logged
        // and skipped like a failed server.
        const auto address = boost::asio::ip::make_address(server.host, ec);
        if (!ec) {
            auto next = factory(io);
            // name and factory are references here, so the step keeps its own copies for the later
            // call. It also holds next, which keeps the protocol alive until its answers are read.
            auto step = [&io, data, name, families, port, on_server_result, servers, next, factory] {
                vldns_query_vldns_servers(io, data, name, families, port, on_server_result, servers, next, factory);
            };
            try {
                // The deadline is counted from now for each server, so a slow server does not use
                // up the time of the next; the whole walk can take up to the sum of these waits.
                next->query(boost::asio::ip::tcp::endpoint(address, server.port),
                            std::chrono::steady_clock::now() + kLookupServerDeadline, name, std::move(step));
                return;
            } catch (const std::invalid_argument&) {
                // The name does not fit a request: no lookup server can be asked about it.
            }
        }
        log_vldns("VLDNS queried unsuccessfully " + host_port(server));
        servers->pop_front();
    }
    // Reached with an empty list, whether nothing could be asked or no server answered. The empty
    // host with port 0 stands for no server.
    data->status = Query_Failed;
    on_server_result({"", 0});
}

}  // namespace com::velmora::vldns
