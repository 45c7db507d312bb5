#include "velmora_vldns/src/client/impl/nickname_answer.h"

#include <sstream>

#include "velmora_vldns/src/client/impl/address_checker.h"
#include "velmora_vldns/src/client/impl/vldns_log.h"

namespace com::velmora::vldns {

Nickname_Outcome nickname_outcome(const std::vector<std::string>& lines, servernames::Error code,
                                  const std::string& nickname, const std::function<Ip_Families()>& probe)
{
    Nickname_Outcome outcome;
    if (code != servernames::Error::Ok || lines.empty()) {
        log_vldns("Failed to resolve server nickname: " + nickname);
        return outcome;
    }
    log_vldns("Server name successfully resolved");
    std::vector<VLDNSHostTuple> ipv4;
    std::vector<VLDNSHostTuple> ipv6;
    std::vector<VLDNSHostTuple> hosts;
    for (const auto& line : lines) {
        const Address_Checker::Parse_Result parsed = Address_Checker::parse(line);
        std::ostringstream text;
        text << "Lookup: " << line << ", parse result: " << parsed.type << " " << parsed.host << " " << parsed.port;
        log_vldns(text.str());
        if ((parsed.type == Address_Checker::IPv4 || parsed.type == Address_Checker::IPv6) &&
            is_unspecified_address(parsed.host)) {
            log_vldns("Server name resolved to the unspecified address, ignored");
            continue;
        }
        switch (parsed.type) {
        case Address_Checker::IPv4:
            ipv4.push_back({parsed.host, parsed.port});
            break;
        case Address_Checker::IPv6:
            ipv6.push_back({parsed.host, parsed.port});
            break;
        case Address_Checker::DNS:
            if (!parsed.host.empty()) {
                hosts.push_back({parsed.host, parsed.port});
                break;
            }
            // An empty line names no host: as unusable as an invalid one.
            log_vldns("Server name resolved to invalid result");
            return outcome;
        case Address_Checker::VLServerName:
            log_vldns("Server name resolved with another servername, ignore");
            return outcome;
        default:
            log_vldns("Server name resolved to invalid result");
            return outcome;
        }
    }
    if (!hosts.empty()) {
        log_vldns("Server name resolved to host: " + hosts.front().host + " " + std::to_string(hosts.front().port));
        outcome.kind = Nickname_Outcome::Search;
        outcome.host = hosts.front();
        return outcome;
    }
    const auto [ipv4_usable, ipv6_usable] = probe();
    if (ipv6_usable)
        outcome.addresses = ipv6;
    if (ipv4_usable)
        outcome.addresses.insert(outcome.addresses.end(), ipv4.begin(), ipv4.end());
    if (outcome.addresses.empty()) {
        log_vldns("Server name resolved to no IPs, ignore");
        return outcome;
    }
    log_vldns("Server name resolved to IPs");
    outcome.kind = Nickname_Outcome::Deliver;
    return outcome;
}

}  // namespace com::velmora::vldns
