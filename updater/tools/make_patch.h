// Test tooling: builds patch files the way the update service publishes them. The payload is an XZ stream
// of a tar archive (our own tar writer, liblzma's encoder); the certificate is a key chain issued from an
// update root key (made from a 32-byte seed) to a fresh signing key of type UPDATER; the signature is that
// key's Ed25519 signature over the SHA-512 of everything from byte 68 on.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace com::velmora::updater::tools {

using Bytes = std::vector<uint8_t>;
using Seed = std::array<uint8_t, 32>;

// The seed of the test update root (a test key; no product build trusts it unless told to).
extern const Seed kTestUpdateRootSeed;

// The update root public key of a seed as 64 lower-case hexadecimal digits ("--update-root-key").
std::string root_key_hex(const Seed& seed);

struct Member {
    std::string name;
    Bytes data;
};

struct Payload_Options {
    bool end_records = true;   // the two null records behind the last member
    int check = 10;            // liblzma's check id (10: CRC64; 0: none)
    uint32_t preset = 6;
};

// The XZ-compressed tar of the members, in order. Throws std::runtime_error when a name cannot be written.
Bytes make_payload(const std::vector<Member>& members, const Payload_Options& options = {});
// Its two steps: the tar archive (with or without the end records), and one XZ stream of any bytes.
Bytes tar_archive(const std::vector<Member>& members, bool end_records = true);
Bytes xz_compress(const Bytes& data, const Payload_Options& options = {});

struct Patch_Options {
    Seed root_seed = kTestUpdateRootSeed;
    uint32_t flags = 0;
    std::optional<uint32_t> version;       // 1 unless given
    std::optional<uint32_t> total_size;    // the file's size unless given
    std::optional<uint32_t> header_size;   // 88 + the certificate's length unless given
    // The signing certificate's validity (Unix seconds); a day before now to a year after unless given.
    std::optional<std::pair<uint64_t, uint64_t>> validity;
    bool sign_with_root = false;           // a chain without blocks, signed by the root itself
};

// A whole patch file around `payload`. Throws std::runtime_error when the key chain cannot be made.
Bytes make_patch(const Bytes& payload, const Patch_Options& options = {});
// The same, streaming a payload file of any size into `out` (for patches too large to hold in memory).
void write_patch_file(const std::filesystem::path& payload, const std::filesystem::path& out,
                      const Patch_Options& options = {});

// "build.json" naming the build a patch brings and the channel and platform it is published for, as the
// payload's second member carries it.
Member build_member(uint64_t timestamp, const std::string& channel = "latest", const std::string& platform = "linux");

// summary.json of the records {file, mode, Base64 source, Base64 destination} ("" for an absent digest).
std::string summary_json(const std::vector<std::tuple<std::string, int32_t, Bytes, Bytes>>& records);

}  // namespace com::velmora::updater::tools
