#include "decentral/s3_file_transfer.h"

#include <mutex>
#include <utility>

namespace com::velmora::client::ui::s3 {
namespace {

std::mutex g_mutex;
std::shared_ptr<S3FileTransfer> g_service;

}  // namespace

std::shared_ptr<S3FileTransfer> S3FileTransfer::instance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_service;
}

void S3FileTransfer::set_instance(std::shared_ptr<S3FileTransfer> service) {
  std::shared_ptr<S3FileTransfer> old;
  std::lock_guard<std::mutex> lock(g_mutex);
  old = std::exchange(g_service, std::move(service));
}

}  // namespace com::velmora::client::ui::s3
