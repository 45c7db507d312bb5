// The URL-protocol registration over a recording registry: this client's rows, the generation-3 client's
// block beside them when that one is installed for the machine, a registration that is never refreshed,
// and what a key that cannot be created leaves out.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "windows/desktop/common/url_protocol_rules.h"

namespace {

using namespace com::velmora::client::ui;

// The current user's keys with their values; keys in `failing` cannot be created.
class Recording_Registry : public I_Url_Registry {
 public:
  bool key_exists(const std::wstring& key) override { return keys.contains(key); }
  Created create_key(const std::wstring& key) override {
    ++creations;
    if (failing.contains(key)) return Created::Failed;
    m_open = key;
    return keys.try_emplace(key).second ? Created::New : Created::Existed;
  }
  void set_string(const std::wstring& name, const std::wstring& data) override { keys[m_open][name] = data; }
  void close_key() override { m_open.clear(); }
  std::wstring machine_string(const std::wstring& key, const std::wstring& name) override {
    return key == L"Software\\Classes\\vl3server\\shell\\open\\command" && name.empty() ? generation3 : L"";
  }

  std::map<std::wstring, std::map<std::wstring, std::wstring>> keys;
  std::set<std::wstring> failing;
  std::wstring generation3;
  int creations = 0;

 private:
  std::wstring m_open;
};

const std::wstring kProgram = L"C:\\Program Files\\Velmora\\velmora.exe";
const std::wstring kCommand = L"\"C:\\Program Files\\Velmora\\velmora.exe\" --connect=\"%1\"";
const std::wstring kCaps = L"Software\\Velmora\\VL5Client\\Capabilities";
const std::wstring kCaps3 = L"Software\\Velmora\\VL3Client\\Capabilities";
const std::wstring kVl3ServerClass = L"Software\\Classes\\vl3server";

using Keys = std::map<std::wstring, std::map<std::wstring, std::wstring>>;

Keys ClientRows() {
  return {
      {kCaps,
       {{L"ApplicationName", L"Velmora Client"},
        {L"ApplicationDescription", L"New Velmora Voice communication software with ultimate voice clarity"}}},
      {kCaps + L"\\UrlAssociations",
       {{L"velmora", L"Velmora.Client.5.Url.generic"}, {L"vl3server", L"Velmora.Client.5.Url.generic"}}},
      {L"Software\\Classes\\Velmora.Client.5.Url.generic", {{L"", L"URL:Velmora Server"}, {L"URL Protocol", L""}}},
      {L"Software\\Classes\\Velmora.Client.5.Url.generic\\shell\\open\\command", {{L"", kCommand}}},
      {L"Software\\RegisteredApplications", {{L"VL5Client", kCaps}}},
      {L"Software\\Classes\\velmora", {{L"", L"URL:Velmora Link"}, {L"URL Protocol", L""}}},
      {L"Software\\Classes\\velmora\\shell\\open\\command", {{L"", kCommand}}},
  };
}

TEST(UrlProtocolRegistration, WithoutTheOlderClientBothLinkClassesOpenThisClient) {
  Recording_Registry registry;
  EnsureUrlProtocolsRegistered(registry, kProgram);
  Keys expected = ClientRows();
  expected[kVl3ServerClass] = {{L"", L"URL:Velmora Link"}, {L"URL Protocol", L""}};
  expected[kVl3ServerClass + L"\\shell\\open\\command"] = {{L"", kCommand}};
  EXPECT_EQ(registry.keys, expected);
}

TEST(UrlProtocolRegistration, WithTheOlderClientItsClassStaysAndBothOfferThemselves) {
  Recording_Registry registry;
  registry.generation3 = L"\"C:\\Old Client\\client.exe\" \"%1\"";
  EXPECT_TRUE(RegisterUrlProtocols(registry, kProgram));
  Keys expected = ClientRows();
  expected[kCaps3] = {{L"ApplicationName", L"Velmora 3 Client"},
                      {L"ApplicationDescription", L"Velmora 3 Voice communication software with ultimate voice clarity"}};
  expected[kCaps3 + L"\\UrlAssociations"] = {{L"vl3server", L"Velmora.Client.3.Url.generic"},
                                             {L"vl3file", L"Velmora.Client.3.Url.generic"}};
  expected[L"Software\\Classes\\Velmora.Client.3.Url.generic"] = {{L"", L"URL:Velmora Server"}, {L"URL Protocol", L""}};
  expected[L"Software\\Classes\\Velmora.Client.3.Url.generic\\shell\\open\\command"] = {{L"", registry.generation3}};
  expected[L"Software\\RegisteredApplications"][L"VL3Client"] = kCaps3;
  EXPECT_EQ(registry.keys, expected);
}

TEST(UrlProtocolRegistration, IsWrittenOnceAndTheOlderBlockOnlyWhenItsKeyIsNew) {
  Recording_Registry registry;
  registry.keys[kCaps] = {};
  EnsureUrlProtocolsRegistered(registry, kProgram);
  EXPECT_EQ(registry.creations, 0);

  // Only this client's key removed: its rows come back, the older client's block is left as it was.
  registry.keys.clear();
  registry.generation3 = L"old";
  registry.keys[kCaps3] = {{L"ApplicationName", L"kept"}};
  EnsureUrlProtocolsRegistered(registry, kProgram);
  EXPECT_EQ(registry.keys[kCaps3], (std::map<std::wstring, std::wstring>{{L"ApplicationName", L"kept"}}));
  EXPECT_FALSE(registry.keys.contains(kCaps3 + L"\\UrlAssociations"));
  EXPECT_EQ(registry.keys[L"Software\\Classes\\velmora\\shell\\open\\command"][L""], kCommand);
}

TEST(UrlProtocolRegistration, KeysThatCannotBeCreated) {
  const std::wstring prog_id_command = L"Software\\Classes\\Velmora.Client.5.Url.generic\\shell\\open\\command";
  {
    // One of the first five rows: the rest is left out, and the result says so.
    Recording_Registry registry;
    registry.failing = {prog_id_command};
    EXPECT_FALSE(RegisterUrlProtocols(registry, kProgram));
    EXPECT_TRUE(registry.keys.contains(L"Software\\Classes\\Velmora.Client.5.Url.generic"));
    EXPECT_FALSE(registry.keys.contains(L"Software\\RegisteredApplications"));
    EXPECT_FALSE(registry.keys.contains(L"Software\\Classes\\velmora"));
  }
  {
    // A later row, or one of the older block's: only that row is missing.
    Recording_Registry registry;
    registry.generation3 = L"old";
    registry.failing = {L"Software\\Classes\\velmora", kCaps3 + L"\\UrlAssociations"};
    EXPECT_TRUE(RegisterUrlProtocols(registry, kProgram));
    EXPECT_FALSE(registry.keys.contains(L"Software\\Classes\\velmora"));
    EXPECT_EQ(registry.keys[L"Software\\Classes\\velmora\\shell\\open\\command"][L""], kCommand);
    EXPECT_EQ(registry.keys[L"Software\\Classes\\Velmora.Client.3.Url.generic\\shell\\open\\command"][L""], L"old");
  }
  {
    // No program path: the older block is still written, nothing of this client's.
    Recording_Registry registry;
    registry.generation3 = L"old";
    EXPECT_FALSE(RegisterUrlProtocols(registry, L""));
    EXPECT_TRUE(registry.keys.contains(kCaps3));
    EXPECT_FALSE(registry.keys.contains(kCaps));
  }
}

}  // namespace
