// The caller's context of one asynchronous account request (Payload), handed back untouched with the result,
// and the account manager's own per-request companion (Async_Data_Container) with the action to resume after a
// new login (Queued_Action).
#pragma once

#include <boost/variant.hpp>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"

namespace com::velmora::common {

class Payload {
public:
    // The completion kinds callers store: 0 (code, text) for login-type results, 1 and 2 for management
    // results, 3 for badge redemption, 4 to 6 for the account's file transfers.
    using Callback = std::variant<std::function<void(unsigned, const std::string&)>,
                                  std::function<void(account::Management_Error)>,
                                  std::function<void(account::Management_Error, const std::string&)>,
                                  std::function<void(cloud::Badges_Request_Error)>,
                                  std::function<void(bool, const std::string&)>,
                                  std::function<void(bool, const std::string&, const std::string&)>,
                                  std::function<void(bool, std::string&&, const std::string&)>>;
    using Value = boost::variant<std::string, int, unsigned long>;

    Payload();
    // A copy carries the values, not the callback.
    Payload(const Payload& other);
    // The source keeps no value map.
    Payload(Payload&& other) noexcept;
    // Assignments replace the values only.
    Payload& operator=(const Payload& other);
    Payload& operator=(Payload&& other) noexcept;
    ~Payload() = default;

    void set_callback(Callback&& callback) { m_callback = std::move(callback); }
    Callback& callback() { return m_callback; }
    const Callback& callback() const { return m_callback; }

    // Inserts when the key is absent; an existing key keeps its value.
    void add_string(const std::string& key, std::string value);
    void add_int(const std::string& key, int value);
    void add_ulong(const std::string& key, unsigned long value);
    // The stored value, or the default when the key is absent or holds another kind.
    std::string get_string(const std::string& key, std::string fallback = {}) const;
    int get_int(const std::string& key) const;
    unsigned long get_ulong(const std::string& key) const;
    // "error_msg", which the file transfers fill.
    std::string get_data(const std::string& key) const { return get_string(key); }
    bool has_values() const { return m_values != nullptr; }

private:
    Callback m_callback;
    std::unique_ptr<std::unordered_map<std::string, Value>> m_values;
};

}  // namespace com::velmora::common

namespace com::velmora::account {

// One closure that re-issues an operation after a login; destroying it never runs it.
class Queued_Action {
public:
    explicit Queued_Action(std::function<void()> action) : m_action(std::move(action)) {}
    void run()
    {
        if (m_action)
            m_action();
    }

private:
    std::function<void()> m_action;
};

// The companion of one logical request: its named intermediate values, the caller's payload, an optional
// queued action, and a finish action that runs once when the last owner lets go (unless marked done).
class Async_Data_Container {
public:
    Async_Data_Container() = default;
    ~Async_Data_Container();
    Async_Data_Container(const Async_Data_Container&) = delete;
    Async_Data_Container& operator=(const Async_Data_Container&) = delete;

    bool has_value(const std::string& key) const { return m_values.count(key) != 0; }
    std::string get_value(const std::string& key) const;
    // Inserts only when the key is absent.
    void put_value(const std::string& key, std::string value) { m_values.emplace(key, std::move(value)); }

    void set_payload(std::shared_ptr<common::Payload> payload) { m_payload = std::move(payload); }
    std::shared_ptr<common::Payload> get_payload() const { return m_payload; }
    void set_queued_action(std::shared_ptr<Queued_Action> action) { m_queued_action = std::move(action); }
    std::shared_ptr<Queued_Action> queued_action() const { return m_queued_action; }
    // Replaces the finish action; a replaced one that is not done runs first.
    void set_finish_action(std::function<void()> action);
    // The finish action will not run.
    void mark_done() { m_finish_done = true; }

private:
    void run_finish();

    std::function<void()> m_finish;
    bool m_finish_done = false;
    std::shared_ptr<Queued_Action> m_queued_action;
    std::unordered_map<std::string, std::string> m_values;
    std::shared_ptr<common::Payload> m_payload;
};

}  // namespace com::velmora::account
