#include "api/vl_binding_browser_identity.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "api/api_log.h"
#include "api/identity_import.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/item_maps.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/identity_utilities.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kErrorOk = 0;
constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorOkNoUpdate = 3;
constexpr uint32_t kErrorCurrentlyNotPossible = 1796;
// The library raises no identity beyond this level; asking for more gives the level's identity.
constexpr int32_t kHighestLevel = 128;
constexpr char kImportTitle[] = "Import identities";
constexpr char kImportChannel[] = "Identity Import";
constexpr int32_t kLogLevelDevelop = 5;
// How often an abort repeats the library's stop while it waits for the job (a search clears a stop that
// came before it began).
constexpr auto kStopRepeat = std::chrono::milliseconds(2);

std::shared_ptr<IAccountSide> accountOf(VLBindingBrowser* binding) {
  return binding ? binding->accountSide() : nullptr;
}

// The library's level of an identity text, or its error.
std::pair<uint32_t, int32_t> qualityOf(const std::string& identity) {
  int32_t level = 0;
  const uint32_t error = vl3client_getIdentityQuality(identity.c_str(), &level);
  return {error, error == 0 ? level : 0};
}

void libraryLog(const std::string& line) { vl3client_logMessage(line.c_str(), kLogLevelDevelop, kImportChannel, 0); }

std::string describe(const AccountIdentity& identity) {
  return "name: " + identity.name + ", nickname: " + identity.nickname +
         ", phonetic nickname: " + identity.phoneticNicknames;
}

}  // namespace

VLBindingBrowserIdentity::VLBindingBrowserIdentity(VLBindingBrowser* binding) : m_binding(binding) {}

VLBindingBrowserIdentity::~VLBindingBrowserIdentity() { stopImprovement(false); }

void VLBindingBrowserIdentity::clearInProgress() {
  std::lock_guard lock(m_mutex);
  m_inProgress.clear();
}

void VLBindingBrowserIdentity::improveIdentity(std::string uuid, int32_t level, Callback<uint32_t> done) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_inProgress.empty()) {
      done(kErrorCurrentlyNotPossible);
      return;
    }
    m_inProgress = uuid;
  }
  // An earlier job has cleared its uuid already: it is only ending.
  if (m_job.joinable()) m_job.join();
  auto account = accountOf(m_binding);
  std::string start = account ? account->getIdentity(uuid).identityData : std::string();
  {
    std::lock_guard lock(m_runMutex);
    m_running = true;
  }
  Job job{std::move(account), std::move(uuid), std::move(start), level, done};
  try {
    m_job = std::thread(&VLBindingBrowserIdentity::runJob, this, std::move(job));
  } catch (const std::system_error& e) {
    if (auto log = apiLogger()) log->error("The identity's level cannot be raised: {}", e.what());
    {
      std::lock_guard lock(m_runMutex);
      m_running = false;
    }
    clearInProgress();
    done(kErrorCurrentlyNotPossible);
  }
}

void VLBindingBrowserIdentity::endJob(const Callback<uint32_t>& done, uint32_t code) {
  clearInProgress();
  done(code);
  {
    std::lock_guard lock(m_runMutex);
    m_running = false;
  }
  m_ended.notify_all();
}

void VLBindingBrowserIdentity::runJob(Job job) {
  com::velmora::set_current_thread_name("vl-identity");
  const auto [error, current] = qualityOf(job.start);
  if (error != 0) return endJob(job.done, error);
  if (current >= job.target) return endJob(job.done, kErrorOkNoUpdate);

  // Each step goes on from the previous step's identity: the first counter that reaches a level is never
  // below the one that reaches the level before it, so this finds the same identities without searching the
  // same counters again.
  std::string best = job.start;
  int32_t step = current;
  while (!m_abort.load()) {
    ++step;
    auto [code, text] = clientlib::raiseIdentityLevel(best, step);
    if (code != 0 || m_abort.load()) break;
    // The library's stop is process-wide: a search it cut short gives an identity below the step's level.
    if (qualityOf(text).second < std::min(step, kHighestLevel)) break;
    best = std::move(text);
    if (m_binding) m_binding->broadcastEventWithValues(kProgressEvent, job.uuid, VariantType(step));
    if (step >= job.target) break;
  }
  if (m_quiet.load()) {
    // What the job used is going: nothing is stored, sent or answered.
    std::lock_guard lock(m_runMutex);
    m_running = false;
    m_ended.notify_all();
    return;
  }

  uint32_t result = kErrorUndefined;
  if (job.account) {
    AccountIdentity stored = job.account->getIdentity(job.uuid);
    if (!stored.uuid.empty() && stored.identityData == job.start) {
      stored.identityData = best;
      if (job.account->updateIdentity(stored)) {
        if (m_binding) m_binding->sendListEventToFrame(kIdentitiesChangedEvent, listIdentityItems(*job.account));
        result = kErrorOk;
      }
    }
  }
  m_abort.exchange(false);
  endJob(job.done, result);
}

