// The desktop's Secret Service through libsecret: items of the client's own schema, in the default
// collection (the login keyring, unlocked with the session), each under the profile it belongs to (its id, which
// moves with its folder: NameProfile).
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/directories.h"
#include "voice_bridge/channel_password_vault.h"

namespace com::velmora::client::ui {

class SecretStore_Linux : public ISecretStore {
 public:
  // A profile's items: their name and the profile's id (its configuration folder in the build before).
  static constexpr char kSchemaName[] = "com.velmora.client.ProfileSecret";
  // The items of earlier builds: their name alone, so one per desktop user.
  static constexpr char kSharedSchemaName[] = "com.velmora.client.Secret";
  static constexpr char kAttribute[] = "name";
  static constexpr char kProfileAttribute[] = "profile";

  // The items of the profile whose configuration folder is `profile` (named by NameProfile, which makes its id
  // when it has none); secrets are texts. Blocking D-Bus calls: never on the voice library's callback thread or
  // the UI thread.
  explicit SecretStore_Linux(const std::filesystem::path& profile);
  ~SecretStore_Linux() override;
  SecretStore_Linux(const SecretStore_Linux&) = delete;
  // The items of the profile of that name.
  explicit SecretStore_Linux(const Profile_Name& name);
  SecretStore_Linux& operator=(const SecretStore_Linux&) = delete;

  // The text the profile attribute holds for this store's items.
  const std::string& profile() const { return m_profile; }

  std::optional<std::string> lookup(const std::string& name, Owner owner) override;
  bool holds(const std::string& name, Owner owner) override;
  bool unlock() override;
  // None for a profile that had its id before this start (Profile_Name::id_made false): it could have kept
  // nothing under another name, so no other profile's item is searched, unlocked or read.
  Others others(const std::string& name) override;
  // The item's label names the profile's folder too, so a keyring's window tells the profiles' items apart.
  void store(const std::string& name, const std::string& label, const std::string& secret) override;
  void cancel() override;

 private:
  const std::string m_profile;
  const std::string m_folder;
  const bool m_id_made;
  GCancellable* const m_cancellable;
};

// The store of this process's profile (the configuration folder of its command line).
std::shared_ptr<SecretStore_Linux> ProcessSecretStore();

}  // namespace com::velmora::client::ui
