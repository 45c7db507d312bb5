// The browser side's self-contained server-name lookup: an I/O context, the resolver client bound to it, and
// one thread that runs the context. Lookups return at once; every result comes back on that thread, never
// inside the call that started it, one after the other.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velmora_vldns/src/client/impl/address_checker.h"
#include "velmora_vldns/src/client/impl/vldns_client.h"

namespace com::velmora::client::ui::vldns {

using VLDNSHostTuple = ::com::velmora::vldns::VLDNSHostTuple;
using Address_Checker = ::com::velmora::vldns::Address_Checker;
using Named_Server_Lookup_Info = ::com::velmora::vldns::Named_Server_Lookup_Info;

// (hosts, text, error, flag): error 0 on success; otherwise the hosts are empty. The text and the flag are the
// resolver client's (the name that was resolved; whether a lookup server answered).
using Lookup_Callback = std::function<void(std::vector<VLDNSHostTuple> hosts, std::string text, uint32_t error, bool flag)>;

// A factory of the nickname lookup's HTTPS clients over the program's HTTP client; `caFile` adds trust anchors
// beside the system's.
::com::velmora::vldns::servernames::Http_Client_Factory httpClientFactory(std::string caFile = {});

class VLDNS {
 public:
  // Builds, in this order, the I/O context, the resolver client (the named-server and lookup services' URLs,
  // empty for the built-in ones; its HTTPS clients from `httpFactory`; where its DNS questions go), the work
  // guard and the thread. `probe` tells which address families are usable (asked at every lookup). Throws std::system_error "thread constructor failed" when the thread cannot start,
  // and what the client's construction throws; what was built is released then.
  VLDNS(const Named_Server_Lookup_Info& namedServer, const Named_Server_Lookup_Info& lookupServer,
        const ::com::velmora::vldns::servernames::Http_Client_Factory& httpFactory,
        const ::com::velmora::vldns::VLDNSClient_Settings& settings = {},
        ::com::velmora::vldns::Family_Probe probe = ::com::velmora::vldns::probe_usable_ip_families);
  // Stops the client (lookups under way still get their callbacks, on the thread), lets the context run out of
  // work, joins the thread, then destroys the client and the context. No callback runs after it returned.
  // Never from one of its own callbacks.
  ~VLDNS();
  VLDNS(const VLDNS&) = delete;
  VLDNS& operator=(const VLDNS&) = delete;

  // A full resolution of an address of any kind (nickname, host name, IPv4 or IPv6 address, with or without a
  // port). An address that parses as Invalid gets error 2, no hosts, an empty text and false. `callback` must
  // not be empty.
  void lookup(const std::string& address, Lookup_Callback callback);
  // The A and AAAA addresses of a host name, each with port 0, in the resolver's order; the flag is false.
  void lookup_dns_only(const std::string& host, Lookup_Callback callback);
  // Classifies an address text at once, on the calling thread.
  static Address_Checker::Parse_Result parseAddress(const std::string& address);
  // Whether the text has the form of a server nickname.
  static bool isServerNickname(const std::string& text);

 private:
  boost::asio::io_context m_io;
  VLDNSClient m_client;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_guard;
  std::thread m_thread;
};

}  // namespace com::velmora::client::ui::vldns
