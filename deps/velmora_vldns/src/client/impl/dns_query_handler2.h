// Runs the questions of one search in parallel and delivers the preferred outcome once: the first query in
// list order that finds something wins as soon as every query before it has ended. Bookkeeping runs on a strand.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velmora_vldns/src/client/impl/address_utils.h"

namespace com::velmora::vldns {

// Outcome ranks; lower is better.
enum Query_Status : uint32_t {
    Query_Found = 0,
    Query_Not_Listed = 1,  // a lookup server answered that it does not know the name
    Query_Failed = 2,
};

// The outcome of one query function, written by the query before it calls done.
struct DnsQueryHandlerData {
    explicit DnsQueryHandlerData(size_t position = 0) : index(position) {}

    std::vector<VLDNSHostTuple> results;
    uint32_t status = Query_Found;
    size_t index = 0;
    bool lookup_servers_found = false;
    bool lookup_server_answered = false;
    bool srv_targets = false;
};

// Fills the record it is given, then calls done exactly once, from any thread.
using Query_Function = std::function<void(DnsQueryHandlerData*, std::function<void()>)>;

using Query_Completion = std::function<void(std::vector<VLDNSHostTuple>& results, const std::string& name,
                                            bool lookup_servers_found, bool lookup_server_answered,
                                            bool srv_targets, unsigned status)>;

class DnsQueryHandler2 : public std::enable_shared_from_this<DnsQueryHandler2> {
public:
    // Nothing runs yet. `completion` runs once, on the strand, with the best outcome.
    DnsQueryHandler2(boost::asio::io_context& io, std::string name, Query_Completion completion);

    // Calls every query function in list order on this thread. The object must be owned by a std::shared_ptr
    // and the list must not be empty. An empty query function throws std::bad_function_call.
    void start(std::vector<Query_Function>& queries);

private:
    void on_query_done(const std::shared_ptr<DnsQueryHandlerData>& data);

    boost::asio::io_context::strand m_strand;
    std::vector<uint32_t> m_states;  // 0 running, 1 ended without finding, 2 found
    Query_Completion m_completion;
    std::vector<VLDNSHostTuple> m_best_results;
    uint32_t m_best_status = Query_Failed;
    size_t m_best_index = std::numeric_limits<size_t>::max();
    bool m_best_lookup_servers_found = false;
    bool m_best_lookup_server_answered = false;
    bool m_best_srv_targets = false;
    std::string m_name;
};

}  // namespace com::velmora::vldns
