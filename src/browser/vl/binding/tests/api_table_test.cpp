// The one method table: its rows agree with the transcribed per-domain tables (names, members and every
// parameter type, checked through the compiler's own type names), a registration of all domains holds
// exactly the fixture's names, and a default body refuses a call without answering it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "binding/message_binding.h"
#include "binding/mock/recording_frame.h"
#include "binding/vl_api_binding_base.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;

// The API with every default body, registered through the table like the browser's binding object.
class DefaultApi : public VLApiBindingBase<DefaultApi, DefaultApi, DefaultApi, DefaultApi, DefaultApi, DefaultApi,
                                           DefaultApi, DefaultApi, DefaultApi, DefaultApi, DefaultApi, DefaultApi,
                                           DefaultApi, DefaultApi> {
 public:
  using Account_Impl = VLBindingBaseAccount<DefaultApi>;
  using Audio_Impl = VLBindingBaseAudio<DefaultApi>;
  using Channel_Impl = VLBindingBaseChannel<DefaultApi>;
  using Client_Impl = VLBindingBaseClient<DefaultApi>;
  using Extensions_Impl = VLBindingBaseExtensions<DefaultApi>;
  using General_Impl = VLBindingBaseGeneral<DefaultApi>;
  using Hotkey_Impl = VLBindingBaseHotkey<DefaultApi>;
  using Identity_Impl = VLBindingBaseIdentity<DefaultApi>;
  using Permissions_Impl = VLBindingBasePermissions<DefaultApi>;
  using Server_Impl = VLBindingBaseServer<DefaultApi>;
  using VLChat_Impl = VLBindingBaseVLChat<DefaultApi>;
  using Notifications_Impl = VLBindingBaseNotifications<DefaultApi>;
  using Ui_Impl = VLBindingBaseUi<DefaultApi>;
  using Core_Impl = DefaultApi;

  template <class D, class... Args>
  void bindMethod(const std::string& name, void (D::*member)(Args...)) {
    order.push_back(name);
    com::velmora::client::ui::bindMethod(methods, name, static_cast<D*>(this), member);
  }

  MethodMap methods;
  std::vector<std::string> order;
};

template <class... A>
void writeRow(std::ostream& out, const char* domain, const char* name, const char* member, void (*)(A...)) {
  out << domain << '\t' << name << '\t' << member;
  ((out << '\t' << typeid(A).name()), ...);
  out << '\n';
}

std::vector<std::string> fixtureNames() {
  std::ifstream in(std::string(VELMORA_TEST_DIR) + "/api_methods_fixture.txt");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto first = line.find('|');
    names.push_back(line.substr(first + 1, line.find('|', first + 1) - first - 1));
  }
  return names;
}

TEST(ApiTable, RowsEqualTheTranscribedTablesThroughTheCompilersTypeNames) {
  const std::string dump = ::testing::TempDir() + "api_methods_dump_" + std::to_string(::getpid()) + ".tsv";
  {
    std::ofstream out(dump);
#define VL_API_METHOD(D, name, member, types) writeRow(out, #D, name, #member, static_cast<void(*) types>(nullptr));
#include "binding/api_methods.def"
#undef VL_API_METHOD
  }
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_TEST_DIR) + "/api_table_check.py " + dump +
                              " " + VELMORA_TEST_DIR + "/api_methods_fixture.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(dump.c_str());
}

TEST(ApiTable, RegistrationHoldsExactlyTheFixturesNamesInItsOrder) {
  DefaultApi api;
  registerAllMethods(api);
  const auto names = fixtureNames();
  EXPECT_EQ(api.order, names);
  std::set<std::string> keys;
  for (const auto& [name, binding] : api.methods) keys.insert(name);
  EXPECT_EQ(keys, std::set<std::string>(names.begin(), names.end()));
  // Names are exact: the member behind a page name, or another case, finds nothing.
  for (const char* absent : {"list_voice_servers", "Get_voice_servers", "addBan", "create", "VLClient.getChromeVersion"})
    EXPECT_EQ(api.methods.count(absent), 0u) << absent;
}

TEST(ApiTable, DefaultBodyRefusesWithoutAnsweringAndReleasesTheFrame) {
  DefaultApi api;
  registerAllMethods(api);
  auto frame = Recording_Frame::create();
  auto args = com::velmora::cef::List_Value::create();
  args->set_int(0, 7);   // the callback id of "getChromeVersion"
  for (const char* method : {"getChromeVersion", "getAccountState", "vlchat_sendMessage", "setClientSelfVariables"}) {
    SCOPED_TRACE(method);
    try {
      api.methods.at(method)->invoke(frame, com::velmora::cef::Process_Id::Renderer, args);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "The method or operation is not implemented.");
    }
    EXPECT_TRUE(frame->sent().empty());
    EXPECT_TRUE(frame->has_one_ref());   // every continuation made for the call is gone
  }
}

}  // namespace
