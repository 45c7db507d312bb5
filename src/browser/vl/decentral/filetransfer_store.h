// The process's store of HTTPS file-transfer objects: one per (server unique identifier, administrative
// domain), made on first use and kept until the store is cleared (or a new one needs the place of an idle one),
// so every caller shares one queue per server.
// The main context installs it as FiletransferStore's instance.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <spdlog/logger.h>

#include "decentral/transfer_services.h"

namespace com::velmora::client::ui::decentral {

class DecentralFiletransfer_Impl;
class WellKnownCache;

class FiletransferStore_Impl final : public FiletransferStore {
 public:
  static constexpr size_t kMaxTransferObjects = 64;
  using WellKnownProvider = std::function<std::shared_ptr<WellKnownCache>()>;

  // New objects run on `ioc` (which must outlive them), ask the provider's cache for their documents and trust
  // the certificates of `caFile` (a PEM file; "" for none) besides the default ones.
  FiletransferStore_Impl(boost::asio::io_context& ioc, std::shared_ptr<spdlog::logger> logger,
                         WellKnownProvider wellKnown, std::string caFile = {});
  ~FiletransferStore_Impl() override;

  // Null when the server lists no "HTTPFT" or its unique identifier or administrative domain is empty or
  // unreadable; otherwise get_or_create of the two.
  std::shared_ptr<DecentralFiletransfer> get_for_connection(uint64_t connection_id) override;
  // The server's object, made when missing; null for an empty text or when the object cannot be made (nothing
  // is kept then, so the next call tries again). At most kMaxTransferObjects are kept: a new one takes the
  // place of one nobody else holds and that moves nothing, and is not made when there is none.
  std::shared_ptr<DecentralFiletransfer_Impl> get_or_create(std::string_view serverUid, std::string_view domain);
  bool hasActiveTransfers(bool include_pending) const override;
  void clear() override;
  void set_speed_limits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) override;
  size_t size() const;

 private:
  boost::asio::io_context& m_ioc;
  std::shared_ptr<spdlog::logger> m_logger;
  WellKnownProvider m_wellKnown;
  const std::string m_caFile;
  mutable std::mutex m_lock;
  std::unordered_map<std::string, std::shared_ptr<DecentralFiletransfer_Impl>> m_transfers;
  uint64_t m_upload = 0;
  uint64_t m_download = 0;
};

}  // namespace com::velmora::client::ui::decentral
