// The identity domain of the page's API: an identity's security level raised in the background (one job at a
// time, every level reached told to the pages, the result stored in the identity when nobody changed it
// meanwhile), stopped, asked for; identities imported from a file the user picks; the export's fixed answer.
// One per process, as a part of the binding object; the methods run on the UI thread, the job on its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/account_side.h"
#include "binding/vl_api_binding_base.h"
#include "cef/browser.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserIdentity : public VLBindingBaseIdentity<VLBindingBrowserIdentity> {
 public:
  static constexpr char kProgressEvent[] = "identityQualityImproveProgressEvent";
  static constexpr char kIdentitiesChangedEvent[] = "identitiesChangedEvent";

  // `binding` holds the account side and sends the events; not owned, outlives the domain's jobs.
  explicit VLBindingBrowserIdentity(VLBindingBrowser* binding);
  // Stops a running job, which still answers its page.
  ~VLBindingBrowserIdentity() override;

  // Starts the job that raises the identity to `level` and answers when it ends: 0 when the best identity
  // reached was stored (also after an abort), 1 when the identity changed or went meanwhile or its write
  // failed, 3 when it already has the level (nothing searched or stored), 519 for a uuid without a readable
  // identity, 1801 without the voice library, 1796 while another job runs or when no thread can start. Each
  // step reached sends "identityQualityImproveProgressEvent" [uuid, level].
  void improveIdentity(std::string uuid, int32_t level, Callback<uint32_t> done) override;
  // Ends a running job (it answers first, with what it stored) and answers 0, also when none ran.
  void abortImproveIdentity(Callback<uint32_t> done) override;
  // 0 and the identity's level; 519 and 0 for a uuid without a readable identity, 1801 and 0 without the
  // voice library.
  void getIdentityQuality(std::string uuid, Callback<uint32_t, int32_t> done) override;
  // The uuid of the identity a job raises, "" while none runs.
  void getIdentityImproving(Callback<std::string> done) override;
  // Opens the file dialog "Import identities" (one ".ini" file) on the calling page's browser; when it closes,
  // answers 0 and the uuids of the identities added from the file (none when cancelled or none was new).
  void importIdentities(Callback<uint32_t, std::vector<std::string>> done) override;
  // Logs each uuid and answers an empty map: nothing is exported.
  void exportIdentities(std::string unused, std::vector<std::string> uuids, Callback<PropertyMap> done) override;

  // Ends a running job before what it uses goes. Quiet: the job stores, sends and answers nothing.
  void stopImprovement(bool quiet);

  // The identities as the pages list them: "uuid", "name", "nickname", "phonetic_nicknames", "is_default",
  // "unique_id" ("" when it cannot be derived), "quality" (0 when it cannot be read), "is_remote".
  static std::vector<PropertyMap> listIdentityItems(IAccountSide& account);

 private:
  struct Job {
    std::shared_ptr<IAccountSide> account;
    std::string uuid;
    std::string start;   // the identity text when the job began
    int32_t target = 0;
    Callback<uint32_t> done;
  };
  void runJob(Job job);
  // The job's end: the in-progress uuid cleared, the page answered, abort waiters woken.
  void endJob(const Callback<uint32_t>& done, uint32_t code);
  void clearInProgress();

  VLBindingBrowser* const m_binding;
  std::thread m_job;
  std::atomic<bool> m_abort{false};
  std::atomic<bool> m_quiet{false};
  std::mutex m_mutex;   // guards m_inProgress
  std::string m_inProgress;
  std::mutex m_runMutex;   // guards m_running
  std::condition_variable m_ended;
  bool m_running = false;
};

// The completion of the import's file dialog: reads the chosen files and adds their identities to the account
// side of the binding that exists when the dialog closes (none once the program quits: then nothing is added).
class IdentityImportRunFileDialogCallback : public cef::File_Dialog_Callback {
 public:
  explicit IdentityImportRunFileDialogCallback(Callback<uint32_t, std::vector<std::string>> done);
  // Every file's identities, parsed, checked by the voice library and added to the account side (the store's
  // choice of storage for all); additions and refusals logged in the voice library's log ("Identity Import"),
  // never an identity's text. Answers 0 and the added identities' uuids.
  void on_file_dialog_dismissed(std::vector<std::string> paths) override;

 private:
  Callback<uint32_t, std::vector<std::string>> m_done;
};

}  // namespace com::velmora::client::ui
