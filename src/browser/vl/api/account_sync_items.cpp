// The account domain's rows over the synchronised items and the first-run set-up: the bookmark tree, the
// whisper lists and the contacts as the sync facade lists them, the sync switch, the account state and the
// offline set-up. Before the account services exist each answers its default at once; the switch then does
// nothing.
#include <string>
#include <vector>

#include "api/account_domain.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/account_setup.h"
#include "myvelmora/sync_facade.h"

namespace com::velmora::client::ui {
namespace {

MyVelmora* servicesOf(VLBindingBrowser* binding) { return binding != nullptr ? binding->myVelmora() : nullptr; }

MyVelmora::Sync* syncOf(VLBindingBrowser* binding) {
  MyVelmora* services = servicesOf(binding);
  return services != nullptr ? services->sync() : nullptr;
}

AccountSetup* setupOf(VLBindingBrowser* binding) {
  MyVelmora* services = servicesOf(binding);
  return services != nullptr ? services->account_setup() : nullptr;
}

}  // namespace

void VLBindingBrowserAccount::getAccountState(Callback<uint32_t> done) {
  AccountSetup* setup = setupOf(m_binding);
  if (setup == nullptr) {
    done(0u);
    return;
  }
  setup->get_account_state(AccountSetup::Result_Callback(done));
}

void VLBindingBrowserAccount::setupOfflineAccount(std::string nickname, Callback<uint32_t> done) {
  AccountSetup* setup = setupOf(m_binding);
  if (setup == nullptr) {
    done(0u);
    return;
  }
  setup->setup_offline_account(nickname, AccountSetup::Result_Callback(done));
}

void VLBindingBrowserAccount::getSyncQuestions(Callback<std::vector<PropertyMap>> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  if (sync == nullptr) {
    done(std::vector<PropertyMap>());
    return;
  }
  sync->get_sync_questions([&done](uint32_t, const std::vector<PropertyMap>& questions) { done(questions); });
}

void VLBindingBrowserAccount::answerSyncQuestion(std::string uuid, std::vector<std::string> keepHere, bool keepItem,
                                                 Callback<uint32_t> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  // 7: no such question waits (the item error's "no data").
  done(sync == nullptr ? 7u : sync->answer_sync_question(uuid, keepHere, keepItem));
}

void VLBindingBrowserAccount::getBookmarks(Callback<uint32_t, PropertyMap> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  if (sync == nullptr) {
    done(0u, PropertyMap());
    return;
  }
  sync->get_bookmarks(MyVelmora::Sync::Map_Callback(done));
}

void VLBindingBrowserAccount::getWhisperlists(Callback<uint32_t, std::vector<PropertyMap>> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  if (sync == nullptr) {
    done(0u, std::vector<PropertyMap>());
    return;
  }
  sync->get_whisperlists(MyVelmora::Sync::Maps_Callback(done));
}

void VLBindingBrowserAccount::getContacts(Callback<uint32_t, std::vector<PropertyMap>> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  if (sync == nullptr) {
    done(0u, std::vector<PropertyMap>());
    return;
  }
  sync->get_contacts(MyVelmora::Sync::Maps_Callback(done));
}

void VLBindingBrowserAccount::getSyncEnabledState(Callback<bool> done) {
  MyVelmora::Sync* sync = syncOf(m_binding);
  if (sync == nullptr) {
    done(false);
    return;
  }
  sync->get_using_synchronization(std::function<void(bool)>(done));
}

void VLBindingBrowserAccount::setSyncEnabledState(bool enabled) {
  if (MyVelmora::Sync* sync = syncOf(m_binding)) sync->set_using_synchronization(enabled);
}

}  // namespace com::velmora::client::ui
