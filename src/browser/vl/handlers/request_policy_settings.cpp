/*
 * Reads the policy's host names from a JSON file into plain strings and lists. Each member is read
 * on its own, so a bad one leaves the others intact.
 */
#include "handlers/request_policy_settings.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <absl/strings/ascii.h>
#include <nlohmann/json.hpp>

namespace com::velmora::client::ui {
namespace {

std::string text_member(const nlohmann::json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> host_list(const nlohmann::json& doc, const char* name) {
  std::vector<std::string> hosts;
  auto it = doc.find(name);
  if (it == doc.end() || !it->is_array()) return hosts;
  for (const auto& entry : *it) {
    // Lower-cased because the request filter compares these entries byte for byte with hosts its
    // URL parser has already lower-cased.
    if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) hosts.push_back(absl::AsciiStrToLower(entry.get<std::string>()));
  }
  return hosts;
}

}  // namespace

RequestPolicySettings RequestPolicySettings::Load(const std::filesystem::path& config_directory) {
  RequestPolicySettings settings;
  std::ifstream in(config_directory / kFileName, std::ios::binary);
  if (!in) return settings;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, invalid JSON yields a discarded value, which is no object, so the
  // next check returns the empty settings for it as well as for a top-level array.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return settings;
  settings.embed_hosts = host_list(doc, "embed_hosts");
  settings.service_hosts = host_list(doc, "service_hosts");
  settings.analytics_host = absl::AsciiStrToLower(text_member(doc, "analytics_host"));
  // Unlike the host names, the id keeps its case, since it is searched for verbatim in the query.
  settings.analytics_id = text_member(doc, "analytics_id");
  settings.forum_host = absl::AsciiStrToLower(text_member(doc, "forum_host"));
  return settings;
}

}  // namespace com::velmora::client::ui
