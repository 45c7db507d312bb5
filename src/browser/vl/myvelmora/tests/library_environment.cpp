// The client library is initialised once for the whole program: identities are made with it.
#include <gtest/gtest.h>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace {

class Client_Library : public ::testing::Environment {
 public:
  void SetUp() override {
    ClientUIFunctions functions{};
    ClientUIFunctionsRare rare{};
    ASSERT_EQ(vl3client_initClientLib(&functions, &rare, 0, nullptr, nullptr), 0u);
  }
  void TearDown() override { vl3client_destroyClientLib(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Client_Library);

}  // namespace
