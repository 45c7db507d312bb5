#include "voice_bridge/secret_store_linux.h"

#include <libsecret/secret.h>

#include <memory>

namespace com::velmora::client::ui {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {SecretStore_Linux::kSchemaName,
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

}  // namespace

SecretStore_Linux::SecretStore_Linux() : m_cancellable(g_cancellable_new()) {}

SecretStore_Linux::~SecretStore_Linux() { g_object_unref(m_cancellable); }

void SecretStore_Linux::cancel() { g_cancellable_cancel(m_cancellable); }

std::optional<std::string> SecretStore_Linux::lookup(const std::string& name) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), m_cancellable, &error, kAttribute, name.c_str(), nullptr);
  if (error) fail(error, "secret lookup failed");
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);
  return out;
}

void SecretStore_Linux::store(const std::string& name, const std::string& label, const std::string& secret) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     secret.c_str(), m_cancellable, &error, kAttribute, name.c_str(),
                                                     nullptr);
  if (error || !stored) fail(error, "secret store failed");
}

}  // namespace com::velmora::client::ui
