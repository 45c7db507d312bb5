#include "velmora_vldns/src/client/impl/dns_error.h"

#include <ares.h>

namespace com::velmora::vldns {

namespace {

int condition_of(int value) noexcept
{
    if (value >= 0 && value <= kDnsCancelled)
        return 0;
    if (value == static_cast<int>(dns_resolve_error::no_usable_records))
        return 1;
    return 2;
}

const dns_error_category_t g_category;

}  // namespace

const char* dns_error_category_t::name() const noexcept
{
    return "com::velmora::velmdns::dns";
}

std::string dns_error_category_t::message(int value) const
{
    if (value >= 0 && value <= kDnsCancelled)
        return ares_strerror(value);
    switch (static_cast<dns_resolve_error>(value)) {
    case dns_resolve_error::no_usable_records:
        return "The resolved dns name produced no (usable) records";
    case dns_resolve_error::too_many_records:
        return "The dns answer holds too many records";
    }
    return "Unknown error";
}

std::error_condition dns_error_category_t::default_error_condition(int value) const noexcept
{
    return std::error_condition(condition_of(value), *this);
}

bool dns_error_category_t::equivalent(const std::error_code& code, int condition) const noexcept
{
    return code.category() == *this && condition_of(code.value()) == condition;
}

const std::error_category& dns_error_category() noexcept
{
    return g_category;
}

std::error_code make_error_code(dns_resolve_error value) noexcept
{
    return {static_cast<int>(value), g_category};
}

std::error_code make_dns_error(int status) noexcept
{
    return {status, g_category};
}

}  // namespace com::velmora::vldns
