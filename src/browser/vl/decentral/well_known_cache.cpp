/*
 * Fetches one JSON document per domain, keeps it in memory and reads service entries out of it. A
 * request is answered from the document map or joins the domain's pending list; the first in that
 * list starts the fetch, and completed stores the result before it answers the list. Documents and
 * pending callers have separate mutexes, which are not held together or while a callback runs.
 * Replies hold weak pointers, so the cache must be owned by a shared_ptr. Reading an entry starts
 * no fetch and yields the empty text until a document is cached.
 */
#include "decentral/well_known_cache.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "decentral/filetransfer_session.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::decentral {
namespace {

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative char values,
  // which bytes above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The error_code overload reports a host name as an error instead of throwing.
bool isAddress(const std::string& host) {
  boost::system::error_code error;
  boost::asio::ip::make_address(host, error);
  return !error;
}

struct ServiceEntry {
  const char* section;
  const char* entry;
  // True when get_service_entry must pass the value through isTrustedServiceUrl; the chat entry is
  // a domain, not a URL, and is returned as it stands.
  bool address;
};

ServiceEntry entryOf(WellKnownService service) {
  switch (service) {
    case WellKnownService::Authorization:
      return {"authorization", "base_url", true};
    case WellKnownService::Chat:
      return {"chat", "domain", false};
    case WellKnownService::Files:
      return {"files", "base_url", true};
    case WellKnownService::Server:
      return {"velmora.server", "base_url", true};
  }
  return {"", "", false};
}

}  // namespace

bool isTrustedServiceUrl(std::string_view domain, std::string_view url) {
  // A base address may end at its host ("https://files.example.org").
  std::string text(url);
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos && text.find('/', scheme + 3) == std::string::npos) text += '/';
  const auto parts = splitUrl(text);
  // The domain is made a URL too, so that both hosts come out of the same parser and a port in the
  // domain stays out of the comparison.
  const auto own = splitUrl("https://" + std::string(domain) + "/");
  if (!parts || !own || !parts->https()) return false;
  const std::string host = lower(parts->host);
  const std::string base = lower(own->host);
  if (host == base) return true;
  // Names below an address do not exist; below a name they do.
  if (isAddress(base)) return false;
  // The dot keeps lookalikes out: "files.example.org" (17) ends in "example.org" (11) with '.' at
  // index 5 and passes, while "badexample.org" has 'd' at index 2 and fails. The size check also
  // guarantees that this index exists.
  return host.size() > base.size() + 1 && host.compare(host.size() - base.size(), base.size(), base) == 0 &&
         host[host.size() - base.size() - 1] == '.';
}

WellKnownCache::WellKnownCache(http_v2::Http_Client* http, std::shared_ptr<spdlog::logger> logger)
    : m_http(http), m_logger(std::move(logger)) {}

WellKnownCache::~WellKnownCache() {
  std::unordered_map<std::string, std::vector<Callback>> waiting;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    // Taken out under the lock and called after it. Weak pointers to this object have already
    // expired, so a late reply cannot answer these callers again.
    waiting.swap(m_pending);
  }
  for (auto& [domain, callbacks] : waiting) {
    for (auto& callback : callbacks) callback(std::string());
  }
}

std::string WellKnownCache::documentUrl(const std::string& scheme, const std::string& domain) {
  return scheme + "://" + domain + "/.well-known/velmora/" + std::string(kWellKnownDocumentName);
}

void WellKnownCache::get_or_request_well_known(const std::string& domain, Callback callback) {
  std::string cached;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_documentLock);
    const auto it = m_documents.find(domain);
    if (it != m_documents.end()) {
      cached = it->second;
      found = true;
    }
  }
  // Called after the block has released the lock, since the mutex is not recursive and the
  // callback may ask this cache again.
  if (found) return callback(cached);
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const auto it = m_pending.find(domain);
    if (it != m_pending.end()) {
      it->second.push_back(std::move(callback));
      return;
    }
    // The entry itself marks the fetch as running, so it must exist before request_well_known:
    // with a null client the answer arrives inside that call, and completed would find nobody to
    // answer.
    m_pending[domain].push_back(std::move(callback));
  }
  std::weak_ptr<WellKnownCache> weak = weak_from_this();
  request_well_known(domain, [weak, domain](const std::string& document) {
    if (const auto self = weak.lock()) self->completed(domain, document);
  });
}

