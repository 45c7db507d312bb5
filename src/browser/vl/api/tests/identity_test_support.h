// Identities of the voice library for the tests of the domains that keep them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace binding_test {

// A new identity text of the library (empty, and a failure, when it makes none).
inline std::string newIdentity() {
  char* text = nullptr;
  EXPECT_EQ(vl3client_createIdentity(&text), 0u);
  std::string identity = text ? text : "";
  freeMemory(text);
  return identity;
}

// The identity's security level, -1 for a text that is no identity.
inline int32_t levelOf(const std::string& identity) {
  int32_t level = -1;
  return vl3client_getIdentityQuality(identity.c_str(), &level) == 0 ? level : -1;
}

}  // namespace binding_test
