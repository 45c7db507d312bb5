// The lookups a host-name search fires at once: the voice service's SRV record, the lookup service's SRV
// record, lookup servers at a candidate host's addresses, and the plain A/AAAA records of the server host.
// Each builder returns a query function for DnsQueryHandler2; the query writes its DnsQueryHandlerData and
// calls done exactly once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "velmora_vldns/src/client/impl/address_utils.h"
#include "velmora_vldns/src/client/impl/dns_query_handler2.h"
#include "velmora_vldns/src/client/impl/resolver.h"
#include "velmora_vldns/src/client/impl/vldns_protocol.h"

namespace com::velmora::vldns {

// How long one lookup server may take to answer.
constexpr std::chrono::seconds kLookupServerDeadline{2};

// Names for which a search makes only the plain A/AAAA query: "localhost".
const std::set<std::string>& excluded_names();

// SRV of "_vl3._udp." + name: results are the SRV targets with their ports (srv_targets set).
Query_Function make_srv_udp_query(const std::string& name, Resolver& resolver);

// SRV of "_vldns._tcp." + domain: results are lookup-server targets (srv_targets and lookup_servers_found set).
Query_Function make_vldns_query_dns(const std::string& domain, Resolver& resolver);

// A/AAAA of `candidate` (by the families), then the lookup protocol, asking for `server_name`, to each address
// found on `lookup_port`, one after the other. `port` is the search's port for answers that carry none. The
// resolver and io must outlive the query.
Query_Function make_A_AAAA_vldns_query_dns(const std::string& candidate, Resolver& resolver,
                                           const std::string& server_name, Ip_Families families, uint16_t port,
                                           boost::asio::io_context& io, Protocol_Factory factory,
                                           uint16_t lookup_port = kLookupProtocolPort);

// A/AAAA of the server name itself (by the families): numeric addresses with port 0.
Query_Function make_udp_query(const std::string& name, Resolver& resolver, Ip_Families families);

// Lookup servers still to ask, front first; shared by the steps of one walk.
using Lookup_Server_List = std::deque<VLDNSHostTuple>;
// Called once with the lookup server that ended the walk (empty host and port 0 when none answered).
using Lookup_Server_Result = std::function<void(const VLDNSHostTuple& server)>;

// One step of the walk over `servers`. With `protocol` (the question to the front server has ended) its answers
// are read into `data`; the walk ends at the first server that answers anything. Otherwise the next server is
// asked with a fresh protocol object from `factory`. Sets data->status (and results, lookup_servers_found) and
// calls `on_server_result` once.
void vldns_query_vldns_servers(boost::asio::io_context& io, DnsQueryHandlerData* data, const std::string& name,
                               Ip_Families families, uint16_t port, Lookup_Server_Result on_server_result,
                               std::shared_ptr<Lookup_Server_List> servers, std::shared_ptr<IVLDNSProtocol> protocol,
                               const Protocol_Factory& factory);

}  // namespace com::velmora::vldns
