// The three user settings of synchronisation, the item master password, change batches and saves, the
// stored account record and the small reads of the two libraries. The batch depth, the pending save and the
// mirrors change under the controller lock: the UI thread and the account manager's thread both reach them.
#include <limits>

#include "sync/controller_log.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;
namespace lib = ::com::velmora::sync;

}  // namespace

// Synchronisation must be switched on, the user mode must be 0 and the account connected. The lock
// keeps the two settings from changing between the tests.
bool Sync_Impl::is_sync_active() {
  Lock lock(m_state_lock);
  return m_using_synchronization && m_synchronization_user_mode == 0 &&
         account_connection_state() == static_cast<int32_t>(Account_Status::connected);
}

bool Sync_Impl::is_offline_with_stored_data() {
  Lock lock(m_state_lock);
  return m_using_synchronization && m_synchronization_user_mode == 0 &&
         account_connection_state() == static_cast<int32_t>(Account_Status::pseudo_connected);
}

int32_t Sync_Impl::account_connection_state() {
  return m_account_manager ? static_cast<int32_t>(m_account_manager->get_status()) : 0;
}

bool Sync_Impl::set_item_master_password(const std::string& old_password, const std::string& new_password) {
  if (m_sync_client_lib == nullptr) return false;
  const auto result = m_sync_client_lib->set_password(interfaces::Const_String_Ref(new_password));
  switch (static_cast<int32_t>(result)) {
    case 0: log_info("Updated master item password"); return true;
    case 1:
      // Result 1 is handled as an old password standing in the way: it is removed, then the call
      // repeats itself to set the new one. When the library refuses the removal, the answer is
      // false and the new password is not tried again.
      if (!m_sync_client_lib->remove_password(interfaces::Const_String_Ref(old_password))) return false;
      return set_item_master_password(std::string(), new_password);
    default:
      log_error(std::string("Failed to set item master password: ") +
                ::com::velmora::password_change_error_name(static_cast<uint32_t>(result)));
      return false;
  }
}

void Sync_Impl::clear_item_master_password(const std::string& password) {
  if (m_sync_client_lib != nullptr) m_sync_client_lib->remove_password(interfaces::Const_String_Ref(password));
}

bool Sync_Impl::has_item_master_password() {
  return m_sync_client_lib != nullptr && m_sync_client_lib->has_password();
}

bool Sync_Impl::check_item_master_password(const std::string& password) {
  return m_sync_client_lib != nullptr && m_sync_client_lib->check_password(interfaces::Const_String_Ref(password));
}

bool Sync_Impl::encrypt_with_item_master_password(const std::string& plain, std::string& out) {
  interfaces::String_Ref target(out);
  if (m_sync_client_lib != nullptr &&
      m_sync_client_lib->encrypt_with_password(interfaces::Const_String_Ref(plain), target))
    return true;
  // On false, out holds the text unencrypted, so a caller must look at the answer before treating
  // out as sealed. A failed decryption leaves out empty instead.
  out = plain;
  return false;
}

bool Sync_Impl::decrypt_with_item_master_password(const std::string& sealed, std::string& out) {
  interfaces::String_Ref target(out);
  if (m_sync_client_lib != nullptr &&
      m_sync_client_lib->decrypt_with_password(interfaces::Const_String_Ref(sealed), target))
    return true;
  out.clear();
  return false;
}

uint32_t Sync_Impl::item_count(Item_Type type) {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->get_item_count(type) : 0;
}

bool Sync_Impl::using_synchronization() {
  Lock lock(m_state_lock);
  return m_using_synchronization;
}

void Sync_Impl::set_using_synchronization(bool on) {
  Lock lock(m_state_lock);
  // Without the library this setting neither changes nor reaches storage, whereas the other two
  // are stored regardless. An unchanged value stops here too, so the library and storage hear only
  // of real changes.
  if (m_sync_client_lib == nullptr || m_using_synchronization == on) return;
  m_using_synchronization = on;
  m_sync_client_lib->set_sync_enabled(on);
  m_storage->set_using_synchronization(on);
}

int32_t Sync_Impl::synchronization_user_mode() {
  Lock lock(m_state_lock);
  return m_synchronization_user_mode;
}

void Sync_Impl::set_synchronization_user_mode(int32_t mode) {
  Lock lock(m_state_lock);
  if (m_synchronization_user_mode == mode) return;
  m_synchronization_user_mode = mode;
  m_storage->set_synchronization_user_mode(mode);
}

