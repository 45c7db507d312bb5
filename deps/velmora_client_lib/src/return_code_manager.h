// Callbacks that wait for the server's answer to a command sent with a caller-chosen return code: the answer
// ("error" with that return_code) completes every callback registered under the code, once.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace com::velmora::clientlib {

class Json_Return_Code_Manager {
public:
    using Callback = std::function<void(unsigned int error, const std::string& message, const nlohmann::json& extra)>;

    virtual ~Json_Return_Code_Manager() = default;

    // Registers `callback` under `returnCode`; several callbacks may wait for one code.
    void add(const std::string& returnCode, Callback callback);
    // True while a callback waits for `returnCode`.
    bool isPending(const std::string& returnCode) const;
    // Removes the code and then calls each of its callbacks, in registration order, with the answer. False
    // (nothing called) when no callback waited for the code. Callbacks run without the manager's lock, so they
    // may register again.
    bool complete(const std::string& returnCode, unsigned int error, const std::string& message,
                  const nlohmann::json& extra);
    // Number of codes that have callbacks waiting.
    size_t pendingCount() const;

private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<std::string, std::vector<Callback>> m_waiting;
};

}  // namespace com::velmora::clientlib
