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

namespace com::velmora::updater {

class Archive_Reader;

inline constexpr char kSummaryName[] = "summary.json";
// {"timestamp": <the build timestamp of the installation the patch makes>}. It lies inside the signed
// payload, so an older build's patch replayed by whoever answers as the update service cannot pass for a newer
// one; "info.json", which names the newer build first, is not signed.
inline constexpr char kBuildName[] = "build.json";
inline constexpr uint64_t kBuildMemberLimit = 64 * 1024;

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

// The build timestamp of the archive's next member, which must be "build.json" (at most 64 KiB) holding an
// object whose "timestamp" is an unsigned integer; none (logged) otherwise, a patch of the time before builds
// were named among them.
std::optional<uint64_t> read_patch_build(Archive_Reader& reader);

// SHA-512 of a file's content (a file that does not open counts as empty) and of bytes.
std::vector<uint8_t> file_digest(const std::filesystem::path& path);
std::vector<uint8_t> buffer_digest(const uint8_t* data, size_t size);
inline std::vector<uint8_t> buffer_digest(const std::vector<uint8_t>& data) {
    return buffer_digest(data.data(), data.size());
}

}  // namespace com::velmora::updater
