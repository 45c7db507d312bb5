// Files for the channel-transfer tests: random contents, whole reads and writes, the SHA-256 the test voice
// server reports in "ft_done" (and the MD5 the image caches name files by), and the process's temporary folder
// pointed elsewhere for a while. Header only; the including program links OpenSSL's crypto library.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "file_bytes.h"
#include "scoped_environment.h"
#include "test_tools.h"

namespace velmora_test {

// Lower-case hexadecimal digest of the bytes.
inline std::string digest_hex(const std::string& data, const EVP_MD* kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, kind, nullptr);
    return to_hex(digest, length);
}
inline std::string sha256_hex(const std::string& data) { return digest_hex(data, EVP_sha256()); }
// The name the program's image caches give what they fetch from an address.
inline std::string md5_hex(const std::string& data) { return digest_hex(data, EVP_md5()); }

// Writes the file, making its folder with its parents first.
inline void write_file(const std::filesystem::path& path, const std::string& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// `size` bytes drawn from a generator seeded with `seed` (the same bytes for the same seed).
inline std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(generator());
    return out;
}

// TMPDIR is `folder` while this lives, and is given back however the test ends.
class Temp_Folder_Override {
public:
    explicit Temp_Folder_Override(const std::filesystem::path& folder) {
        if (const char* previous = std::getenv("TMPDIR")) m_kept = previous;
        set_environment_variable("TMPDIR", folder.string());
    }
    ~Temp_Folder_Override() {
        if (m_kept) {
            set_environment_variable("TMPDIR", *m_kept);
        } else {
            unsetenv("TMPDIR");
        }
    }
    Temp_Folder_Override(const Temp_Folder_Override&) = delete;
    Temp_Folder_Override& operator=(const Temp_Folder_Override&) = delete;

private:
    std::optional<std::string> m_kept;
};

}  // namespace velmora_test
