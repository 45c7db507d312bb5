/*
 * Loads the service overrides by parsing the whole file first and copying text members into the
 * fields afterwards, so a syntax error anywhere leaves every field empty. ReadGroup does the
 * copying for one named object and returns silently at whatever does not fit.
 */
#include "shell/service_redirects.h"

#include <fstream>
#include <initializer_list>
#include <utility>

#include <nlohmann/json.hpp>

namespace com::velmora::client::ui {

namespace {

// Reads the named text members of `group` in order into the fields, stopping at the first one that is
// missing or no text (or when the group is no object).
void ReadGroup(const nlohmann::json& document, const char* group,
               std::initializer_list<std::pair<const char*, std::string*>> fields) {
  auto it = document.find(group);
  if (it == document.end() || !it->is_object()) return;
  for (const auto& [key, field] : fields) {
    auto member = it->find(key);
    // Order matters here: with a valid "url", a numeric "bucket" and a valid "push_url", only the
    // url is taken, since the bucket ends the group.
    if (member == it->end() || !member->is_string()) return;
    *field = member->get<std::string>();
  }
}

}  // namespace

ServiceRedirects ServiceRedirects::Load(const std::filesystem::path& path) {
  ServiceRedirects redirects;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return redirects;
  nlohmann::json document;
  try {
    std::ifstream in(path, std::ios::binary);
    // The last two arguments make the parser throw on errors and treat comments as errors. A file
    // that exists but cannot be opened reads as empty input, which throws too and ends in the
    // defaults.
    document = nlohmann::json::parse(in, nullptr, true, false);
  } catch (const std::exception&) {
    return redirects;
  }
  if (!document.is_object()) return redirects;

  ReadGroup(document, "API", {{"url", &redirects.api.url}, {"bucket", &redirects.api.bucket},
                              {"push_url", &redirects.api.push_url}});
  ReadGroup(document, "Web", {{"url", &redirects.web.url}, {"middlelayer_url", &redirects.web.middlelayer_url},
                              {"username", &redirects.web.username}, {"password", &redirects.web.password}});
  // The entries point into the local result, so each ReadGroup call fills its field in place.
  for (const auto& [group, entry] : std::initializer_list<std::pair<const char*, ServiceEndpoint*>>{
           {"NamedServer", &redirects.named_server},
           {"LookupServer", &redirects.lookup_server},
           {"ServerProvisioning", &redirects.server_provisioning},
           {"DashboardLayout", &redirects.dashboard_layout},
           {"MatrixLookup", &redirects.matrix_lookup},
           {"CentralSearch", &redirects.central_search},
           {"CentralShortUrl", &redirects.central_short_url},
           {"BadgesInfo", &redirects.badges_info},
           {"OEmbed", &redirects.oembed}})
    ReadGroup(document, group, {{"url", &entry->url}});
  return redirects;
}

}  // namespace com::velmora::client::ui
