#include "voice_bridge/secret_store_linux.h"

// The search by item paths (secret-paths.h) is part of libsecret's D-Bus level interface, which it shows only
// on request.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <string_view>
#include <vector>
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

// The service object of this process (a shared one), with a session for secrets when `secrets`.
SecretService* service_of(GCancellable* cancellable, bool secrets, const char* what) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(secrets ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE, cancellable, &error);
  if (!service) fail(error, what);
  return service;
}

struct Service_Ref {
  ~Service_Ref() { g_object_unref(service); }
  SecretService* const service;
};

struct Paths {
  ~Paths() { g_strfreev(list); }
  size_t size() const { return list ? g_strv_length(list) : 0; }
  gchar** list = nullptr;
};

// One libsecret call on a main context of its own, pushed as this thread's while the call lives: what its blocking
// form does, less its leak. An object that the call makes (an unlock's prompt) subscribes to signals in the
// context current when it is made, and a subscription's data is freed by a callback queued on that context when
// the object is released. The blocking form releases the call's result, and the prompt with it, once it no longer
// iterates its context, so those callbacks never ran and the data stayed behind; this one releases the result and
// then runs the context until nothing is left pending before it lets the context go.
class Own_Context_Call {
 public:
  Own_Context_Call() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
  ~Own_Context_Call() {
    g_clear_object(&m_result);
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }
  Own_Context_Call(const Own_Context_Call&) = delete;
  Own_Context_Call& operator=(const Own_Context_Call&) = delete;

  // The callback for the call's asynchronous form, its data this object.
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<Own_Context_Call*>(self)->m_result = G_ASYNC_RESULT(g_object_ref(result));
  }
  // The call's result for its finish function, once it came (the call's cancellable ends a wait on a prompt).
  GAsyncResult* result() {
    while (!m_result) g_main_context_iteration(m_context, TRUE);
    return m_result;
  }

 private:
  GMainContext* const m_context;
  GAsyncResult* m_result = nullptr;
};

// secret_service_unlock_dbus_paths_sync on a context of its own (Own_Context_Call): the number of objects
// unlocked, those in `unlocked`.
gint unlock_paths(SecretService* service, const gchar** paths, GCancellable* cancellable, gchar*** unlocked,
                  GError** error) {
  Own_Context_Call call;
  secret_service_unlock_dbus_paths(service, paths, cancellable, Own_Context_Call::done, &call);
  return secret_service_unlock_dbus_paths_finish(service, call.result(), unlocked, error);
}

}  // namespace

SecretStore_Linux::SecretStore_Linux(const std::filesystem::path& profile) : SecretStore_Linux(NameProfile(profile)) {}

SecretStore_Linux::SecretStore_Linux(const Profile_Name& name)
    : m_profile(name.id), m_folder(name.folder.string()), m_id_made(name.id_made), m_cancellable(g_cancellable_new()) {}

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
  SecretService* service = service_of(m_cancellable, false, "secret search failed");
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

bool SecretStore_Linux::unlock() {
  const Service_Ref service{service_of(m_cancellable, false, "secret unlock failed")};
  GError* error = nullptr;
  gchar* collection = secret_service_read_alias_dbus_path_sync(service.service, "default", m_cancellable, &error);
  if (error) fail(error, "secret unlock failed");
  // No default collection yet: nothing can hide there (the first store makes it).
  if (!collection || std::string_view(collection) == "/") {
    g_free(collection);
    return true;
  }
  const gchar* asked[] = {collection, nullptr};
  Paths unlocked;
  const gint count = unlock_paths(service.service, asked, m_cancellable, &unlocked.list, &error);
  g_free(collection);
  if (error) fail(error, "secret unlock failed");
  return count > 0 && unlocked.size() > 0;
}

ISecretStore::Others SecretStore_Linux::others(const std::string& name) {
  if (!m_id_made) return {};
  const Service_Ref service{service_of(m_cancellable, true, "secret search failed")};
  // Every item of the name in this schema, whatever profile it names, less this profile's own.
  GHashTable* any = secret_attributes_build(profile_schema(), kAttribute, name.c_str(), nullptr);
  const Item_Attributes own(name, Owner::profile, m_profile);
  GError* error = nullptr;
  Paths unlocked, locked, own_unlocked, own_locked;
  const gboolean searched = secret_service_search_for_dbus_paths_sync(service.service, profile_schema(), any,
                                                                      m_cancellable, &unlocked.list, &locked.list, &error) &&
                            secret_service_search_for_dbus_paths_sync(service.service, own.schema, own.table, m_cancellable,
                                                                      &own_unlocked.list, &own_locked.list, &error);
  g_hash_table_unref(any);
  if (!searched || error) fail(error, "secret search failed");
  const auto is_own = [&](const gchar* path) {
    for (const Paths* mine : {&own_unlocked, &own_locked})
      for (size_t i = 0; i < mine->size(); ++i)
        if (std::string_view(mine->list[i]) == path) return true;
    return false;
  };
  std::vector<std::string> readable, shut;
  for (size_t i = 0; i < unlocked.size(); ++i)
    if (!is_own(unlocked.list[i])) readable.push_back(unlocked.list[i]);
  for (size_t i = 0; i < locked.size(); ++i)
    if (!is_own(locked.list[i])) shut.push_back(locked.list[i]);
  Others found;
  const size_t held = readable.size() + shut.size();
  found.held = held > 0;
  if (!shut.empty()) {
    std::vector<const gchar*> asked;
    for (const std::string& path : shut) asked.push_back(path.c_str());
    asked.push_back(nullptr);
    Paths opened;
    unlock_paths(service.service, asked.data(), m_cancellable, &opened.list, &error);
    if (error) fail(error, "secret unlock failed");
    for (size_t i = 0; i < opened.size(); ++i) readable.push_back(opened.list[i]);
  }
  found.withheld = readable.size() < held;
  if (readable.empty()) return found;
  std::vector<const gchar*> asked;
  for (const std::string& path : readable) asked.push_back(path.c_str());
  asked.push_back(nullptr);
  GHashTable* secrets =
      secret_service_get_secrets_for_dbus_paths_sync(service.service, asked.data(), m_cancellable, &error);
  if (!secrets) fail(error, "secret lookup failed");
  GHashTableIter each;
  gpointer path = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&each, secrets);
  while (g_hash_table_iter_next(&each, &path, &value)) {
    if (const gchar* text = value ? secret_value_get_text(static_cast<SecretValue*>(value)) : nullptr)
      found.secrets.emplace_back(text);
  }
  g_hash_table_unref(secrets);
  if (error) fail(error, "secret lookup failed");
  found.withheld = found.secrets.size() < held;
  return found;
}

void SecretStore_Linux::store(const std::string& name, const std::string& label, const std::string& secret) {
  const Item_Attributes item(name, Owner::profile, m_profile);
  const std::string shown = label + " (" + m_folder + ")";
  GError* error = nullptr;
  const gboolean stored = secret_password_storev_sync(item.schema, item.table, SECRET_COLLECTION_DEFAULT,
                                                      shown.c_str(), secret.c_str(), m_cancellable, &error);
  if (error || !stored) fail(error, "secret store failed");
}

std::shared_ptr<SecretStore_Linux> ProcessSecretStore() {
  return std::make_shared<SecretStore_Linux>(GetConfigDirectory(*ProcessCommandLine()));
}

}  // namespace com::velmora::client::ui
