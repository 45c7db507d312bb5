// The page's side of the updater: the update phase, channel and server, whether a prepared update waits, and
// the check and run actions. This base answers every query with its empty value ("disabled", empty texts,
// false) and does nothing on an action, as a client without an updater; the program's UpdateManagerImpl
// (updates/) derives from it and answers for its update checker.
#pragma once

#include <string>

namespace com::velmora::client::ui {

class UpdateManager {
 public:
  virtual ~UpdateManager() = default;

  // "disabled" without an updater, else "idle", "download", "validate", "finished" or "unknown".
  virtual std::string getPhase() const { return "disabled"; }
  virtual std::string getLatestInfoJson() const { return {}; }
  virtual std::string getChannel() const { return {}; }
  // Scheme, "://", host and path of the update configuration.
  virtual std::string getServer() const { return {}; }
  // Whether the prepared update is present.
  virtual bool isUpdateReady() const { return false; }
  // How the checks stand: whether an update server is set up for this build (without one nothing is asked),
  // whether a check ended in this run, why the last one failed (empty when it worked), when one last worked
  // (milliseconds since 1970, 0 for never), why the newer build it named could not be prepared (empty
  // when none failed), and why the patch program could not install the update it was handed (empty when it
  // did, or when the service offers another one since).
  struct Check_Status {
    bool configured = false;
    bool checked = false;
    std::string failure;
    double lastSuccessMs = 0;
    std::string updateFailure;
    std::string installFailure;
  };
  virtual Check_Status checkStatus() { return {}; }
  // Stores the channel under "channel" of the update settings and reloads the configuration.
  virtual void setChannel(const std::string& channel) {}
  virtual void checkForUpdate() {}
  // Hands the prepared update to the patch program, which waits for the client to end. `noElevate` is set
  // when no prepared update is present: the patch program then only starts the client again. True when the
  // patch program took it (it was started, with the update moved to it); false when nothing was handed off and
  // the client must stay.
  virtual bool runUpdate(bool noElevate) { return false; }
};

}  // namespace com::velmora::client::ui
