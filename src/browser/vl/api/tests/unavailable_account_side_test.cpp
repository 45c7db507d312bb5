// A binding whose synchronised items could not be made (here: a tool's binding, without the program's main
// context and so without a settings database) stores nothing and says so: the page hears that a new identity
// and a new hotkey profile were refused, the next binding of the same folder lists none of them, and other
// clients' avatars are still asked of the avatar cache.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <boost/asio/io_context.hpp>

#include "api/account_side.h"
#include "binding/mock/recording_frame.h"
#include "binding/property_map_values.h"
#include "binding/vl_binding_browser.h"
#include "shell/tests/program_test_support.h"

namespace com::velmora::client::ui {
namespace {

using velmora_binding_test::Recording_Frame;

// The page's call of `method` with `arguments` and a callback id; the answer's values (after the id and flag).
cef::Ref_Ptr<cef::List_Value> call(VLBindingBrowser& binding, const std::string& method,
                                   const std::function<void(cef::List_Value&)>& arguments = nullptr) {
  auto frame = Recording_Frame::create();
  auto list = cef::List_Value::create();
  if (arguments) arguments(*list);
  list->set_int(list->size(), 7);
  MessageBindingBase* bound = binding.findMethod(method);
  EXPECT_NE(bound, nullptr) << method;
  if (!bound) return nullptr;
  bound->invoke(frame, cef::Process_Id::Renderer, list);
  const auto sent = frame->sent();
  EXPECT_EQ(sent.size(), 1u) << method;
  return sent.empty() ? nullptr : sent.front()->argument_list();
}

TEST(UnavailableAccountSide, ABindingWithoutSynchronisedItemsRefusesNewItemsAndKeepsNone) {
  // Its own XDG folders and no sound server, as the program's tests have.
  program_test::Private_Home home;
  const std::filesystem::path config = home.config();
  std::filesystem::create_directories(config);
  {
    boost::asio::io_context io;
    auto binding = cef::make_ref<VLBindingBrowser>(io, config);
    PropertyMap identity{{"name", std::string("Work")}, {"nickname", std::string("amy")}};
    auto added = call(*binding, "applySyncableItemActions", [&](cef::List_Value& l) {
      auto actions = cef::List_Value::create();
      actions->set_dictionary(0, propertyMapToDictionary(PropertyMap{
                                     {"action", int32_t(1)}, {"object_type", int32_t(1)}, {"object", identity}}));
      l.set_list(0, actions);
    });
    ASSERT_TRUE(added);
    EXPECT_EQ(added->get_int(2), 1) << "the identity was answered as stored";
    auto profile = call(*binding, "addHotkeyProfile", [](cef::List_Value& l) { l.set_string(0, "Gaming"); });
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->get_int(2), 0) << "the hotkey profile was answered as stored";

    // Another client's avatar property still goes to the avatar cache (an address that refuses: no avatar).
    auto answered = std::make_shared<std::promise<size_t>>();
    auto future = answered->get_future();
    const auto side = binding->accountSide();
    ASSERT_TRUE(side);
    EXPECT_TRUE(side->requestAvatar("32,https://127.0.0.1:9/a.png",
                                    [answered](std::vector<PropertyMap> maps) { answered->set_value(maps.size()); }));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), 0u);
    EXPECT_EQ(side->signingIdentity().state(), sync::Signing_Identity::State::none);
    EXPECT_FALSE(side->has_cloud_connection());
  }
  boost::asio::io_context io;
  auto next = cef::make_ref<VLBindingBrowser>(io, config);
  auto identities = call(*next, "getIdentities");
  ASSERT_TRUE(identities);
  EXPECT_EQ(identities->get_list(3)->size(), 0u);
  auto profiles = call(*next, "getHotkeyProfiles");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->get_list(2)->size(), 0u);
}

}  // namespace
}  // namespace com::velmora::client::ui
