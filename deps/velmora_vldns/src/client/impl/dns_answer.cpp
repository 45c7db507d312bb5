/*
 * Turns a raw DNS answer into the addresses to follow next. For SRV, the c-ares list is copied
 * into records and select_srv_targets picks one per priority; for A and AAAA, pick_address parses,
 * filters and picks one. Both reduce functions clear the output first, so results of an earlier
 * call never remain. Random choices draw from the caller's generator and advance it, so one
 * generator must not be used by two threads at once.
 */
#include "velmora_vldns/src/client/impl/dns_answer.h"

#include <ares.h>
#include <arpa/inet.h>

#include <map>

#include "velmora_vldns/src/client/impl/dns_error.h"
#include "velmora_vldns/src/client/impl/search_info.h"

namespace com::velmora::vldns {

std::vector<VLDNSHostTuple> select_srv_targets(const std::vector<Srv_Record>& records, std::mt19937& gen)
{
    // The map's key order puts the lowest priority value first. The groups hold pointers into
    // records, which stays unchanged while they are in use.
    std::map<uint16_t, std::vector<const Srv_Record*>> groups;
    for (const auto& record : records)
        groups[record.priority].push_back(&record);

    std::vector<VLDNSHostTuple> out;
    for (const auto& [priority, group] : groups) {
        if (group.size() == 1) {
            out.push_back({group.front()->target, group.front()->port});
            continue;
        }
        // With true zeros, a group of only zero weights would have sum 0 and no weight above the
        // draw, so nothing would be picked. This way two such records get equal chances.
        auto weight_of = [](const Srv_Record* r) { return r->weight == 0 ? 0.0001 : static_cast<double>(r->weight); };
        double sum = 0;
        for (const auto* record : group)
            sum += weight_of(record);
        // Weights 10 and 30 give a sum of 40. A draw of 25 is not below 10, so 15 is left, and 30
        // exceeds that: the second record wins, as it does in three of four draws.
        double draw = std::uniform_real_distribution<double>(0.0, sum)(gen);
        for (const auto* record : group) {
            const double weight = weight_of(record);
            if (weight > draw) {
                out.push_back({record->target, record->port});
                break;
            }
            draw -= weight;
        }
    }
    return out;
}

std::error_code reduce_srv_answer(const unsigned char* answer, int length, std::mt19937& gen,
                                  std::vector<VLDNSHostTuple>& out)
{
    out.clear();
    ares_srv_reply* list = nullptr;
    const int status = ares_parse_srv_reply(answer, length, &list);
    if (status != ARES_SUCCESS)
        return make_dns_error(status);
    std::vector<Srv_Record> records;
    bool too_many = false;
    for (const ares_srv_reply* r = list; r != nullptr; r = r->next) {
        // Tested before the record is added, so exactly 64 records pass and a 65th refuses the
        // whole answer. The loop is left by break, not return, so that the list is still freed.
        if (records.size() == kMaxSrvRecords) {
            too_many = true;
            break;
        }
        records.push_back({r->host != nullptr ? r->host : "", r->port, r->priority, r->weight});
    }
    // One call frees the whole chain; the host names were already copied into strings.
    ares_free_data(list);
    if (too_many)
        return make_error_code(dns_resolve_error::too_many_records);
    out = select_srv_targets(records, gen);
    return {};
}

namespace {

// Parses up to kMaxAddressRecords addresses with `parse` and puts one of them, picked uniformly, into `out`.
template <typename Record, typename Parse, typename Address_Of>
std::error_code pick_address(int family, const unsigned char* answer, int length, std::mt19937& gen,
                             std::vector<VLDNSHostTuple>& out, Parse parse, Address_Of address_of)
{
    Record records[kMaxAddressRecords];
    // Goes in as the array's capacity and comes back as the number of records filled in.
    int count = kMaxAddressRecords;
    const int status = parse(answer, length, nullptr, records, &count);
    if (status != ARES_SUCCESS)
        return make_dns_error(status);
    // A record of the unspecified address names no server: it is dropped before the pick.
    std::vector<std::string> usable;
    for (int i = 0; i < count; ++i) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(family, address_of(records[i]), text, sizeof text);
        if (!is_unspecified_address(text)) usable.emplace_back(text);
    }
    // Success with nothing in out: a caller must check the list as well as the error code.
    if (usable.empty())
        return {};
    const int pick = std::uniform_int_distribution<int>(0, static_cast<int>(usable.size()) - 1)(gen);
    // Address records carry no port, so 0 marks it as not known yet.
    out.push_back({usable[static_cast<size_t>(pick)], 0});
    return {};
}

}  // namespace

std::error_code reduce_address_answer(int type, const unsigned char* answer, int length, std::mt19937& gen,
                                      std::vector<VLDNSHostTuple>& out)
{
    out.clear();
    // Any type other than A is read as AAAA. Family, record type and parser must match, since
    // inet_ntop reads 4 or 16 bytes according to the family.
    if (type == Dns_Type_A)
        return pick_address<ares_addrttl>(AF_INET, answer, length, gen, out, &ares_parse_a_reply,
                                          [](const ares_addrttl& r) { return &r.ipaddr; });
    return pick_address<ares_addr6ttl>(AF_INET6, answer, length, gen, out, &ares_parse_aaaa_reply,
                                       [](const ares_addr6ttl& r) { return &r.ip6addr; });
}

}  // namespace com::velmora::vldns
