// The well-known documents of domains (a chat server's, a voice server's administrative domain): a small JSON
// document that names the base addresses of the domain's services. Each domain's document is fetched once
// through the process's HTTP client (https first, plain http when no https server answers) and kept for the
// process; callers of one domain share one fetch. Only service addresses that are https and on the domain
// itself (or a name below it) are handed out, so no token leaves for another host or in the clear. Always shared.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <spdlog/logger.h>

namespace com::velmora::http_v2 {
class Http_Client;
}

namespace com::velmora::client::ui::decentral {

// The last path piece of every document's address.
inline constexpr std::string_view kWellKnownDocumentName = "4ea3a86d-c671-5846-931d-15cce4f8501c";

// The services a document names: 0 "authorization"."base_url", 1 "chat"."domain", 2 "files"."base_url",
// 3 "velmora.server"."base_url".
enum class WellKnownService : int { Authorization = 0, Chat = 1, Files = 2, Server = 3 };

// True when `url` is an https URL (a path after the host is optional) whose host is the host of `domain` (which
// may carry a port) or a name below it ("files.example.org" below "example.org"); hosts compare without case.
bool isTrustedServiceUrl(std::string_view domain, std::string_view url);

class WellKnownCache : public std::enable_shared_from_this<WellKnownCache> {
 public:
  using Callback = std::function<void(const std::string& document)>;

  // `http` is not owned and may be null (every fetch then fails); it must outlive the cache's requests, whose
  // replies reach the cache only while it lives.
  WellKnownCache(http_v2::Http_Client* http, std::shared_ptr<spdlog::logger> logger);
  // Callers still waiting get the empty text.
  ~WellKnownCache();
  WellKnownCache(const WellKnownCache&) = delete;
  WellKnownCache& operator=(const WellKnownCache&) = delete;

  // The domain's document, or the empty text when none could be had, exactly once: at once (on this thread)
  // when it is cached, else when the fetch for the domain ends (on the HTTP client's thread). Callers are
  // called without the cache's locks held and may call it again.
  void get_or_request_well_known(const std::string& domain, Callback callback);
  // One fetch without caching: the body of a 200 reply, else the empty text.
  void request_well_known(const std::string& domain, Callback callback) const;
  bool has_well_known(const std::string& domain) const;
  // The cached document; empty when the domain has none.
  std::string get_cached_well_known(const std::string& domain) const;
  bool is_well_known_pending(const std::string& domain) const;
  // The service's entry of the cached document, without fetching; empty when the domain has no document, the
  // document lacks the entry, or (for the addresses) the entry is not a trusted address of the domain (logged).
  std::string get_service_entry(const std::string& domain, WellKnownService service) const;

  // The document's address for a scheme ("https" or "http").
  static std::string documentUrl(const std::string& scheme, const std::string& domain);

 private:
  void fetch(const std::string& domain, bool secure, Callback callback) const;
  void completed(const std::string& domain, const std::string& document);

  mutable std::mutex m_documentLock;
  std::unordered_map<std::string, std::string> m_documents;
  http_v2::Http_Client* m_http;
  mutable std::mutex m_pendingLock;
  std::unordered_map<std::string, std::vector<Callback>> m_pending;
  std::shared_ptr<spdlog::logger> m_logger;
};

}  // namespace com::velmora::client::ui::decentral
