// Variables of this process set or unset while the object lives; the old values come back at its end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora_test {

// Sets a variable while other threads may be reading the environment: the program's codec probe, libpulse,
// the resolver and OpenSSL call getenv at moments of their own. glibc's setenv replaces an existing entry in
// place, which a concurrent getenv survives; a new one grows the array with realloc, freeing the block another
// thread may be walking. A new entry therefore goes into a grown copy that replaces the array, and the array
// before it stays allocated, as does the entry's text once it is unset or replaced (both kept reachable: a few
// bytes per variable a test adds). unsetenv moves entries within the array and frees nothing, so it needs no
// such care.
inline void set_environment_variable(const std::string& name, const std::string& value) {
    if (std::getenv(name.c_str())) {
        setenv(name.c_str(), value.c_str(), 1);
        return;
    }
    static auto* kept = new std::vector<void*>();
    size_t count = 0;
    while (environ[count]) ++count;
    auto** grown = new char*[count + 2];
    std::copy(environ, environ + count, grown);
    grown[count] = strdup((name + "=" + value).c_str());
    grown[count + 1] = nullptr;
    kept->push_back(grown);
    kept->push_back(grown[count]);
    std::atomic_thread_fence(std::memory_order_release);
    environ = grown;
}

class Scoped_Environment {
public:
    Scoped_Environment() = default;
    Scoped_Environment(const Scoped_Environment&) = delete;
    Scoped_Environment& operator=(const Scoped_Environment&) = delete;
    void set(const std::string& name, const std::string& value) {
        remember(name);
        set_environment_variable(name, value);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }
    ~Scoped_Environment() {
        for (auto& [name, value] : m_old) {
            if (value) {
                set_environment_variable(name, *value);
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
