// Reduction of raw DNS answers to the addresses a lookup follows: one SRV target per priority (weighted
// choice) and one address of an A or AAAA answer (uniform choice). Pure functions of the answer bytes and the
// caller's random generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "velmora_vldns/src/client/impl/address_utils.h"

namespace com::velmora::vldns {

struct Srv_Record {
    std::string target;
    uint16_t port = 0;
    uint16_t priority = 0;
    uint16_t weight = 0;
};

// An SRV answer with more records than this is refused (too_many_records): each record could make the search
// ask for further addresses.
constexpr size_t kMaxSrvRecords = 64;
// The addresses read from one A or AAAA answer.
constexpr int kMaxAddressRecords = 16;

// One record per priority, lowest priority value first, as (target, port). A group of several records picks by
// weight (weight 0 counts as 0.0001), drawing uniformly from [0, sum of weights) and walking the group in answer
// order. Answer order inside a priority is kept.
std::vector<VLDNSHostTuple> select_srv_targets(const std::vector<Srv_Record>& records, std::mt19937& gen);

// Parses an SRV answer and selects its targets into `out`. Returns the c-ares parse status in the DNS error
// category, or too_many_records; `out` is left empty on any error.
std::error_code reduce_srv_answer(const unsigned char* answer, int length, std::mt19937& gen,
                                  std::vector<VLDNSHostTuple>& out);

// Parses up to 16 addresses of an A (type 1) or AAAA (type 28) answer and puts one of them, picked uniformly,
// into `out` as text with port 0. Returns the c-ares parse status in the DNS error category.
std::error_code reduce_address_answer(int type, const unsigned char* answer, int length, std::mt19937& gen,
                                      std::vector<VLDNSHostTuple>& out);

}  // namespace com::velmora::vldns
