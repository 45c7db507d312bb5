/*
 * Keeps one update checker matched to the stored channel and answers the page's questions from it,
 * from the settings and from the update files on disk. Reload is the one place that builds the
 * checker; the constructor, a channel change and a check asked for without a checker lead there.
 * It also fills in the directories the other methods use, so an empty config directory means no
 * successful set-up yet. Without a checker the getters still answer, with "disabled", an empty
 * text or the stored channel. HandOffPendingUpdate stands apart: it is static and works from its
 * arguments, before any object exists.
 */
#include "updates/update_manager_impl.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "binding/vl_binding_browser.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/settings_database.h"
#include "updater/installation_lock.h"
#include "updater/rollback.h"
#include "updater/server_config.h"
#include "updater/update_root.h"
#include "velmora_common_lib/src/version_store.h"

namespace com::velmora::client::ui {
namespace {

// The text goes in as an argument, not as the format string, so braces in an exception's message
// are printed as they are. Without a logger the message is dropped.
void logError(const std::string& text) {
  if (auto log = AppLogger()) log->error("{}", text);
}

// Fractions of a millisecond are cut off: 1.2345 s after the epoch gives 1234. A double holds
// whole milliseconds exactly up to 2^53, far beyond present dates.
double millisecondsOf(std::chrono::system_clock::time_point at) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

}  // namespace

UpdateManagerImpl::UpdateManagerImpl(VLBindingBrowser& owner) : UpdateManagerImpl(owner, Options()) {}

UpdateManagerImpl::UpdateManagerImpl(VLBindingBrowser& owner, Options options)
    : m_owner(owner), m_options(std::move(options)) {
  if (MainContext* context = MainContext::Get()) {
    const auto commandLine = context->GetCommandLine();
    if (commandLine->has_switch(updater::kUpdateRootKeySwitch) &&
        !updater::set_update_root_key(commandLine->switch_value(updater::kUpdateRootKeySwitch))) {
      logError("--update-root-key is not 64 hexadecimal digits: no update is accepted");
    }
  }
  // Comes after the root key switch is handled, so the key is in place before the first checker
  // exists.
  Reload();
}

UpdateManagerImpl::~UpdateManagerImpl() = default;

void UpdateManagerImpl::Reload() {
  // The old checker ends first (its thread joined here): a patch it is still preparing lands before the new one
  // judges the pending patch, which a checker of another channel would otherwise leave ready for the patch
  // program to refuse.
  m_checker.reset();
  // Built in a local and moved into m_checker at the end: when there is no context, no server or
  // an exception, m_checker stays null and getPhase says "disabled".
  std::unique_ptr<updater::Update_Checker> fresh;
  MainContext* context = MainContext::Get();
  if (context) {
    try {
      const auto commandLine = context->GetCommandLine();
      const std::string channel = context->GetSettingsDatabase().GetValueOr(kStore, kChannelKey, kDefaultChannel);
      m_configDirectory = GetConfigDirectory(*commandLine);
      m_logsDirectory = GetLogsDirectory(*commandLine);
      m_installationDirectory =
          m_options.installationDirectory.empty() ? GetExecutableDirectory() : m_options.installationDirectory;
      // A copy, because m_options is const and must serve later reloads unchanged.
      updater::Update_Checker_Options options = m_options.checker;
      if (commandLine->has_switch(kCaFileSwitch)) options.downloads.ca_file = commandLine->switch_value(kCaFileSwitch);
      // Set before the server is looked up, so getChannel can name the channel also when no
      // checker comes of it.
      m_channel = channel;
      const bool configured = !updater::read_update_server_config(m_configDirectory, channel).host.empty();
      // checkForUpdate reloads on each call while there is no checker; the flag keeps this line to
      // once per object.
      if (!configured && !m_toldUnconfigured) {
        if (auto log = AppLogger()) log->info("No update server is set up for this build: updates are not checked");
        m_toldUnconfigured = true;
      }
      m_configured = configured;
      if (configured) {
        fresh = std::make_unique<updater::Update_Checker>(channel, build_timestamp(), m_installationDirectory,
                                                          m_configDirectory, [this] { NotifyStateChanged(); }, options);
      }
    } catch (const std::exception& e) {
      logError(std::string("The update checker does not start: ") + e.what());
    }
  }
  m_checker = std::move(fresh);
}

std::string UpdateManagerImpl::getPhase() const {
  if (!m_checker) return "disabled";
  switch (m_checker->state()) {
    case updater::Update_State::idle: return "idle";
    case updater::Update_State::download: return "download";
    case updater::Update_State::validate: return "validate";
    case updater::Update_State::finished: return "finished";
  }
  // Reached only by a value outside the listed states. With no default case, a compiler can warn
  // when a new state is not handled above.
  return "unknown";
}

std::string UpdateManagerImpl::getLatestInfoJson() const { return m_checker ? m_checker->latest_info() : std::string(); }

std::string UpdateManagerImpl::getChannel() const { return m_checker ? m_checker->channel() : m_channel; }

// Reads the configuration again on each call instead of keeping a copy.
std::string UpdateManagerImpl::getServer() const {
  if (!m_checker) return {};
  const auto config = updater::read_update_server_config(m_configDirectory, m_checker->channel());
  // A build without an update host names no server: the page shows none rather than "https:///".
  return config.host.empty() ? std::string() : updater::base_url(config);
}

// A patch prepared in an earlier run waits also when no server is named now.
bool UpdateManagerImpl::isUpdateReady() const {
  return !m_configDirectory.empty() && updater::has_pending_patch(m_configDirectory);
}

// Reports the later of two times: the one kept in the settings and the one of the running checker.
// With 1700000000000 stored and a check that worked at 1700000060000, the second is stored and
// reported; a fresh checker without a success leaves the stored one standing.
UpdateManager::Check_Status UpdateManagerImpl::checkStatus() {
  Check_Status status;
  status.configured = m_configured;
  MainContext* context = MainContext::Get();
  double kept = 0;
  if (context) {
    try {
      kept = std::stod(context->GetSettingsDatabase().GetValueOr(kStore, kLastSuccessKey, "0"));
    } catch (const std::exception&) {
      kept = 0;   // a value that is no number counts as never
    }
  }
  if (m_checker) {
    const updater::Check_Outcome outcome = m_checker->last_check();
    status.checked = outcome.done;
    status.failure = outcome.failure;
    status.updateFailure = outcome.update_failure;
    status.installFailure = outcome.install_failure;
    const double worked = millisecondsOf(outcome.last_success);
    // A default time point means no check has worked yet. Since only a later time passes, repeated
    // calls do not write the settings again.
    if (outcome.last_success != std::chrono::system_clock::time_point{} && worked > kept) {
      kept = worked;
      // Converted to an integer first, as std::to_string of a double would append ".000000".
      const std::string stored = std::to_string(static_cast<int64_t>(kept));
      // When storing fails the new time is still reported, and the next call tries again because
      // it starts from the stored value.
      if (context && !context->GetSettingsDatabase().SetValue(kStore, kLastSuccessKey, stored)) {
        logError("The time of the last update check cannot be stored");
      }
    }
  }
  status.lastSuccessMs = kept;
  return status;
}

bool UpdateManagerImpl::IsInstallationLocked() const {
  return m_checker && updater::is_installation_locked(m_installationDirectory);
}

void UpdateManagerImpl::setChannel(const std::string& channel) {
  if (MainContext* context = MainContext::Get()) {
    if (!context->GetSettingsDatabase().SetValue(kStore, kChannelKey, channel)) {
      logError("The update channel cannot be stored");
    }
  }
  // Reload reads the channel back from the settings, not from the argument: if storing failed, the
  // channel in the settings stays in force.
  Reload();
}

void UpdateManagerImpl::checkForUpdate() {
  // A server named since the start (an "update_server.json" written meanwhile) is asked from now on.
  if (!m_checker) Reload();
  // Tested again, since Reload may have ended without a checker.
  if (m_checker) m_checker->check_now();
}

// True means the patch program was started, not that the update is installed. It needs no checker,
// only the directories from an earlier Reload.
bool UpdateManagerImpl::runUpdate(bool noElevate) {
  if (m_configDirectory.empty()) return false;
  const std::string channel = updater::configured_channel(m_configDirectory, m_channel);
  const bool started =
      updater::start_patcher(m_configDirectory, m_logsDirectory, m_installationDirectory, channel, noElevate);
  if (auto log = AppLogger()) {
    if (started) {
      log->info("The patch program was started");
    } else {
      log->error("The patch program could not be started");
    }
  }
  return started;
}

void UpdateManagerImpl::NotifyStateChanged() { m_owner.broadcastEvent(kStateChangedEvent); }

bool UpdateManagerImpl::HandOffPendingUpdate(const std::filesystem::path& configDirectory,
                                             const std::filesystem::path& logsDirectory,
                                             const std::filesystem::path& installationDirectory) {
  // Asked first: while another process holds the installation, nothing in it may be touched and
  // the client must not start from it.
  if (updater::is_installation_locked(installationDirectory)) return true;
  if (updater::has_interrupted_update(installationDirectory)) {
    switch (updater::lock_installation(installationDirectory)) {
      case updater::Lock_Result::locked:
        // Runs strictly between taking and releasing the lock. Afterwards control goes on to the
        // pending patch, which may still be handed over in the same start.
        updater::recover_interrupted_updates(installationDirectory);
        updater::unlock_installation();
        break;
      // Another process can take the lock between the first test and this attempt; the answer is
      // then the same as above.
      case updater::Lock_Result::held_elsewhere:
        return true;
      case updater::Lock_Result::failed:
        break;   // an installation this user may not change: it starts as it is
    }
  }
  if (!updater::has_pending_patch(configDirectory)) return false;
  // Before the program opens its settings: the stored channel is read from the file as it is.
  const std::string setting =
      SettingsDatabase::ReadValue(configDirectory / SettingsDatabase::kFileName, kStore, kChannelKey).value_or(kDefaultChannel);
  const std::string channel = updater::configured_channel(configDirectory, setting);
  // If the patch program does not start, this is false and the client starts as usual, with the
  // patch still to be handed over later.
  return updater::start_patcher(configDirectory, logsDirectory, installationDirectory, channel, false);
}

}  // namespace com::velmora::client::ui
