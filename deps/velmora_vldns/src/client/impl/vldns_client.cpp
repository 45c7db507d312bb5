#include "velmora_vldns/src/client/impl/vldns_client.h"

#include <boost/asio/post.hpp>
#include <deque>
#include <utility>

#include "velmora_common_lib/src/strings/domain_names.h"
#include "velmora_common_lib/src/strings/to_lower.h"
#include "velmora_vldns/src/client/impl/address_checker.h"
#include "velmora_vldns/src/client/impl/dns_query_handler2.h"
#include "velmora_vldns/src/client/impl/nickname_answer.h"
#include "velmora_vldns/src/client/impl/public_suffix.h"
#include "velmora_vldns/src/client/impl/vldns_log.h"
#include "velmora_vldns/src/client/impl/vldns_queries.h"

using namespace com::velmora::vldns;
namespace strings = com::velmora::strings;

namespace {

// The time-out setting of the nickname lookup's HTTP clients, in seconds.
constexpr int kNicknameHttpTimeoutSeconds = 10;
// Addresses one SRV target may contribute.
constexpr size_t kSlotsPerTarget = 4;

void post_to(boost::asio::io_context& io, VLDNSClient::Address_Callback callback, VLDNSClient::Host_List results,
             std::string name, bool lookup_servers_found, bool lookup_server_answered, unsigned error)
{
    boost::asio::post(io, [callback = std::move(callback), results = std::move(results), name = std::move(name),
                           lookup_servers_found, lookup_server_answered, error] {
        if (callback)
            callback(results, name, lookup_servers_found, lookup_server_answered, error);
    });
}

std::string host_port(const VLDNSHostTuple& server)
{
    return server.host + ":" + std::to_string(server.port);
}

// Everything the completion of one search carries along.
struct Search_Context {
    Resolver* resolver;
    boost::asio::io_context* io;
    Ip_Families families;
    uint16_t port;  // never 0 here
    VLDNSClient::Address_Callback callback;
    Protocol_Factory factory;
};

void callback_cleanup(std::vector<VLDNSHostTuple>& results, const std::string& name, bool lookup_servers_found,
                      bool lookup_server_answered, bool srv_targets, unsigned status, const Search_Context& context);

// The shared state of the address questions for the targets of one SRV answer.
struct MiniState2 {
    size_t done = 0;
    std::vector<VLDNSHostTuple> targets;
    std::vector<VLDNSHostTuple> slots;
};

// The address answer of SRV target `index`; the last one to arrive finishes the step.
struct Target_Answer {
    std::shared_ptr<MiniState2> state;
    size_t index;
    std::string name;
    bool lookup_servers_found;
    bool lookup_server_answered;
    Search_Context context;