bool Sync_Impl::keep_account_session() {
  Lock lock(m_state_lock);
  return m_keep_account_session;
}

void Sync_Impl::set_keep_account_session(bool keep) {
  Lock lock(m_state_lock);
  if (m_keep_account_session == keep) return;
  // Set before the calls below, because both read it: with false, store_account_data removes the
  // stored account record and save_locked picks store_local_save_data. store_account_data also
  // takes the state lock again on this thread, through keep_account_session, so that lock must be
  // re-entrant.
  m_keep_account_session = keep;
  m_storage->set_keep_account_session(keep);
  if (keep) return;
  store_account_data();
  if (m_sync_client_lib != nullptr) save_locked(lock);
}

bool Sync_Impl::is_batch_open() {
  Lock lock(m_state_lock);
  return m_batch_depth != 0;
}

bool Sync_Impl::begin_batch() {
  Lock lock(m_state_lock);
  if (m_sync_client_lib == nullptr) return false;
  // Only the outermost call opens the library's batch and answers true. A nested call answers
  // false but is still counted, so it needs its own end_batch: begin, begin, end, end takes the
  // depth through 1, 2, 1, 0.
  if (++m_batch_depth != 1) return false;
  m_sync_client_lib->begin_batch();
  return true;
}

bool Sync_Impl::end_batch() {
  Lock lock(m_state_lock);
  if (m_sync_client_lib == nullptr || m_batch_depth == 0) return false;
  // The depth drops before the pending save runs; were it still above 0, save_locked would only
  // mark the save as pending again. An inner end answers true without saving anything.
  if (--m_batch_depth > 0) return true;
  bool saved = true;
  if (m_save_pending) {
    m_save_pending = false;
    saved = save_locked(lock);
  }
  int32_t count = 0;
  // Runs even when the save failed: the depth is already 0, so the next begin_batch will open a
  // new library batch.
  m_sync_client_lib->end_batch(count);
  return saved;
}

uint64_t Sync_Impl::confirmed_changes() const {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->confirmed_changes() : 0;
}

std::vector<Item_Data> Sync_Impl::unsent_changes() {
  std::vector<Item_Data> out;
  if (m_sync_client_lib == nullptr) return out;
  interfaces::String_List texts;
  m_sync_client_lib->get_unsent_changes(texts);
  for (const std::string& text : texts.take_texts()) {
    Item_Data data;
    // A text that does not parse is skipped, so the result can hold fewer entries than the library
    // reported.
    if (parse_item_data(text, data)) out.push_back(std::move(data));
  }
  return out;
}

bool Sync_Impl::sync_now() {
  return m_sync_client_lib != nullptr && m_sync_client_lib->sync_now() == lib::Item_Error::no_error;
}

bool Sync_Impl::save() {
  Lock lock(m_state_lock);
  return save_locked(lock);
}

// The unnamed parameter makes the caller show that it holds the state lock.
bool Sync_Impl::save_locked(Lock&) {
  if (m_sync_client_lib == nullptr) return false;
  if (m_batch_depth != 0) {
    // True here means the save was put off, not written. However many saves are asked for during a
    // batch, the outermost end_batch makes one and reports its result.
    m_save_pending = true;
    return true;
  }
  const bool saved = m_keep_account_session ? store_save_data() : store_local_save_data();
  if (!saved) log_error("Failed to save the items");
  return saved;
}

bool Sync_Impl::store_account_data() {
  if (!keep_account_session()) {
    m_storage->remove_account_data();
    return true;
  }
  if (!m_account_manager) return false;
  std::string record;
  interfaces::String_Ref out(record);
  const Account_Error result = m_account_manager->export_account_data(out);
  // With nothing to export yet, this counts as success and leaves the record already in storage
  // untouched.
  if (result == Account_Error::not_initialized) return true;
  if (result != Account_Error::no_error) {
    log_error(std::string("Error getting account data from account manager: ") + account_error_text(result));
    return false;
  }
  if (!m_storage->save_account_data(record)) {
    log_error("Failed to store the account data");
    return false;
  }
  return true;
}

std::string Sync_Impl::account_derived_value() {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->derive_account_secret() : std::string();
}

std::string Sync_Impl::account_derived_value_for(const std::string& text) {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->derive_secret(text) : std::string();
}

}  // namespace com::velmora::client::ui::sync
