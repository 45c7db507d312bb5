// The user's temporary folder (TMPDIR) set to a folder of the test's for the life of the object, and given
// back however the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora_test {

class Tmpdir_Override {
public:
    explicit Tmpdir_Override(const std::filesystem::path& folder) {
        if (const char* previous = std::getenv("TMPDIR")) m_kept = previous;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~Tmpdir_Override() {
        if (m_kept) {
            setenv("TMPDIR", m_kept->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    Tmpdir_Override(const Tmpdir_Override&) = delete;
    Tmpdir_Override& operator=(const Tmpdir_Override&) = delete;

private:
    std::optional<std::string> m_kept;
};

}  // namespace velmora_test
