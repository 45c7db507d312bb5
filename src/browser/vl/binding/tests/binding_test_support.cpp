// The binding tests' fixture and recording domain operations, out of line: compiled once for the tests of
// every folder that uses them.
#include "binding/tests/binding_test_support.h"

namespace binding_test {

Recording_Domains::~Recording_Domains() = default;

Binding_Test::Binding_Test() = default;
Binding_Test::~Binding_Test() = default;

void Binding_Test::SetUp() {
  Client_Test::SetUp();
  ASSERT_TRUE(started);
  log = std::make_shared<Log_Lines>(home.logs());
  context->GetLogger()->set_level(spdlog::level::debug);
  domains = std::make_shared<Recording_Domains>();
  binding()->setDomainOperations(domains);
}

void Binding_Test::TearDown() {
  com::velmora::client::ui::decentral::FiletransferStore::set_instance(nullptr);
  com::velmora::client::ui::s3::S3FileTransfer::set_instance(nullptr);
  com::velmora::client::ui::decentral::setTokenCache(nullptr);
  Client_Test::TearDown();
}

}  // namespace binding_test
