// The object-store transfers' handle of one running HTTPS transfer: start it, cancel it, set a request header
// and its rate limits, whatever the transfer client's bodies. Dropping a handle only drops a reference: a transfer
// under way runs on to its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "decentral/filetransfer_session.h"

namespace com::velmora::client::ui::s3 {

class TransferHandler {
 public:
  virtual ~TransferHandler() = default;
  virtual void start() = 0;
  // Any thread; the transfer ends with 2066 (a download with `deleteFile` without its partial file).
  virtual void cancel(bool deleteFile) = 0;
  // Before start.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Any thread: the send and the receive limit (0 none; others raised to 5760).
  virtual void setRateLimits(uint64_t uploadBytesPerSecond, uint64_t downloadBytesPerSecond) = 0;
};

template <class RequestBody, class ResponseBody>
class DownloaderHandler final : public TransferHandler {
 public:
  explicit DownloaderHandler(std::shared_ptr<decentral::Downloader<RequestBody, ResponseBody>> downloader)
      : m_downloader(std::move(downloader)) {}
  void start() override {
    if (m_downloader) m_downloader->run();
  }
  void cancel(bool deleteFile) override {
    if (m_downloader) m_downloader->cancel(deleteFile, nullptr);
  }
  void setHeader(std::string_view name, std::string_view value) override {
    if (m_downloader) m_downloader->set_header(name, value);
  }
  void setRateLimits(uint64_t uploadBytesPerSecond, uint64_t downloadBytesPerSecond) override {
    if (m_downloader) m_downloader->set_rate_limits(uploadBytesPerSecond, downloadBytesPerSecond);
  }

 private:
  std::shared_ptr<decentral::Downloader<RequestBody, ResponseBody>> m_downloader;
};

}  // namespace com::velmora::client::ui::s3
