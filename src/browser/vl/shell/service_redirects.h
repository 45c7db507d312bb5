// The optional overrides of the online services' addresses, read once per process from
// "sync_redirect.json" in the configuration directory. An empty field keeps the component's default.
#pragma once

#include <filesystem>
#include <string>

namespace com::velmora::client::ui {

// One service address; the two lookup entries pass as vldns::Named_Server_Lookup_Info{url} to the resolver.
struct ServiceEndpoint {
  std::string url;
};

struct ServiceRedirects {
  static constexpr char kFileName[] = "sync_redirect.json";

  struct ApiEndpoint {
    std::string url;
    std::string bucket;
    std::string push_url;
  };
  // The middle-layer service's user name and password exist only in the file: never log them.
  struct WebEndpoint {
    std::string url;
    std::string middlelayer_url;
    std::string username;
    std::string password;
  };

  ApiEndpoint api;                    // "API": "url", "bucket", "push_url"
  WebEndpoint web;                    // "Web": "url", "middlelayer_url", "username", "password"
  ServiceEndpoint named_server;       // "NamedServer"
  ServiceEndpoint lookup_server;      // "LookupServer"
  ServiceEndpoint server_provisioning;// "ServerProvisioning"
  ServiceEndpoint dashboard_layout;   // "DashboardLayout"
  ServiceEndpoint matrix_lookup;      // "MatrixLookup"
  ServiceEndpoint central_search;     // "CentralSearch"
  ServiceEndpoint central_short_url;  // "CentralShortUrl"
  ServiceEndpoint badges_info;        // "BadgesInfo"
  ServiceEndpoint oembed;             // "OEmbed": the whole prefix of the addresses oEmbed requests may use

  // Reads the file; never fails: a missing file, invalid JSON or a wrong type leaves fields empty. In the
  // "API" and "Web" groups the first missing or non-text member ends the group (earlier ones stay); each
  // single-address entry stands alone. Logs nothing.
  static ServiceRedirects Load(const std::filesystem::path& path);
};

}  // namespace com::velmora::client::ui
