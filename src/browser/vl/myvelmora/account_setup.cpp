#include "myvelmora/account_setup.h"

#include <algorithm>

#include "api/api_log.h"
#include "myvelmora/default_identity.h"

namespace com::velmora::client::ui {
namespace {

void log_error(const char* message) {
  if (auto log = apiLogger()) log->error(message);
}

}  // namespace

std::string normalised_nickname(const std::string& nickname) {
  if (nickname.size() < 3) return nickname + "___";
  if (nickname.size() <= 30) return nickname;
  // Cut before a letter, never inside one: voice servers take only UTF-8.
  size_t cut = 26;
  while (cut > 0 && (static_cast<unsigned char>(nickname[cut]) & 0xC0) == 0x80) --cut;
  return nickname.substr(0, cut) + "...";
}

AccountSetup::AccountSetup(sync::Sync& sync, MyVelmora_UI_Callbacks& ui_callbacks)
    : m_sync(sync), m_ui_callbacks(ui_callbacks) {}

sync::Sync_Location AccountSetup::current_location() {
  return m_sync->is_sync_active() ? sync::Sync_Location::remote : sync::Sync_Location::local;
}

void AccountSetup::setup_offline_account(std::string& nickname, const Result_Callback& done) {
  nickname = normalised_nickname(nickname.empty() ? m_sync->get_account_user_name() : nickname);
  const auto fail = [&done](const char* message) {
    log_error(message);
    if (done) done(kErrorCurrentlyNotPossible);
  };
  // The stored items could not be read this run: a default identity made now would be stored nowhere, and
  // the person's own comes back once they open again.
  if (m_sync->stored_items_unreadable()) return fail("No default identity is made while the stored items cannot be read");

  const std::string data = create_identity_string();
  if (data.empty()) return fail("Failed to create unique identity for default identity");

  sync::Identity identity;
  identity.location = current_location();
  identity.name = "Default";
  identity.nickname = nickname;
  identity.identity = data;
  // Stored as a plain identity first and made the default only once saved: the library never lets its default
  // identity go, and one left in the items after a failed save would be saved with the next change, and a retry
  // of the set-up would make a second "Default".
  identity.is_default = false;
  const auto id = m_sync->add_identity_item(identity);
  if (!id) return fail("Failed to add default identity");
  if (!m_sync->save()) {
    m_sync->remove_item(*id);
    return fail("Failed to save after creating default identity");
  }
  if (!m_sync->make_default_item(*id) || !m_sync->save()) return fail("Failed to save after creating default identity");

  const auto profiles = m_sync->list_hotkey_profiles();
  const bool has_default =
      std::any_of(profiles.begin(), profiles.end(), [](const sync::HotKeyProfile& p) { return p.is_default; });
  if (!has_default) {
    m_sync->begin_batch();
    sync::HotKeyProfile profile;
    profile.uuid = m_sync->new_uuid();
    profile.profile_uuid = m_sync->new_uuid();
    profile.name = "Default";
    profile.is_default = true;
    profile.location = current_location();
    const bool added = m_sync->add_hotkey_profile_with_default(profile);
    m_sync->end_batch();
    if (!added) return fail("Failed to add empty hotkeyprofile");
    m_sync->save();
  }

  if (done) done(0);
  if (m_ui_callbacks.on_account_status) m_ui_callbacks.on_account_status(sync::Account_Status::disconnected);
}

void AccountSetup::get_account_state(const Result_Callback& done) {
  if (!done) return;
  const bool has_identity = !m_sync->list_identities().empty();
  done(has_identity || m_sync->has_stored_account_data() ? 1 : 0);
}

}  // namespace com::velmora::client::ui
