#include "voice_bridge/secret_store_linux.h"

// The search by item paths (secret-paths.h) is part of libsecret's D-Bus level interface, which it shows only
// on request.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <system_error>

#include "shell/directories.h"

namespace com::velmora::client::ui {
namespace {

const SecretSchema* profile_schema() {
  static const SecretSchema s = {SecretStore_Linux::kSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{SecretStore_Linux::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {SecretStore_Linux::kProfileAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, {}}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

const SecretSchema* shared_schema() {
  static const SecretSchema s = {SecretStore_Linux::kSharedSchemaName,
                                 SECRET_SCHEMA_NONE,
                                 {{SecretStore_Linux::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

[[noreturn]] void fail(GError* error, const char* what) {
  std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
  if (error) g_error_free(error);
  throw Secret_Store_Error(text);
}

// The attributes that find the item `name` of `owner`; the schema's name goes with them, so an item of one
// schema never answers for the other's.
struct Item_Attributes {
  Item_Attributes(const std::string& name, ISecretStore::Owner owner, const std::string& profile)
      : schema(owner == ISecretStore::Owner::profile ? profile_schema() : shared_schema()),
        table(owner == ISecretStore::Owner::profile
                  ? secret_attributes_build(schema, SecretStore_Linux::kAttribute, name.c_str(),
                                            SecretStore_Linux::kProfileAttribute, profile.c_str(), nullptr)
                  : secret_attributes_build(schema, SecretStore_Linux::kAttribute, name.c_str(), nullptr)) {}
  ~Item_Attributes() { g_hash_table_unref(table); }
  Item_Attributes(const Item_Attributes&) = delete;
  Item_Attributes& operator=(const Item_Attributes&) = delete;

  const SecretSchema* const schema;
  GHashTable* const table;
};

// One folder, one text: symbolic links and relative parts resolved where the folder exists.
std::string profile_text(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) resolved = std::filesystem::absolute(folder, error).lexically_normal();
  return resolved.string();
}

}  // namespace

SecretStore_Linux::SecretStore_Linux(const std::filesystem::path& profile)
    : m_profile(profile_text(profile)), m_cancellable(g_cancellable_new()) {}

SecretStore_Linux::~SecretStore_Linux() { g_object_unref(m_cancellable); }

void SecretStore_Linux::cancel() { g_cancellable_cancel(m_cancellable); }

std::optional<std::string> SecretStore_Linux::lookup(const std::string& name, Owner owner) {
  const Item_Attributes item(name, owner, m_profile);
  GError* error = nullptr;
  gchar* secret = secret_password_lookupv_sync(item.schema, item.table, m_cancellable, &error);
  if (error) fail(error, "secret lookup failed");
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

bool SecretStore_Linux::holds(const std::string& name, Owner owner) {
  const Item_Attributes item(name, owner, m_profile);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, m_cancellable, &error);
  if (!service) fail(error, "secret search failed");
  // The items' paths, locked ones among them as they are, without an unlock. No item objects: those made by a
  // blocking call belong to its own main context, which is gone by the time they are released, and each then
  // leaves its signal subscriptions' data behind.
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(service, item.schema, item.table, m_cancellable,
                                                                      &unlocked, &locked, &error);
  g_object_unref(service);
  const bool any = (unlocked && unlocked[0]) || (locked && locked[0]);
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (!searched || error) fail(error, "secret search failed");
  return any;
}

void SecretStore_Linux::store(const std::string& name, const std::string& label, const std::string& secret) {
  const Item_Attributes item(name, Owner::profile, m_profile);
  const std::string shown = label + " (" + m_profile + ")";
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_sync(item.schema, item.table, SECRET_COLLECTION_DEFAULT,
                                                      shown.c_str(), secret.c_str(), m_cancellable, &error);
  if (error || !stored) fail(error, "secret store failed");
}

std::shared_ptr<SecretStore_Linux> ProcessSecretStore() {
  return std::make_shared<SecretStore_Linux>(GetConfigDirectory(*ProcessCommandLine()));
}

}  // namespace com::velmora::client::ui