void VLBindingBrowserIdentity::stopImprovement(bool quiet) {
  if (quiet) m_quiet.exchange(true);
  m_abort.exchange(true);
  {
    // Repeated until the job has ended: a stop that comes just before a step's search begins is cleared by it.
    std::unique_lock lock(m_runMutex);
    while (m_running) {
      lock.unlock();
      vl3client_abortImproveIdentity();
      lock.lock();
      m_ended.wait_for(lock, kStopRepeat, [this] { return !m_running; });
    }
  }
  if (m_job.joinable()) m_job.join();
  m_abort.exchange(false);
  clearInProgress();
}

void VLBindingBrowserIdentity::abortImproveIdentity(Callback<uint32_t> done) {
  stopImprovement(false);
  done(kErrorOk);
}

void VLBindingBrowserIdentity::getIdentityQuality(std::string uuid, Callback<uint32_t, int32_t> done) {
  const auto account = accountOf(m_binding);
  const auto [error, level] = qualityOf(account ? account->getIdentity(uuid).identityData : std::string());
  done(error, level);
}

void VLBindingBrowserIdentity::getIdentityImproving(Callback<std::string> done) {
  std::string uuid;
  {
    std::lock_guard lock(m_mutex);
    uuid = m_inProgress;
  }
  done(uuid);
}

void VLBindingBrowserIdentity::importIdentities(Callback<uint32_t, std::vector<std::string>> done) {
  const auto browser = done.frame() ? done.frame()->browser() : nullptr;
  const auto host = browser ? browser->host() : nullptr;
  if (!host) {
    // The page's window is gone: no dialog can open, and nothing was imported.
    done(kErrorOk, {});
    return;
  }
  host->run_file_dialog(cef::File_Dialog_Mode::Open, kImportTitle, std::string(), {".ini"},
                        cef::make_ref<IdentityImportRunFileDialogCallback>(std::move(done)));
}

void VLBindingBrowserIdentity::exportIdentities(std::string, std::vector<std::string> uuids,
                                                Callback<PropertyMap> done) {
  if (auto log = apiLogger()) {
    for (const auto& uuid : uuids) log->info("exporting identity for identity item uuid: {}", uuid);
  }
  done(PropertyMap());
}

std::vector<PropertyMap> VLBindingBrowserIdentity::listIdentityItems(IAccountSide& account) {
  std::vector<PropertyMap> items;
  for (const auto& identity : account.getIdentities()) {
    auto facts = item_maps::identity_facts(identity.identityData);
    PropertyMap item;
    item["uuid"] = identity.uuid;
    item["name"] = identity.name;
    item["nickname"] = identity.nickname;
    item["phonetic_nicknames"] = identity.phoneticNicknames;
    item["is_default"] = identity.isDefault;
    item["unique_id"] = std::move(facts.unique_id);
    item["quality"] = facts.quality;
    item["is_remote"] = identity.storage == 1;
    items.push_back(std::move(item));
  }
  return items;
}

// ---- the import ----

IdentityImportRunFileDialogCallback::IdentityImportRunFileDialogCallback(
    Callback<uint32_t, std::vector<std::string>> done)
    : m_done(std::move(done)) {}

void IdentityImportRunFileDialogCallback::on_file_dialog_dismissed(std::vector<std::string> paths) {
  std::vector<std::string> added;
  const auto binding = VLBindingBrowser::instance();
  const auto account = accountOf(binding.get());
  const auto log = apiLogger();
  for (const auto& path : paths) {
    if (log) log->info("path: {}", path);
    std::string refusal;
    const auto text = readIdentityFile(path, refusal);
    if (!text) {
      if (log) log->warn("The identity file {} is not read: {}", path, refusal);
      continue;
    }
    if (!account) continue;
    std::vector<AccountIdentity> identities;
    for (auto& parsed : parseIdentityFile(*text, account->storageForNewItems())) {
      if (clientlib::getLibraryString(parsed.identity).first != 0) {
        if (log) log->info("identity not valid");
        continue;
      }
      AccountIdentity identity;
      identity.identityData = std::move(parsed.identity);
      identity.name = std::move(parsed.name);
      identity.nickname = std::move(parsed.nickname);
      identity.phoneticNicknames = std::move(parsed.phoneticNickname);
      identity.storage = parsed.storage;
      identities.push_back(std::move(identity));
    }
    if (identities.empty()) continue;
    const AddedIdentities result = account->addIdentities(identities);
    for (const auto& identity : result.added) {
      added.push_back(identity.uuid);
      libraryLog("Successfully added identity with " + describe(identity));
    }
    for (const auto& identity : result.refused) libraryLog("Failed to add identity with " + describe(identity));
    // The program's account side tells nobody of its changes: the pages hear of new identities from here.
    if (!result.added.empty()) {
      binding->sendListEventToFrame(VLBindingBrowserIdentity::kIdentitiesChangedEvent,
                                      VLBindingBrowserIdentity::listIdentityItems(*account));
    }
  }
  m_done(0, added);
}

}  // namespace com::velmora::client::ui
