// The address of the update service: "update_server.json" in the configuration directory, read afresh each
// time it is needed and never written, and the two requests made of it (the channel's patch information and
// a patch file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace com::velmora::updater {

// Basic authorization of the update server.
struct Credentials {
    std::string username;
    std::string password;  // may be empty
};

struct Update_Server_Config {
    std::string scheme;  // "https" (TLS, port 443) or "http" (port 80); also the service name the port comes from
    std::string host;    // without a port
    std::string path;    // prefix of every request target; "/" unless configured
    std::optional<Credentials> credentials;
    std::string channel;
};

// The longest body each kind of request takes: "info.json" is read whole into memory, a patch is a file of
// up to 1 GiB.
inline constexpr uint64_t kInfoBodyLimit = 1024 * 1024;
inline constexpr uint64_t kPatchBodyLimit = 1073741824;

// One request: the configuration it is made of, the file below the path prefix, and the longest body its
// kind takes (a longer one fails the download as it arrives).
struct Download_Request {
    std::string scheme;
    std::string host;
    std::string path;
    std::optional<Credentials> credentials;
    std::string channel;
    std::string relative_path;
    uint64_t body_limit = kPatchBodyLimit;
};

// What a configuration falls back to; the build supplies the values.
struct Update_Server_Defaults {
    std::string host;
    Credentials credentials;
};
// The build's defaults: VELMORA_UPDATE_HOST, VELMORA_UPDATE_USERNAME ("velmora5") and
// VELMORA_UPDATE_PASSWORD of the build configuration.
const Update_Server_Defaults& build_defaults();

inline constexpr char kUpdateServerFileName[] = "update_server.json";

// Platform kinds of the request paths.
enum Platform_Kind : int { kPlatformWindows = 0, kPlatformLinux = 1, kPlatformMac = 2 };
// The kind this build was made for.
inline constexpr int kBuildPlatform = kPlatformLinux;

// Reads "update_server.json" of `config_directory`. An object with a string "host" is used: "scheme"
// ("https" when absent), "path" ("/"), "channel" (`channel`), and credentials only when "username" is given
// ("password" empty when absent); members of another type than string count as absent. Anything else (no
// file, unreadable, not JSON, not an object, no string "host") gives the defaults: "https", the default host,
// "/", `channel`, the default credentials. Reports nothing; a file over 64 KiB counts as unreadable.
Update_Server_Config read_update_server_config(const std::filesystem::path& config_directory,
                                               const std::string& channel,
                                               const Update_Server_Defaults& defaults = build_defaults());

// The channel the service is asked for: the "channel" that "update_server.json" names, else `channel` (the
// setting), read as read_update_server_config does.
std::string configured_channel(const std::filesystem::path& config_directory, const std::string& channel);

// scheme "://" host path, nothing inserted (the "server" the web UI shows).
std::string base_url(const Update_Server_Config& config);

// "windows", "linux", "mac" for 0, 1, 2, else "unknown".
const char* platform_name(int platform_kind);

// "<platform>/x64/<channel>/": the platform's name (platform_name).
std::string channel_prefix(int platform_kind, const std::string& channel);

// The channel's "info.json", its body up to kInfoBodyLimit.
Download_Request make_info_request(Update_Server_Config config, int platform_kind);
// "<prefix><from>-<to>.patch" in plain decimal; from is 0 for a full patch. Its body up to kPatchBodyLimit.
Download_Request make_patch_request(Update_Server_Config config, int platform_kind, uint64_t from, uint64_t to);

// base_url followed by relative_path (for the log).
std::string request_url(const Download_Request& request);
// path followed by relative_path: the target sent on the wire.
std::string request_target(const Download_Request& request);

}  // namespace com::velmora::updater
