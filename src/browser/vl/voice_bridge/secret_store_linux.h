// The desktop's Secret Service through libsecret: items of the client's own schema, in the default
// collection (the login keyring, unlocked with the session).
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

class SecretStore_Linux : public ISecretStore {
 public:
  static constexpr char kSchemaName[] = "com.velmora.client.Secret";
  static constexpr char kAttribute[] = "name";

  // Items are found by the attribute "name"; secrets are texts. Blocking D-Bus calls: never on the voice
  // library's callback thread or the UI thread.
  SecretStore_Linux();
  ~SecretStore_Linux() override;
  SecretStore_Linux(const SecretStore_Linux&) = delete;
  SecretStore_Linux& operator=(const SecretStore_Linux&) = delete;

  std::optional<std::string> lookup(const std::string& name) override;
  void store(const std::string& name, const std::string& label, const std::string& secret) override;
  void cancel() override;

 private:
  GCancellable* const m_cancellable;
};

}  // namespace com::velmora::client::ui
