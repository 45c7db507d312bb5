// The hosts the link and request policies know by name: the outside media services the web UI embeds, the
// client's online services, the analytics collector and the community forum. They come from
// "request_policy.json" in the configuration directory; without the file every list is empty.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace com::velmora::client::ui {

struct RequestPolicySettings {
  static constexpr char kFileName[] = "request_policy.json";

  std::vector<std::string> embed_hosts;     // "embed_hosts"
  std::vector<std::string> service_hosts;   // "service_hosts"
  std::string analytics_host;               // "analytics_host"
  std::string analytics_id;                 // "analytics_id"
  std::string forum_host;                   // "forum_host"

  // Reads the file; never fails: a missing file, invalid JSON or a member of the wrong type leaves that
  // member empty (non-text list entries and empty ones are skipped). Host names are kept lower case.
  static RequestPolicySettings Load(const std::filesystem::path& config_directory);
};

}  // namespace com::velmora::client::ui