    void operator()(std::vector<VLDNSHostTuple>& records, const std::string&, std::error_code& ec)
    {
        const VLDNSHostTuple& target = state->targets[index];
        fail_empty_answer(records, ec);
        if (!ec) {
            log_vldns("A/AAAA DNS resolve successful, " + quoted(target.host) + " =" + format_host_list(records));
            for (size_t i = 0; i < records.size() && i < kSlotsPerTarget; ++i)
                state->slots[index * kSlotsPerTarget + i] = {records[i].host, target.port};
        } else {
            log_vldns("A/AAAA DNS resolve unsuccessful, " + quoted(target.host) + " " + ec.message());
        }
        if (++state->done < state->targets.size())
            return;
        std::vector<VLDNSHostTuple> found;
        for (auto& slot : state->slots) {
            if (!slot.host.empty())
                found.push_back(std::move(slot));
        }
        callback_cleanup(found, name, lookup_servers_found, lookup_server_answered, false,
                         found.empty() ? Query_Failed : Query_Found, context);
    }
};

// The lookup servers named by the lookup service's SRV record, asked one after the other.
void ask_lookup_servers(std::vector<VLDNSHostTuple> servers, const std::string& name, const Search_Context& context)
{
    auto data = std::make_shared<DnsQueryHandlerData>();
    auto list = std::make_shared<Lookup_Server_List>(std::make_move_iterator(servers.begin()),
                                                     std::make_move_iterator(servers.end()));
    Lookup_Server_Result on_server = [data, name, callback = context.callback](const VLDNSHostTuple& server) {
        if (data->status == Query_Not_Listed) {
            log_vldns("VLDNS found at " + host_port(server) + ", but reports 404 (can't find " + quoted(name) + ")");
        } else if (data->status == Query_Found && data->results.empty()) {
            log_vldns("VLDNS found at " + host_port(server) + " but queried unsuccessfully. Result empty.");
            data->status = Query_Failed;
        } else if (data->status == Query_Found) {
            log_vldns("VLDNS found at " + host_port(server) + " and queried successfully. Result: " +
                      format_host_list(data->results));
        } else {
            log_vldns("No VLDNS found");
        }
        if (callback)
            callback(data->results, name, true, false, data->status);
    };
    vldns_query_vldns_servers(*context.io, data.get(), name, context.families, context.port, std::move(on_server),
                              std::move(list), nullptr, context.factory);
}

void callback_cleanup(std::vector<VLDNSHostTuple>& results, const std::string& name, bool lookup_servers_found,
                      bool lookup_server_answered, bool srv_targets, unsigned status, const Search_Context& context)
{
    if (srv_targets && status == Query_Found) {
        auto state = std::make_shared<MiniState2>();
        state->targets = results;
        state->slots.resize(results.size() * kSlotsPerTarget);
        if (results.empty()) {
            std::vector<VLDNSHostTuple> none;
            callback_cleanup(none, name, lookup_servers_found, lookup_server_answered, false, Query_Failed, context);
            return;
        }
        for (size_t i = 0; i < state->targets.size(); ++i) {
            context.resolver->async_resolve_by_families(
                state->targets[i].host, context.families,
                Target_Answer{state, i, name, lookup_servers_found, lookup_server_answered, context});
        }
        return;
    }
    if (lookup_server_answered || status != Query_Found || !lookup_servers_found) {
        for (auto& result : results) {
            if (result.port == 0)
                result.port = context.port;
        }
        post_to(*context.io, context.callback, std::move(results), name, lookup_servers_found, lookup_server_answered,
                status);
        return;
    }
    // This may run on the resolver's thread: the walk and its callback belong on the I/O context.
    boost::asio::post(*context.io, [servers = std::move(results), name, context] {
        ask_lookup_servers(servers, name, context);
    });
}

}  // namespace

VLDNSClient::VLDNSClient(boost::asio::io_context& io, const Named_Server_Lookup_Info& named,
                         const Named_Server_Lookup_Info& lookup, const servernames::Http_Client_Factory& http_factory,
                         Family_Probe probe, const VLDNSClient_Settings& settings)
    : m_io(io), m_probe(std::move(probe)), m_lookup_port(settings.lookup_port)
{
    auto request = std::make_unique<servernames::Server_Name_Query_Request_Http>(
        io, named.url, lookup.url, kNicknameHttpTimeoutSeconds, http_factory);
    m_resolver = std::make_unique<Resolver>(std::make_unique<Resolver_Impl_CAres>(settings.resolver));
    m_factory = VLDNSProtocol::factory();
    m_query = std::make_unique<servernames::Server_Name_Query>(std::move(request));
}

VLDNSClient::~VLDNSClient()
{
    if (!m_stopped)
        stop();
}

void VLDNSClient::stop()
{
    m_stopped = true;
    m_resolver->impl().shutdown();
    m_query.reset();
}

void VLDNSClient::post_result(Address_Callback callback, Host_List results, std::string name,
                              bool lookup_servers_found, bool lookup_server_answered, unsigned error)
{
    post_to(m_io, std::move(callback), std::move(results), std::move(name), lookup_servers_found,
            lookup_server_answered, error);
}

