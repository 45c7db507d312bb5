// Variables of this process set or unset while the object lives; the old values come back at its end.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace velmora_test {

class Scoped_Environment {
public:
    Scoped_Environment() = default;
    Scoped_Environment(const Scoped_Environment&) = delete;
    Scoped_Environment& operator=(const Scoped_Environment&) = delete;
    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }
    ~Scoped_Environment() {
        for (auto& [name, value] : m_old) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

private:
    void remember(const std::string& name) {
        if (m_old.count(name)) return;
        const char* v = std::getenv(name.c_str());
        m_old[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> m_old;
};

}  // namespace velmora_test
