// The resolver client: the one entry into server-name resolution. It turns what a user typed (a numeric
// address, a host name with or without a port, a link or a server nickname) into voice-server addresses, and
// plain host names into their addresses. Every lookup ends in exactly one callback, posted to the I/O context
// given at construction; failures are error 2 with an empty list, never exceptions.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/address_utils.h"
#include "velmora_vldns/src/client/impl/http_client_seam.h"
#include "velmora_vldns/src/client/impl/resolver.h"
#include "velmora_vldns/src/client/impl/resolver_impl_cares.h"
#include "velmora_vldns/src/client/impl/server_name_query.h"
#include "velmora_vldns/src/client/impl/vldns_protocol.h"

namespace com::velmora::vldns {

// The configured base URL of one of the nickname lookup's web services; empty selects the built-in one.
struct Named_Server_Lookup_Info {
    std::string url;
};

// Where the client's DNS questions and lookup-protocol connections go.
struct VLDNSClient_Settings {
    Resolver_Settings resolver;
    uint16_t lookup_port = kLookupProtocolPort;
};

using Family_Probe = std::function<Ip_Families()>;

// The machine's usable families, measured afresh on every call.
inline Ip_Families probe_usable_ip_families()
{
    return usable_ip_families();
}

}  // namespace com::velmora::vldns

class VLDNSClient {
public:
    using Host_List = std::vector<com::velmora::vldns::VLDNSHostTuple>;
    // (results, name, lookup_servers_found, lookup_server_answered, error): error 0 found, 1 a lookup server has
    // no entry for the name (results then hold that lookup server's address), 2 failed (results empty).
    using Address_Callback = std::function<void(const Host_List& results, const std::string& name,
                                                bool lookup_servers_found, bool lookup_server_answered,
                                                unsigned error)>;
    // (host, port, name, flag, error): the first result only.
    using Single_Result_Callback =
        std::function<void(const std::string& host, int port, const std::string& name, bool flag, unsigned error)>;
    // (addresses, name, error): numeric addresses, IPv6 first; error 0 found, 2 failed.
    using DNSOnly_Callback =
        std::function<void(const std::vector<std::string>& addresses, const std::string& name, unsigned error)>;

    // Makes the two nickname-service clients through `http_factory` (time-out 10 s), the resolver thread, and
    // keeps `probe`, which every lookup asks afresh. Starts no network activity. Throws what a step throws,
    // having released what was built.
    VLDNSClient(boost::asio::io_context& io, const com::velmora::vldns::Named_Server_Lookup_Info& named,
                const com::velmora::vldns::Named_Server_Lookup_Info& lookup,
                const com::velmora::vldns::servernames::Http_Client_Factory& http_factory,
                com::velmora::vldns::Family_Probe probe = com::velmora::vldns::probe_usable_ip_families,
                const com::velmora::vldns::VLDNSClient_Settings& settings = {});
    // Stops the client when stop has not run.
    ~VLDNSClient();
    VLDNSClient(const VLDNSClient&) = delete;
    VLDNSClient& operator=(const VLDNSClient&) = delete;

    // Shuts the resolver down (queued and running DNS questions end as failed), then waits for running nickname
    // requests and releases them. Every lookup under way still gets its callback, posted to the I/O context,
    // which must keep running until its queued work is done. Lookups started afterwards fail with error 2.
    void stop();

    // The normal lookup of a typed address: numeric addresses at once (IPv6 in brackets), nicknames over HTTPS,
    // host names through start_resolve, anything else error 2.
    void start_resolve_address(const std::string& address, Address_Callback callback);

    // The host-name search: voice-service SRV, lookup-service SRV, lookup servers at the registrable domain and
    // the domain one label longer, and plain A/AAAA, all at once; the first in that order to find something
    // wins. `port` is the port of results that carry none; 0 means 9987.
    void start_resolve(const std::string& host, uint16_t port, Address_Callback callback);

    // start_resolve reported through its first result; `flag` has no effect.
    void startResolve(const std::string& host, uint16_t port, bool flag, Single_Result_Callback callback);

    // The A/AAAA records of `host` (by the usable families) as address texts; no SRV, lookup servers or ports.
    void start_DNSOnly_resolve(const std::string& host, DNSOnly_Callback callback);

    // start_DNSOnly_resolve reported as (first address or "", 0, name, false, error).
    void startDNSOnlyResolve(const std::string& host, Single_Result_Callback callback);

private:
    void on_nickname_answer(const std::vector<std::string>& lines, com::velmora::vldns::servernames::Error code,
                            const std::string& nickname, const std::string& typed, const Address_Callback& callback);
    void post_result(Address_Callback callback, Host_List results, std::string name, bool lookup_servers_found,
                     bool lookup_server_answered, unsigned error);
    void post_failure(Address_Callback callback, std::string name = {});

    boost::asio::io_context& m_io;
    std::unique_ptr<com::velmora::vldns::Resolver> m_resolver;
    std::unique_ptr<com::velmora::vldns::servernames::Server_Name_Query> m_query;
    com::velmora::vldns::Family_Probe m_probe;
    com::velmora::vldns::Protocol_Factory m_factory;
    uint16_t m_lookup_port;
    bool m_stopped = false;
};
