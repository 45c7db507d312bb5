/*
 * Keeps request values in a map held by pointer, where a null pointer marks a Payload whose map
 * was moved away: adds then do nothing and reads give the fallback. All three getters go through
 * one typed lookup. The container's finish action passes through run_finish, both on replacement
 * and on destruction, so that one place decides whether it still runs.
 */
#include "velmcloud_sync_client_lib/src/lib/payload.h"

namespace com::velmora::common {

namespace {

template <class T>
T value_of(const std::unordered_map<std::string, Payload::Value>* values, const std::string& key, T fallback)
{
    if (values == nullptr)
        return fallback;
    const auto found = values->find(key);
    if (found == values->end())
        return fallback;
    // The pointer form of boost::get gives null on a type mismatch instead of throwing. The type
    // must match exactly: a value stored with add_int reads as 0 through get_ulong.
    const T* held = boost::get<T>(&found->second);
    return held != nullptr ? *held : fallback;
}

}  // namespace

Payload::Payload() : m_values(std::make_unique<std::unordered_map<std::string, Value>>()) {}

// Copying a moved-from source gives an empty map, not a null one, so the copy accepts values
// again.
Payload::Payload(const Payload& other)
    : m_values(other.m_values ? std::make_unique<std::unordered_map<std::string, Value>>(*other.m_values)
                              : std::make_unique<std::unordered_map<std::string, Value>>())
{
}

Payload::Payload(Payload&& other) noexcept : m_values(std::move(other.m_values)) {}

Payload& Payload::operator=(const Payload& other)
{
    if (this != &other)
        m_values = std::make_unique<std::unordered_map<std::string, Value>>(
            other.m_values ? *other.m_values : std::unordered_map<std::string, Value>());
    return *this;
}

Payload& Payload::operator=(Payload&& other) noexcept
{
    if (this != &other)
        m_values = std::move(other.m_values);
    return *this;
}

void Payload::add_string(const std::string& key, std::string value)
{
    if (m_values)
        m_values->emplace(key, Value(std::move(value)));
}

void Payload::add_int(const std::string& key, int value)
{
    if (m_values)
        m_values->emplace(key, Value(value));
}

void Payload::add_ulong(const std::string& key, unsigned long value)
{
    if (m_values)
        m_values->emplace(key, Value(value));
}

std::string Payload::get_string(const std::string& key, std::string fallback) const
{
    return value_of<std::string>(m_values.get(), key, std::move(fallback));
}

int Payload::get_int(const std::string& key) const
{
    return value_of<int>(m_values.get(), key, 0);
}

unsigned long Payload::get_ulong(const std::string& key) const
{
    return value_of<unsigned long>(m_values.get(), key, 0);
}

}  // namespace com::velmora::common

namespace com::velmora::account {

Async_Data_Container::~Async_Data_Container()
{
    // The container's own references and values go before the finish action runs, so that action
    // cannot count on reading them here.
    m_payload.reset();
    m_values.clear();
    m_queued_action.reset();
    run_finish();
}

std::string Async_Data_Container::get_value(const std::string& key) const
{
    const auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

void Async_Data_Container::set_finish_action(std::function<void()> action)
{
    // Runs before the new action is stored; a pending old one would otherwise be lost. Clearing
    // the done mark afterwards makes the new action eligible even if the old one was marked done.
    run_finish();
    m_finish = std::move(action);
    m_finish_done = false;
}

void Async_Data_Container::run_finish()
{
    if (m_finish && !m_finish_done) {
        // The member is emptied before the call, so a nested run_finish finds nothing to run
        // twice.
        auto action = std::move(m_finish);
        m_finish = nullptr;
        action();
    }
}

}  // namespace com::velmora::account
