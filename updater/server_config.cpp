#include "updater/server_config.h"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#ifndef VELMORA_UPDATE_HOST
#define VELMORA_UPDATE_HOST ""
#endif
#ifndef VELMORA_UPDATE_USERNAME
#define VELMORA_UPDATE_USERNAME "velmora5"
#endif
#ifndef VELMORA_UPDATE_PASSWORD
#define VELMORA_UPDATE_PASSWORD ""
#endif

namespace com::velmora::updater {
namespace {

constexpr std::streamsize kConfigLimit = 64 * 1024;

// The text of a string member; none when absent or of another type.
std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::string> read_small_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<size_t>(kConfigLimit) + 1, '\0');
    in.read(text.data(), kConfigLimit + 1);
    if (in.bad() || in.gcount() > kConfigLimit) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

Download_Request request_of(Update_Server_Config config, std::string relative_path, uint64_t body_limit) {
    return Download_Request{std::move(config.scheme), std::move(config.host),        std::move(config.path),
                            std::move(config.credentials), std::move(config.channel), std::move(relative_path),
                            body_limit};
}

}  // namespace

const Update_Server_Defaults& build_defaults() {
    static const Update_Server_Defaults defaults{VELMORA_UPDATE_HOST,
                                                 Credentials{VELMORA_UPDATE_USERNAME, VELMORA_UPDATE_PASSWORD}};
    return defaults;
}

Update_Server_Config read_update_server_config(const std::filesystem::path& config_directory,
                                               const std::string& channel, const Update_Server_Defaults& defaults) {
    if (const auto text = read_small_file(config_directory / kUpdateServerFileName)) {
        const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
        if (document.is_object()) {
            if (auto host = string_member(document, "host")) {
                Update_Server_Config config;
                config.scheme = string_member(document, "scheme").value_or("https");
                config.host = std::move(*host);
                config.path = string_member(document, "path").value_or("/");
                config.channel = string_member(document, "channel").value_or(channel);
                if (auto username = string_member(document, "username")) {
                    config.credentials = Credentials{std::move(*username), string_member(document, "password").value_or("")};
                }
                return config;
            }
        }
    }
    return Update_Server_Config{"https", defaults.host, "/", defaults.credentials, channel};
}

std::string configured_channel(const std::filesystem::path& config_directory, const std::string& channel) {
    return read_update_server_config(config_directory, channel).channel;
}

std::string base_url(const Update_Server_Config& config) { return config.scheme + "://" + config.host + config.path; }

const char* platform_name(int platform_kind) {
    return platform_kind == kPlatformWindows ? "windows"
           : platform_kind == kPlatformLinux ? "linux"
           : platform_kind == kPlatformMac   ? "mac"
                                             : "unknown";
}

std::string channel_prefix(int platform_kind, const std::string& channel) {
    return std::string(platform_name(platform_kind)) + "/x64/" + channel + "/";
}

Download_Request make_info_request(Update_Server_Config config, int platform_kind) {
    std::string relative = channel_prefix(platform_kind, config.channel) + "info.json";
    return request_of(std::move(config), std::move(relative), kInfoBodyLimit);
}

Download_Request make_patch_request(Update_Server_Config config, int platform_kind, uint64_t from, uint64_t to) {
    std::string relative =
        channel_prefix(platform_kind, config.channel) + std::to_string(from) + "-" + std::to_string(to) + ".patch";
    return request_of(std::move(config), std::move(relative), kPatchBodyLimit);
}

std::string request_url(const Download_Request& request) {
    return request.scheme + "://" + request.host + request.path + request.relative_path;
}

std::string request_target(const Download_Request& request) { return request.path + request.relative_path; }

}  // namespace com::velmora::updater
