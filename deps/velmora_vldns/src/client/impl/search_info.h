// One pending DNS question (a search step): the name, the record type and the code to run with the answer.
// The resolver takes ownership of a step, calls on_result exactly once and then destroys it.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "velmora_vldns/src/client/impl/address_utils.h"

namespace com::velmora::vldns {

class IResolver_Impl;

// Record types the resolver answers.
enum Dns_Record_Type : int {
    Dns_Type_A = 1,
    Dns_Type_AAAA = 28,
    Dns_Type_SRV = 33,
};

class Search_Info_Base {
public:
    Search_Info_Base(std::string name, int type, IResolver_Impl* resolver)
        : m_name(std::move(name)), m_type(type), m_resolver(resolver) {}
    virtual ~Search_Info_Base() = default;
    Search_Info_Base(const Search_Info_Base&) = delete;
    Search_Info_Base& operator=(const Search_Info_Base&) = delete;

    // The answer: the records found (the step may read or move from them), the name asked and the error code
    // (the step may change it). Runs on the thread that delivers answers; must not block.
    virtual void on_result(std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec) = 0;

    const std::string& name() const { return m_name; }
    int type() const { return m_type; }
    // The resolver this step was made for.
    IResolver_Impl* resolver() const { return m_resolver; }

private:
    std::string m_name;
    int m_type;
    IResolver_Impl* m_resolver;
};

// A step whose answer goes to a handler callable as handler(records, name, ec).
template <typename Handler>
class Search_Info final : public Search_Info_Base {
public:
    Search_Info(std::string name, int type, IResolver_Impl* resolver, Handler handler)
        : Search_Info_Base(std::move(name), type, resolver), m_handler(std::move(handler)) {}

    void on_result(std::vector<VLDNSHostTuple>& records, const std::string& name, std::error_code& ec) override
    {
        m_handler(records, name, ec);
    }

private:
    Handler m_handler;
};

}  // namespace com::velmora::vldns