void WellKnownCache::completed(const std::string& domain, const std::string& document) {
  // A failure is not stored, so the next request for the domain fetches again. Storing comes
  // before the pending entry is erased, so a caller who looks after the erase finds the document.
  if (!document.empty()) {
    std::lock_guard<std::mutex> lock(m_documentLock);
    m_documents[domain] = document;
  }
  std::vector<Callback> waiting;
  {
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const auto it = m_pending.find(domain);
    if (it == m_pending.end()) return;
    // Once the list is moved out and erased, a callback may request the same domain and, after a
    // failure, start a new fetch.
    waiting = std::move(it->second);
    m_pending.erase(it);
  }
  for (auto& callback : waiting) callback(document);
}

void WellKnownCache::request_well_known(const std::string& domain, Callback callback) const {
  fetch(domain, true, std::move(callback));
}

void WellKnownCache::fetch(const std::string& domain, bool secure, Callback callback) const {
  if (domain.empty() || !m_http) return callback(std::string());
  // Shared because the reply handler, the plain http attempt and the refusal path below each need
  // the same callback.
  auto shared = std::make_shared<Callback>(std::move(callback));
  std::weak_ptr<const WellKnownCache> weak = weak_from_this();
  // Capturing this is fine here because the lambda is used only before fetch returns, not in the
  // reply handler.
  const auto failed = [this, shared](int status, const std::string& message) {
    if (m_logger) m_logger->error("Failed to get well known file: status={} status_message={}", status, message);
    (*shared)(std::string());
  };
  const bool accepted = m_http->get(
      documentUrl(secure ? "https" : "http", domain), {},
      [weak, domain, secure, shared](const http_v2::Http_Reply& reply) {
        const auto self = weak.lock();
        if (!self) return;
        if (reply.succeeded() && reply.status_code() == 200) return (*shared)(reply.body());
        // No https server answered at all: the domain may serve its document in the clear only.
        if (secure && !reply.succeeded()) {
          if (self->m_logger) {
            self->m_logger->warn("Failed to get well known file over https ({}); trying http", reply.error_text());
          }
          return self->fetch(domain, false, *shared);
        }
        if (self->m_logger) {
          self->m_logger->error("Failed to get well known file: status={} status_message={}", reply.status_code(),
                                reply.succeeded() ? reply.status_message() : reply.error_text());
        }
        (*shared)(std::string());
      },
      true);
  if (accepted) return;
  // A request the client refuses to start takes the same route as a failed one: https falls back
  // to http, and a refused http request answers with the empty text.
  if (secure) return fetch(domain, false, *shared);
  failed(0, "request refused");
}

bool WellKnownCache::has_well_known(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_documentLock);
  return m_documents.count(domain) != 0;
}

std::string WellKnownCache::get_cached_well_known(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_documentLock);
  const auto it = m_documents.find(domain);
  return it == m_documents.end() ? std::string() : it->second;
}

bool WellKnownCache::is_well_known_pending(const std::string& domain) const {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  return m_pending.count(domain) != 0;
}

std::string WellKnownCache::get_service_entry(const std::string& domain, WellKnownService service) const {
  const std::string text = get_cached_well_known(domain);
  if (text.empty()) return {};
  // With exceptions off, malformed text gives a discarded value, which the is_object check below
  // turns into the empty result.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  const ServiceEntry wanted = entryOf(service);
  if (!document.is_object()) return {};
  const auto section = document.find(wanted.section);
  if (section == document.end() || !section->is_object()) return {};
  const auto entry = section->find(wanted.entry);
  if (entry == section->end() || !entry->is_string()) return {};
  std::string value = entry->get<std::string>();
  // Checked at each read against the domain asked for, so the document stays cached even when one
  // of its addresses is refused.
  if (wanted.address && !isTrustedServiceUrl(domain, value)) {
    if (m_logger) {
      m_logger->warn("Ignoring the well-known {} address of {}: not an https address of that domain", wanted.section,
                     domain);
    }
    return {};
  }
  return value;
}

}  // namespace com::velmora::client::ui::decentral
