// The first-run step of a person without an account, or never signed in: a fresh identity stored as the
// default identity "Default", and a default hotkey profile when none exists. Also where new items go and
// whether there is an account state worth showing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "binding/myvelmora_ui_callbacks.h"
#include "sync/sync_controller.h"

namespace com::velmora::client::ui {

// The client library's "currently not possible", answered for every failure of the set-up.
inline constexpr uint32_t kErrorCurrentlyNotPossible = 1796;

// A nickname of the account's rule: under 3 bytes gets "___" appended, over 30 bytes becomes its first 26
// bytes followed by "...", cut back to the start of a letter when byte 26 lies inside a UTF-8 sequence.
std::string normalised_nickname(const std::string& nickname);

class AccountSetup {
 public:
  using Result_Callback = std::function<void(uint32_t)>;

  // Neither is owned; both outlive the object.
  AccountSetup(sync::Sync& sync, MyVelmora_UI_Callbacks& ui_callbacks);

  // `nickname` empty: the account's user name. The nickname used is written back. `done` is called once,
  // before this returns, with 0 or 1796 (also while the stored items cannot be read: nothing is made then); on
  // success the page is then told the account status (disconnected).
  // A failed save after the identity was added leaves it among the items, unsaved: the library keeps its
  // default item from being removed.
  void setup_offline_account(std::string& nickname, const Result_Callback& done);
  // 1 when an identity exists, else whether account data is stored.
  void get_account_state(const Result_Callback& done);
  // Where new items go: remote while synchronisation is active, else local.
  sync::Sync_Location current_location();

 private:
  sync::Sync& m_sync;
  MyVelmora_UI_Callbacks& m_ui_callbacks;
};

}  // namespace com::velmora::client::ui
