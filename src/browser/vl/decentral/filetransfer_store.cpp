/*
 * Hands out one shared transfer object per server and applies common speed limits to them. A
 * connection is turned into the server's two texts, which together form the map key; a miss builds
 * an object, gives it the current limits and certificate file, and stores it. One mutex guards the
 * map and both limits. It is not recursive, so ending objects and passing new limits on to them
 * happen after it is released.
 */
#include "decentral/filetransfer_store.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "decentral/decentral_filetransfer.h"
#include "decentral/well_known_cache.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::decentral {
namespace {

constexpr size_t kServerUniqueIdentifier = 0;
constexpr size_t kServerAdministrativeDomain = 92;

}  // namespace

FiletransferStore_Impl::FiletransferStore_Impl(boost::asio::io_context& ioc, std::shared_ptr<spdlog::logger> logger,
                                               WellKnownProvider wellKnown, std::string caFile)
    : m_ioc(ioc), m_logger(std::move(logger)), m_wellKnown(std::move(wellKnown)), m_caFile(std::move(caFile)) {}

FiletransferStore_Impl::~FiletransferStore_Impl() { clear(); }

std::shared_ptr<DecentralFiletransfer> FiletransferStore_Impl::get_for_connection(uint64_t connection_id) {
  if (!clientlib::serverHasCapability(connection_id,
                                      clientlib::ServerCapability::HttpFileTransfer)) {
    return nullptr;
  }
  const auto uid = clientlib::queryServerText(connection_id, kServerUniqueIdentifier);
  const auto domain = clientlib::queryServerText(connection_id, kServerAdministrativeDomain);
  // Each query answers with a status and a text; the text counts only when the status is 0.
  if (uid.first != 0 || domain.first != 0) return nullptr;
  return get_or_create(uid.second, domain.second);
}

std::shared_ptr<DecentralFiletransfer_Impl> FiletransferStore_Impl::get_or_create(std::string_view serverUid,
                                                                                  std::string_view domain) {
  if (serverUid.empty() || domain.empty()) return nullptr;
  const std::string key = std::string(domain) + std::string(serverUid);
  std::shared_ptr<DecentralFiletransfer_Impl> idle;  // ends outside the lock
  std::lock_guard<std::mutex> lock(m_lock);
  const auto it = m_transfers.find(key);
  if (it != m_transfers.end()) return it->second;
  if (m_transfers.size() >= kMaxTransferObjects) {
    // Full: an object nobody else holds and that moves nothing makes room; else nothing new is made.
    const auto unused = std::find_if(m_transfers.begin(), m_transfers.end(), [](const auto& entry) {
      // A count of 1 means the map's own reference is the only one. The store hands out further
      // ones only under m_lock, so no caller can obtain the object between this test and its
      // removal.
      return entry.second.use_count() == 1 && !entry.second->has_transfers(false);
    });
    if (unused == m_transfers.end()) {
      if (m_logger) m_logger->warn("No file transfer for {}: {} servers' transfers are in use", domain, m_transfers.size());
      return nullptr;
    }
    idle = std::move(unused->second);
    m_transfers.erase(unused);
  }
  // The provider and create both run while m_lock is held, so neither may call back into this
  // store.
  auto made = DecentralFiletransfer_Impl::create(m_ioc, m_logger, m_wellKnown ? m_wellKnown() : nullptr, serverUid,
                                                 domain);
  if (!made) return nullptr;
  // set_speed_limits reaches only objects already in the map, so a new one has to take the stored
  // limits here.
  made->set_speed_limits(m_upload, m_download);
  made->set_ca_file(m_caFile);
  m_transfers.emplace(key, made);
  return made;
}

bool FiletransferStore_Impl::hasActiveTransfers(bool include_pending) const {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& [key, transfer] : m_transfers) {
    if (transfer->has_transfers(include_pending)) return true;
  }
  return false;
}

void FiletransferStore_Impl::clear() {
  std::unordered_map<std::string, std::shared_ptr<DecentralFiletransfer_Impl>> dropped;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    dropped.swap(m_transfers);
  }
  // Objects nobody else holds end here, outside the store's lock (their ends wait for their transfers).
}

void FiletransferStore_Impl::set_speed_limits(uint64_t upload, uint64_t download) {
  std::vector<std::shared_ptr<DecentralFiletransfer_Impl>> transfers;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Storing the limits and copying the objects under one lock leaves no gap: an object made at
    // the same time is either in this list or created with the new values.
    m_upload = upload;
    m_download = download;
    for (const auto& [key, transfer] : m_transfers) transfers.push_back(transfer);
  }
  for (const auto& transfer : transfers) transfer->set_speed_limits(upload, download);
}

size_t FiletransferStore_Impl::size() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_transfers.size();
}

}  // namespace com::velmora::client::ui::decentral
