// The handle through which lookups reach the DNS resolver, the resolver's interface, and the A/AAAA pair that
// asks both record types of a name and answers once, AAAA records first.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora_vldns/src/client/impl/dns_error.h"
#include "velmora_vldns/src/client/impl/search_info.h"

namespace com::velmora::vldns {

class IResolver_Impl {
public:
    virtual ~IResolver_Impl() = default;
    // Takes ownership of the question; its on_result runs exactly once, later (or at once, with code 24, once
    // the resolver is shut down). Any thread, also from inside on_result.
    virtual void add_query(std::unique_ptr<Search_Info_Base> query) = 0;
    // Answers every question not yet answered (code 24 for the queued ones) and ends the resolver's thread.
    // Never from inside on_result.
    virtual void shutdown() = 0;
};

// The shared state of one A/AAAA pair.
struct Ministate {
    int answers = 0;
    std::vector<VLDNSHostTuple> records;
    std::error_code ec;
};

class Resolver {
public:
    explicit Resolver(std::unique_ptr<IResolver_Impl> impl) : m_impl(std::move(impl)) {}

    IResolver_Impl& impl() { return *m_impl; }

    // Asks the A and then the AAAA records of `name`; `handler(records, name, ec)` runs once, after both answers,
    // with the AAAA records before the A records. The error is that of the first answer, kept only when the
    // second brought no success either.
    template <typename Handler>
    void async_resolve_a_and_aaaa(const std::string& name, Handler handler);

    // The family choice of address lookups: A alone when only IPv4 is usable, AAAA alone when only IPv6 is,
    // otherwise (both or neither) the pair of async_resolve_a_and_aaaa.
    template <typename Handler>
    void async_resolve_by_families(const std::string& name, Ip_Families families, Handler handler);

private:
    std::unique_ptr<IResolver_Impl> m_impl;
};

namespace detail {

// One step of a pair: merges its answer into the shared state; the second answer calls the caller's handler.
template <typename Handler>
struct Pair_Step_Handler {
    std::shared_ptr<Ministate> state;
    Handler handler;
    bool aaaa;

    void operator()(std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec)
    {
        if (ec) {
            if (state->answers == 0)
                state->ec = ec;
        } else if (state->records.empty()) {
            state->records = records;
            state->ec = ec;
        } else if (aaaa) {
            records.insert(records.end(), state->records.begin(), state->records.end());
            state->records = std::move(records);
        } else {
            state->records.insert(state->records.end(), records.begin(), records.end());
        }
        if (++state->answers == 2)
            handler(state->records, name, state->ec);
    }
};

}  // namespace detail

template <typename Handler>
void Resolver::async_resolve_a_and_aaaa(const std::string& name, Handler handler)
{
    auto state = std::make_shared<Ministate>();
    using Step = Search_Info<detail::Pair_Step_Handler<Handler>>;
    auto a = std::make_unique<Step>(name, Dns_Type_A, m_impl.get(),
                                    detail::Pair_Step_Handler<Handler>{state, handler, false});
    auto aaaa = std::make_unique<Step>(name, Dns_Type_AAAA, m_impl.get(),
                                       detail::Pair_Step_Handler<Handler>{state, std::move(handler), true});
    m_impl->add_query(std::move(a));
    m_impl->add_query(std::move(aaaa));
}

template <typename Handler>
void Resolver::async_resolve_by_families(const std::string& name, Ip_Families families, Handler handler)
{
    const auto [ipv4, ipv6] = families;
    if (ipv4 == ipv6) {
        async_resolve_a_and_aaaa(name, std::move(handler));
        return;
    }
    m_impl->add_query(std::make_unique<Search_Info<Handler>>(name, ipv4 ? Dns_Type_A : Dns_Type_AAAA, m_impl.get(),
                                                             std::move(handler)));
}

// A lookup that succeeded without any record counts as failed: its code becomes no_usable_records.
inline void fail_empty_answer(const std::vector<VLDNSHostTuple>& records, std::error_code& ec)
{
    if (!ec && records.empty())
        ec = make_error_code(dns_resolve_error::no_usable_records);
}

}  // namespace com::velmora::vldns