void VLDNSClient::post_failure(Address_Callback callback, std::string name)
{
    post_result(std::move(callback), {}, std::move(name), false, false, Query_Failed);
}

void VLDNSClient::start_resolve_address(const std::string& address, Address_Callback callback)
{
    const Address_Checker::Parse_Result parsed = Address_Checker::parse(address);
    switch (parsed.type) {
    case Address_Checker::VLServerName: {
        log_vldns("Trying to resolve server name: " + parsed.host);
        if (!m_query) {
            post_failure(std::move(callback));
            return;
        }
        m_query->lookup_servername_async(
            parsed.host, [this, nickname = parsed.host, typed = address, callback](
                             const std::vector<std::string>& lines, servernames::Error code) {
                on_nickname_answer(lines, code, nickname, typed, callback);
            });
        return;
    }
    case Address_Checker::IPv4:
        if (std::get<0>(m_probe()))
            post_result(std::move(callback), {{parsed.host, parsed.port}}, address, false, false, Query_Found);
        else
            post_failure(std::move(callback));
        return;
    case Address_Checker::IPv6:
        if (std::get<1>(m_probe()))
            post_result(std::move(callback), {{Address_Checker::bracket_ipv6(parsed.host), parsed.port}}, address,
                        false, false, Query_Found);
        else
            post_failure(std::move(callback));
        return;
    case Address_Checker::DNS:
        start_resolve(parsed.host, parsed.port, std::move(callback));
        return;
    default:
        post_failure(std::move(callback));
        return;
    }
}

void VLDNSClient::on_nickname_answer(const std::vector<std::string>& lines, servernames::Error code,
                                     const std::string& nickname, const std::string& typed,
                                     const Address_Callback& callback)
{
    Nickname_Outcome outcome = nickname_outcome(lines, code, nickname, m_probe);
    switch (outcome.kind) {
    case Nickname_Outcome::Deliver:
        post_result(callback, std::move(outcome.addresses), typed, false, false, Query_Found);
        return;
    case Nickname_Outcome::Search:
        start_resolve(outcome.host.host, outcome.host.port, callback);
        return;
    case Nickname_Outcome::Fallback:
        start_resolve(nickname, Address_Checker::kDefaultPort, callback);
        return;
    }
}

void VLDNSClient::start_resolve(const std::string& host, uint16_t port, Address_Callback callback)
{
    if (host.empty() || host.front() == '.' || host.back() == '.') {
        post_failure(std::move(callback));
        return;
    }
    const Split_Host_Port_Result split = split_host_port(host, {true, true}, port);
    if (!split.address.host.empty()) {
        post_result(std::move(callback), {split.address}, host, false, false, Query_Found);
        return;
    }
    if (split.address.port == 1) {
        post_failure(std::move(callback));
        return;
    }
    std::error_code ec;
    const std::string lower = strings::utf8_to_lower(host.data(), host.size(), ec);
    if (ec) {
        post_failure(std::move(callback), host);
        return;
    }
    const std::string ascii = strings::domain_to_ascii(lower, ec);
    if (ec) {
        post_failure(std::move(callback), host);
        return;
    }
    if (ascii.size() >= 256) {
        post_failure(std::move(callback));
        return;
    }
    const Ip_Families families = m_probe();

    std::string suffix = public_suffix(ascii);
    if (suffix.empty()) {
        const size_t dot = ascii.rfind('.');
        suffix = dot == std::string::npos ? std::string() : ascii.substr(dot + 1);
    }
    std::vector<Query_Function> queries;
    if (suffix != ascii && excluded_names().count(ascii) == 0) {
        queries.push_back(make_srv_udp_query(ascii, *m_resolver));
        const size_t n = ascii.size();
        const size_t s = suffix.size();
        if (!suffix.empty() && s + 1 < n) {
            const size_t pos = ascii.rfind('.', n - s - 2);
            const size_t start = pos == std::string::npos ? 0 : pos + 1;
            const std::string domain = ascii.substr(start);
            queries.push_back(make_vldns_query_dns(domain, *m_resolver));
            queries.push_back(make_A_AAAA_vldns_query_dns(domain, *m_resolver, lower, families, port, m_io, m_factory,
                                                          m_lookup_port));
            if (start > 1) {
                const size_t pos2 = ascii.rfind('.', pos - 1);
                const size_t start2 = pos2 == std::string::npos ? 0 : pos2 + 1;
                queries.push_back(make_A_AAAA_vldns_query_dns(ascii.substr(start2), *m_resolver, lower, families, port,
                                                              m_io, m_factory, m_lookup_port));
            }
        }
    }
    queries.push_back(make_udp_query(ascii, *m_resolver, families));

    Search_Context context{m_resolver.get(), &m_io, families, port == 0 ? Address_Checker::kDefaultPort : port,
                           std::move(callback), m_factory};
    auto coordinator = std::make_shared<DnsQueryHandler2>(
        m_io, lower,
        [context = std::move(context)](std::vector<VLDNSHostTuple>& results, const std::string& name,
                                       bool lookup_servers_found, bool lookup_server_answered, bool srv_targets,
                                       unsigned status) {
            callback_cleanup(results, name, lookup_servers_found, lookup_server_answered, srv_targets, status,
                             context);
        });
    coordinator->start(queries);
}

