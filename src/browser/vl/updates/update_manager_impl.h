// The program's updater behind the page's update methods: it owns the one update checker (made again when
// the channel changes), answers the page's questions from it, turns its state changes into the page's
// "updateStateChanged", hands a prepared update to the patch program, and decides at start-up whether the
// client may start at all.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "binding/update_manager.h"
#include "updater/update_checker.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class UpdateManagerImpl : public UpdateManager {
 public:
  // The settings "Updates"/"channel" (default "latest") of the main context's profile. Switches:
  // "--update-root-key=<64 hex digits>" (the key patches must lead to) and "--update-ca-file=<PEM>" (trust
  // anchors beside the system's for the update service).
  static constexpr char kStore[] = "Updates";
  static constexpr char kChannelKey[] = "channel";
  // When a check last worked, in milliseconds since 1970: kept across runs for the settings' line.
  static constexpr char kLastSuccessKey[] = "last_success";
  static constexpr char kDefaultChannel[] = "latest";
  static constexpr char kCaFileSwitch[] = "update-ca-file";
  static constexpr char kStateChangedEvent[] = "updateStateChanged";

  // What differs in tests: another installation folder than the executable's, the checker's clock.
  struct Options {
    std::filesystem::path installationDirectory;   // empty: the executable's
    updater::Update_Checker_Options checker;        // its download settings come from the switches
  };

  // Reads the channel and the directories from the main context and starts a checker (UI thread).
  explicit UpdateManagerImpl(VLBindingBrowser& owner);
  UpdateManagerImpl(VLBindingBrowser& owner, Options options);
  ~UpdateManagerImpl() override;
  UpdateManagerImpl(const UpdateManagerImpl&) = delete;
  UpdateManagerImpl& operator=(const UpdateManagerImpl&) = delete;

  // Replaces the checker with a fresh one for the stored channel; the old one's thread is joined here, before the
  // fresh one starts. Without
  // an update server for this build and profile there is none: one info line says so and nothing is asked.
  void Reload();

  std::string getPhase() const override;
  std::string getLatestInfoJson() const override;
  std::string getChannel() const override;
  std::string getServer() const override;
  bool isUpdateReady() const override;
  Check_Status checkStatus() override;
  void setChannel(const std::string& channel) override;
  void checkForUpdate() override;
  bool runUpdate(bool noElevate) override;

  // Whether another process updates the installation now.
  bool IsInstallationLocked() const;

  // At start-up, before any window: true when the client must end at once (another process holds the
  // installation's lock, or the pending patch went to the patch program, with the channel stored in the
  // profile's settings). An update cut short is put back first, under the lock.
  static bool HandOffPendingUpdate(const std::filesystem::path& configDirectory,
                                   const std::filesystem::path& logsDirectory,
                                   const std::filesystem::path& installationDirectory);

 private:
  void NotifyStateChanged();

  VLBindingBrowser& m_owner;
  const Options m_options;
  std::unique_ptr<updater::Update_Checker> m_checker;
  bool m_configured = false;   // an update server is named (else no checker runs and nothing is asked)
  bool m_toldUnconfigured = false;
  std::string m_channel;       // the stored channel, also while no checker runs
  std::filesystem::path m_configDirectory;
  std::filesystem::path m_logsDirectory;
  std::filesystem::path m_installationDirectory;
};

}  // namespace com::velmora::client::ui
