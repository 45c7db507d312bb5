// "summary.json", the first member of a patch's payload: one record per file with its permission bits and
// the SHA-512 digests before and after the update, whose presence decides the operation (delete, create,
// copy unchanged, patch); and "build.json", the second member, naming the build the patch brings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <openssl/types.h>

namespace com::velmora::updater {

class Archive_Reader;

inline constexpr char kSummaryName[] = "summary.json";
// {"timestamp": <the build timestamp of the installation the patch makes>, "channel": <the update channel it
// was published on>, "platform": <"linux", "windows" or "mac">}. It lies inside the signed payload, so whoever
// answers as the update service cannot pass off an older build's patch (replayed) as a newer one, nor a newer
// one of another channel or platform as this installation's; "info.json", which names the newer build first,
// is not signed. Readers that know only "timestamp" read it as before.
inline constexpr char kBuildName[] = "build.json";
inline constexpr uint64_t kBuildMemberLimit = 64 * 1024;

// What a patch's "build.json" names.
struct Patch_Build {
    uint64_t timestamp = 0;
    std::string channel;
    std::string platform;
};

// The installation a patch is judged for: its build, the update channel it follows (none: the channel is not
// asked, as by the patch program, which applies only a patch the checker judged with the channel) and its
// platform's name.
struct Installed_Build {
    uint64_t timestamp = 0;
    std::optional<std::string> channel;
    std::string platform;
};
// This platform's installation of that build and channel.
Installed_Build installed_build(uint64_t timestamp, std::optional<std::string> channel);

// Why a patch naming `patch` must not be applied to `installed`, in words for the person (not newer, another
// channel, another platform); empty when it fits.
std::string build_misfit(const Patch_Build& patch, const Installed_Build& installed);

struct Patch_Operation {
    std::string file;  // relative to the installation root, "/" separators; also its member's name
    int32_t mode = 0;
    std::optional<std::vector<uint8_t>> source;       // absent: the file does not exist before
    std::optional<std::vector<uint8_t>> destination;  // absent: the file is removed
};

// {"file", "mode", "source", "destination"}; an absent digest as "", a present one as Base64.
void to_json(nlohmann::json& json, const Patch_Operation& operation);
// All four keys must exist (out_of_range otherwise) with their types (type_error): "file" a string, "mode" an
// integer, the digests strings ("" absent; text that is not Base64 a present but empty digest).
void from_json(const nlohmann::json& json, Patch_Operation& operation);

// True for a path that stays inside the installation: relative, not empty, no "." or ".." component.
bool is_installation_path(const std::string& file);

// The operations of the archive's first member, which must be named exactly "summary.json" and hold an array
// of records with installation paths; none (logged) otherwise.
std::optional<std::vector<Patch_Operation>> read_summary(Archive_Reader& reader);

// The build the archive's next member names, which must be "build.json" (at most 64 KiB) holding an object whose
// "timestamp" is an unsigned integer and whose "channel" and "platform" are texts; none (logged) otherwise: a
// patch of the time before builds were named among them, or before they named their channel and platform.
std::optional<Patch_Build> read_patch_build(Archive_Reader& reader);

// SHA-512 fed in pieces, by OpenSSL (whose code uses the processor's vector units: a patch's signed range is up
// to 1 GiB). finish() ends it; an empty result when the digest could not be made.
class Sha512_Stream {
public:
    Sha512_Stream();
    ~Sha512_Stream();
    Sha512_Stream(const Sha512_Stream&) = delete;
    Sha512_Stream& operator=(const Sha512_Stream&) = delete;
    void update(const uint8_t* data, size_t size);
    std::vector<uint8_t> finish();

private:
    EVP_MD_CTX* m_context = nullptr;
    bool m_ok = false;
};

// SHA-512 of a file's content (a file that does not open counts as empty) and of bytes.
std::vector<uint8_t> file_digest(const std::filesystem::path& path);
std::vector<uint8_t> buffer_digest(const uint8_t* data, size_t size);
inline std::vector<uint8_t> buffer_digest(const std::vector<uint8_t>& data) {
    return buffer_digest(data.data(), data.size());
}

}  // namespace com::velmora::updater
