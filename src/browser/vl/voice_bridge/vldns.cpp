/*
 * Runs name lookups on a private thread and reports them through callbacks. A lookup only hands
 * its request to the resolver client, whose handlers run on the context's thread; small lambdas
 * there reshape the results into the one callback form both kinds of lookup share. The two parse
 * helpers need neither the thread nor an instance.
 */
#include "voice_bridge/vldns.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <memory>
#include <system_error>
#include <utility>

#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::vldns {

namespace servernames = ::com::velmora::vldns::servernames;

servernames::Http_Client_Factory httpClientFactory(std::string caFile) {
  // The path is held by value, so the factory can outlive this call.
  return [caFile = std::move(caFile)](boost::asio::io_context& io, const servernames::Http_Client_Settings& asked) {
    http_v2::Client_Settings settings;
    settings.timeout_seconds = static_cast<uint16_t>(asked.timeout_seconds);
    settings.max_body_bytes = asked.max_body_bytes;
    settings.ca_file = caFile;
    return std::make_unique<servernames::Http_Client_Adapter<http_v2::Http_Client>>(io, settings);
  };
}

VLDNS::VLDNS(const Named_Server_Lookup_Info& namedServer, const Named_Server_Lookup_Info& lookupServer,
             const servernames::Http_Client_Factory& httpFactory,
             const ::com::velmora::vldns::VLDNSClient_Settings& settings, ::com::velmora::vldns::Family_Probe probe)
    : m_client(m_io, namedServer, lookupServer, httpFactory, std::move(probe), settings) {
  // Without the guard run() would return once no work is pending, possibly before the first
  // lookup.
  m_guard.emplace(m_io.get_executor());
  try {
    m_thread = std::thread([this] {
      com::velmora::set_current_thread_name("vl-vldns");
      m_io.run();
    });
  } catch (const std::system_error& e) {
    // A throwing constructor gets no destructor call, so the client is stopped here.
    m_client.stop();
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

VLDNS::~VLDNS() {
  // Joining before the guard is reset would wait forever, since run() cannot return while it is
  // held.
  m_client.stop();
  m_guard.reset();
  m_thread.join();
}

void VLDNS::lookup(const std::string& address, Lookup_Callback callback) {
  m_client.start_resolve_address(
      address, [callback = std::move(callback)](const VLDNSClient::Host_List& hosts, const std::string& text, bool,
                                                bool answered, unsigned error) {
        // The client passes the flag before the error, the callback takes them the other way
        // round.
        callback(hosts, text, error, answered);
      });
}

void VLDNS::lookup_dns_only(const std::string& host, Lookup_Callback callback) {
  m_client.start_DNSOnly_resolve(host, [callback = std::move(callback)](const std::vector<std::string>& addresses,
                                                                        const std::string& text, unsigned error) {
    std::vector<VLDNSHostTuple> hosts;
    hosts.reserve(addresses.size());
    for (const auto& address : addresses) hosts.push_back(VLDNSHostTuple{address, 0});
    callback(std::move(hosts), text, error, false);
  });
}

Address_Checker::Parse_Result VLDNS::parseAddress(const std::string& address) { return Address_Checker::parse(address); }

bool VLDNS::isServerNickname(const std::string& text) { return Address_Checker::is_servername(text); }

}  // namespace com::velmora::client::ui::vldns
