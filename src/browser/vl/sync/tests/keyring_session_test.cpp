// The test keyring that the outage tests put out of reach and bring back (tests/tools/cpp/keyring_session.h)
// does so wherever the temporary folder lies: a unix socket's path holds no more than sun_path, which a folder
// below a long TMPDIR outgrows.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/un.h>

#include <filesystem>
#include <string>

#include "keyring_session.h"
#include "scoped_environment.h"
#include "test_tools.h"
#include "voice_bridge/secret_store_linux.h"

namespace com::velmora::client::ui {
namespace {

TEST(Keyring_Session, ComesBackOverItsFilesBelowALongTemporaryFolder) {
  velmora_test::Temp_Dir base;
  // Longer alone than any socket's path may be.
  const std::filesystem::path deep = base.path() / std::string(sizeof(sockaddr_un{}.sun_path), 'd');
  std::filesystem::create_directories(deep);
  velmora_test::Scoped_Environment env;
  env.set("TMPDIR", deep.string());

  velmora_test::Keyring_Session keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.daemon_errors();
  ASSERT_EQ(keyring.home().string().rfind(deep.string(), 0), 0u) << "the session's folders lie below TMPDIR";
  SecretStore_Linux(keyring.home()).store("kept", "label", "secret");
  ASSERT_TRUE(keyring.stop());
  ASSERT_TRUE(keyring.resume()) << keyring.daemon_errors();
  // This process's libsecret keeps its link to the daemon it met first.
  secret_service_disconnect();
  EXPECT_EQ(SecretStore_Linux(keyring.home()).lookup("kept", ISecretStore::Owner::profile), "secret");
}

}  // namespace
}  // namespace com::velmora::client::ui
