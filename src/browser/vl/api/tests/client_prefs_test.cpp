// The client domain's preference observer keeps the video layer's H.264 permission in step with
// "video.openh264_support", and its streams' STUN hosts with "video.stun_hosts": a library core with a recording
// screen-share manager writes down what it is told.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/client_domain.h"
#include "test_tools.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/tests/mock/recording_screenshare.h"

namespace com::velmora::client::ui {
namespace {

using Observer = VLBindingBrowserClient::PrefObserver;
using Lines = std::vector<std::string>;

class Client_Prefs : public ::testing::Test {
 protected:
  void SetUp() override {
    clientlib::Client_Lib_Neighbours neighbours;
    const auto manager = screenshare;
    neighbours.screenshareFactory = [manager](video::Signalling_Sender) { return manager; };
    ASSERT_EQ(clientlib::init_client_lib(&functions, &rare, 0, nullptr, nullptr, std::move(neighbours)), 0u);
  }
  void TearDown() override { vl3client_destroyClientLib(); }

  // The registry over a preference file with this text, the preference registered and the file loaded.
  std::unique_ptr<PrefRegistry> registry(const std::string& fileText, bool registered = true) {
    std::ofstream(dir.path() / PrefRegistry::kFileName) << fileText;
    auto prefs = std::make_unique<PrefRegistry>(dir.path());
    if (registered) {
      prefs->RegisterPref(VLBindingBrowserClient::kOpenH264Pref, true);
      prefs->RegisterPref(VLBindingBrowserClient::kStunHostsPref, VLBindingBrowserClient::kDefaultStunHosts);
    }
    prefs->Load();
    return prefs;
  }
  // What the video layer was told since the last look.
  Lines told() {
    Lines out;
    for (auto& line : screenshare->journal.take()) {
      if (line.rfind("openh264", 0) == 0 || line.rfind("stun hosts", 0) == 0) out.push_back(line);
    }
    return out;
  }

  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  std::shared_ptr<client_test::Recording_Screenshare> screenshare = std::make_shared<client_test::Recording_Screenshare>();
  velmora_test::Temp_Dir dir;
};

TEST_F(Client_Prefs, TheStoredValueIsAppliedAndEveryChangeOfThePreferenceAgain) {
  auto prefs = registry(R"({"video.openh264_support":false})");
  Observer observer(*prefs);
  observer.applyOpenH264Support();
  EXPECT_EQ(told(), Lines{"openh264 off"});
  prefs->AddObserver(&observer);
  prefs->Set(VLBindingBrowserClient::kOpenH264Pref, VariantType(true));
  EXPECT_EQ(told(), Lines{"openh264 on"});

  // Other names, also one that only begins with the preference's, and a load change nothing.
  observer.OnPrefChanged("video.openh264_support_x");
  observer.OnPrefChanged("video.openh264");
  observer.OnPrefChanged("application.language");
  prefs->Load();
  EXPECT_TRUE(told().empty());
  prefs->ClearObservers();
}

TEST_F(Client_Prefs, AValueOfAnotherKindCountsAsTrueAndAnUnregisteredPreferenceTellsNothing) {
  auto text = registry(R"({"video.openh264_support":"no"})");
  Observer observer(*text);
  observer.OnPrefChanged(VLBindingBrowserClient::kOpenH264Pref);
  EXPECT_EQ(told(), Lines{"openh264 on"});

  auto unregistered = registry("{}", false);
  Observer silent(*unregistered);
  silent.applyOpenH264Support();
  EXPECT_TRUE(told().empty());
}

TEST_F(Client_Prefs, TheStunHostsTextGoesToTheVideoLayerAsStoredAndOtherKindsGiveTheDefault) {
  const std::string fallback = std::string("stun hosts ") + VLBindingBrowserClient::kDefaultStunHosts;
  const struct {
    const char* file;
    std::string told;
  } cases[] = {
      {"{}", fallback},
      {R"({"video.stun_hosts":"127.0.0.1:3479, [::1]"})", "stun hosts 127.0.0.1:3479, [::1]"},
      {R"({"video.stun_hosts":""})", "stun hosts "},
      // The library checks the entries itself; the observer hands the text on as it is.
      {R"({"video.stun_hosts":"no host!"})", "stun hosts no host!"},
      {R"({"video.stun_hosts":5})", fallback},
      {R"({"video.stun_hosts":["a.example.net"]})", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto prefs = registry(c.file);
    Observer observer(*prefs);
    observer.applyStunHosts();
    EXPECT_EQ(told(), Lines{c.told});
  }

  // A change is told again, a change of another preference is not.
  auto prefs = registry("{}");
  Observer observer(*prefs);
  prefs->AddObserver(&observer);
  prefs->Set(VLBindingBrowserClient::kStunHostsPref, VariantType(std::string("127.0.0.1:3480")));
  prefs->Set(VLBindingBrowserClient::kOpenH264Pref, VariantType(false));
  EXPECT_EQ(told(), (Lines{"stun hosts 127.0.0.1:3480", "openh264 off"}));
  prefs->ClearObservers();

  auto unregistered = registry("{}", false);
  Observer silent(*unregistered);
  silent.applyStunHosts();
  EXPECT_TRUE(told().empty());
}

TEST(Client_Prefs_Without_Manager, ApplyingWithoutAScreenShareManagerOrLibraryEndsQuietly) {
  velmora_test::Temp_Dir dir;
  PrefRegistry prefs(dir.path());
  prefs.RegisterPref(VLBindingBrowserClient::kOpenH264Pref, true);
  Observer observer(prefs);
  observer.applyOpenH264Support();  // the library is not initialised: 1801, not looked at
  ClientUIFunctions functions{};
  ClientUIFunctionsRare rare{};
  ASSERT_EQ(clientlib::init_client_lib(&functions, &rare, 0, nullptr, nullptr, {}), 0u);
  observer.applyOpenH264Support();  // no manager: 1, not looked at
  EXPECT_EQ(vl3client_setOpenH264Support(1), 1u);
  vl3client_destroyClientLib();
}

}  // namespace
}  // namespace com::velmora::client::ui
