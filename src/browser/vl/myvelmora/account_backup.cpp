// The account facade's backup keys and item fallback: the service's backup of the account's key asked for,
// handed back to open the items, or the account's data reset on the service with a new backup key.
#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"

namespace com::velmora::client::ui {
namespace {

using ::com::velmora::account::Management_Error;

constexpr uint32_t code_of(Management_Error e) { return static_cast<uint32_t>(e); }

}  // namespace

void MyVelmora::Account::request_new_backup_key(const std::string& password, Key_Done&& done) {
  auto answer = Answer_Once<uint32_t, const std::string&>::make(std::move(done), kManagementUnanswered, std::string());
  auto payload = context_with<2>(std::function<void(Management_Error, const std::string&)>(
      [answer](Management_Error e, const std::string& key) { (*answer)(code_of(e), key); }));
  // "unknown" from the controller means sent: the key comes with the backup-key event.
  const Management_Error result = impl().request_new_backup_key(password, payload);
  if (result != Management_Error::unknown) (*answer)(code_of(result), std::string());
}

void MyVelmora::Account::use_backup_key(const std::string& backup_key, Code_Done&& done) {
  auto answer = Answer_Once<uint32_t>::make(std::move(done), kManagementUnanswered);
  auto payload = context_with<1>(
      std::function<void(Management_Error)>([answer](Management_Error e) { (*answer)(code_of(e)); }));
  impl().use_backup_key(backup_key, payload, [answer](Management_Error e) { (*answer)(code_of(e)); });
}

void MyVelmora::Account::start_item_fallback(Key_Done&& done) {
  auto answer = Answer_Once<uint32_t, const std::string&>::make(std::move(done), kManagementUnanswered, std::string());
  // Run by this facade's management listener only, so `this` is alive.
  auto payload = context_with<1>(std::function<void(Management_Error)>([this, answer](Management_Error e) {
    std::string key;
    {
      std::unique_lock lock(m_backup_key_mutex);
      key = std::move(m_pending_backup_key);
      m_pending_backup_key.clear();
    }
    (*answer)(code_of(e), key);
  }));
  impl().start_item_fallback(payload);
}

}  // namespace com::velmora::client::ui
