// Keeps a secret in the desktop's Secret Service as an earlier build did: one item of that name, of the shared
// schema, for every profile of the desktop user (tests of the profiles that take it over). Throws
// std::runtime_error when the store fails.
#pragma once

#include <libsecret/secret.h>

#include <stdexcept>
#include <string>

#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui {

inline void storeAsAnEarlierBuild(const std::string& name, const std::string& secret) {
  static const SecretSchema schema = {SecretStore_Linux::kSharedSchemaName,
                                      SECRET_SCHEMA_NONE,
                                      {{SecretStore_Linux::kAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "earlier build",
                                                     secret.c_str(), nullptr, &error, SecretStore_Linux::kAttribute,
                                                     name.c_str(), nullptr);
  const std::string text = error && error->message ? error->message : "not stored";
  if (error) g_error_free(error);
  if (!stored) throw std::runtime_error("secret store failed: " + text);
}

}  // namespace com::velmora::client::ui
