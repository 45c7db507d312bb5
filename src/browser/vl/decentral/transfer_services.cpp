/*
 * Keeps the process-wide store in one mutex-guarded pointer; transferFor copies that pointer and
 * calls the store after the lock is released.
 */
#include "decentral/transfer_services.h"

#include <mutex>
#include <utility>

namespace com::velmora::client::ui::decentral {
namespace {

std::mutex g_mutex;
std::shared_ptr<FiletransferStore> g_store;

}  // namespace

std::shared_ptr<FiletransferStore> FiletransferStore::get_instance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_store;
}

void FiletransferStore::set_instance(std::shared_ptr<FiletransferStore> store) {
  // Declared before the lock, so the replaced store is destroyed after the mutex is free and its
  // destructor may call get_instance.
  std::shared_ptr<FiletransferStore> old;
  std::lock_guard<std::mutex> lock(g_mutex);
  old = std::exchange(g_store, std::move(store));
}

std::shared_ptr<DecentralFiletransfer> FiletransferStore::transferFor(uint64_t connection_id) {
  const auto store = get_instance();
  return store ? store->get_for_connection(connection_id) : nullptr;
}

}  // namespace com::velmora::client::ui::decentral
