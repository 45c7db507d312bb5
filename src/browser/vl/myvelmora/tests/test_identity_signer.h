// The fake account service as an identity signer under the root the voice library's tests trust: the seed that
// makes it sign the account's identity at a sign-in, and the id that identity carries. Header only.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "velmcloud_sync_client_lib/tests/identity_fixture.h"
#include "velmora_client_lib/tests/loopback_helpers.h"

namespace com::velmora::client::ui::test {

// The fake's identity of the account: version 1, then 32 zero bytes.
inline const std::string kAccountId = std::string(1, '\x01') + std::string(32, '\0');

// A signing block valid around now under the root the voice server's chain starts from too.
inline identity_test::Signing_Service signer_under_test_root() {
  namespace vl3cert = ::com::velmora3::vl3cert;
  const uint64_t now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  identity_test::Signing_Service signer(30, now);
  const std::string scalar = velmora_test::from_hex(::com::velmora::client_test::kRootPrivateHex);
  uint8_t root_key[32] = {};
  vl3cert::public_from_private(root_key, reinterpret_cast<const uint8_t*>(scalar.data()));
  signer.root_private = vl3cert::Private_Key::of(reinterpret_cast<const uint8_t*>(scalar.data()));
  signer.root_public = vl3cert::Public_Key::of(root_key);
  signer.issue(30, now);
  return signer;
}

// The account seed's part that has the service sign the account's identity with `signer`.
inline nlohmann::json identity_signer_seed(const identity_test::Signing_Service& signer) {
  return {{"identity",
           {{"signer_private_hex", velmora_test::to_hex(signer.signer_private)},
            {"chain_hex", velmora_test::to_hex(signer.chain)},
            {"creation_time", 1600000000}}},
          {"user_cert_hex", velmora_test::to_hex(signer.chain)}};
}

}  // namespace com::velmora::client::ui::test
