#include "velmora_vldns/src/client/impl/dns_query_handler2.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>

namespace com::velmora::vldns {

namespace {

enum Query_State : uint32_t {
    State_Running = 0,
    State_Ended = 1,
    State_Found = 2,
};

}  // namespace

DnsQueryHandler2::DnsQueryHandler2(boost::asio::io_context& io, std::string name, Query_Completion completion)
    : m_strand(io), m_completion(std::move(completion)), m_name(std::move(name))
{
}

void DnsQueryHandler2::start(std::vector<Query_Function>& queries)
{
    auto self = shared_from_this();
    m_best_status = Query_Failed;
    m_states.assign(queries.size(), State_Running);
    for (size_t i = 0; i < queries.size(); ++i) {
        auto data = std::make_shared<DnsQueryHandlerData>(i);
        std::function<void()> done = [self, data] {
            boost::asio::dispatch(self->m_strand, [self, data] { self->on_query_done(data); });
        };
        queries[i](data.get(), std::move(done));
    }
}

void DnsQueryHandler2::on_query_done(const std::shared_ptr<DnsQueryHandlerData>& data)
{
    if (!m_completion)
        return;
    m_states[data->index] = data->status == Query_Found ? State_Found : State_Ended;
    if (data->status < m_best_status || (data->status == m_best_status && data->index < m_best_index)) {
        m_best_results = std::move(data->results);
        m_best_status = data->status;
        m_best_index = data->index;
        m_best_lookup_servers_found = data->lookup_servers_found;
        m_best_lookup_server_answered = data->lookup_server_answered;
        m_best_srv_targets = data->srv_targets;
    }
    for (uint32_t state : m_states) {
        if (state == State_Running)
            return;
        if (state == State_Found)
            break;
    }
    auto completion = std::move(m_completion);
    m_completion = nullptr;
    completion(m_best_results, m_name, m_best_lookup_servers_found, m_best_lookup_server_answered, m_best_srv_targets,
               m_best_status);
}

}  // namespace com::velmora::vldns