void VLDNSClient::startResolve(const std::string& host, uint16_t port, bool, Single_Result_Callback callback)
{
    start_resolve(host, port,
                  [callback = std::move(callback)](const Host_List& results, const std::string& name,
                                                   bool lookup_servers_found, bool, unsigned error) {
                      if (!callback)
                          return;
                      if (results.empty())
                          callback("", 0, name, lookup_servers_found, error);
                      else
                          callback(results.front().host, results.front().port, name, lookup_servers_found, error);
                  });
}

void VLDNSClient::start_DNSOnly_resolve(const std::string& host, DNSOnly_Callback callback)
{
    auto post_answer = [io = &m_io](DNSOnly_Callback cb, Host_List records, std::string name, std::error_code ec) {
        boost::asio::post(*io, [cb = std::move(cb), records = std::move(records), name = std::move(name), ec]() mutable {
            fail_empty_answer(records, ec);
            std::vector<std::string> addresses;
            if (!ec) {
                log_vldns("A/AAAA DNS resolve successful, " + quoted(name) + " =" + format_host_list(records));
                for (auto& record : records)
                    addresses.push_back(std::move(record.host));
            } else {
                log_vldns("A/AAAA DNS resolve unsuccessful, " + quoted(name) + " " + ec.message());
            }
            if (cb)
                cb(addresses, name, ec ? Query_Failed : Query_Found);
        });
    };
    std::error_code ec;
    const std::string lower = strings::utf8_to_lower(host.data(), host.size(), ec);
    const std::string ascii = ec ? std::string() : strings::domain_to_ascii(lower, ec);
    if (ec) {
        boost::asio::post(m_io, [callback = std::move(callback), host] {
            if (callback)
                callback({}, host, Query_Failed);
        });
        return;
    }
    m_resolver->async_resolve_by_families(
        ascii, m_probe(),
        [post_answer, callback = std::move(callback)](std::vector<VLDNSHostTuple>& records, const std::string& name,
                                                      std::error_code& error) {
            post_answer(callback, std::move(records), name, error);
        });
}

void VLDNSClient::startDNSOnlyResolve(const std::string& host, Single_Result_Callback callback)
{
    start_DNSOnly_resolve(host, [callback = std::move(callback)](const std::vector<std::string>& addresses,
                                                                 const std::string& name, unsigned error) {
        if (callback)
            callback(addresses.empty() ? std::string() : addresses.front(), 0, name, false, error);
    });
}
