// The account domain's badge and integration methods from a page of the fake engine, reaching the binding's
// account side signed out: every method answers, in the shape its row declares.
#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

class Account_Badges : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
  }
  cef::Ref_Ptr<RootWindow> main;
};

TEST_F(Account_Badges, SignedOutEveryMethodAnswers) {
  for (const char* method : {"getIntegrationInfo", "getBadgeInfo", "getActiveBadges"}) {
    auto answer = ask(main, method);
    ASSERT_TRUE(answer) << method;
    ASSERT_TRUE(answer->get_list(2)) << method;
    EXPECT_EQ(answer->get_list(2)->size(), 0u) << method;
  }
  auto user = ask(main, "getUserBadges");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->get_list(2)->size(), 0u);
  EXPECT_EQ(user->get_list(3)->size(), 0u);
  auto of = ask(main, "getBadgesOfUser", [](cef::List_Value& l) {
    l.set_double(0, 5);
    l.set_int(1, 70000);  // no client id
  });
  ASSERT_TRUE(of);
  EXPECT_EQ(of->get_list(2)->size(), 0u);
  auto chosen = ask(main, "setActiveBadges", [](cef::List_Value& l) {
    auto ids = cef::List_Value::create();
    ids->set_string(0, "b1");
    l.set_list(0, ids);
  });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->get_int(2), 0);  // stored in the configuration item; "b1" is not owned, so none is shown
  auto shown = ask(main, "getActiveBadges");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->get_list(2)->size(), 0u);
  auto redeemed = ask(main, "redeemBadgeCode", [](cef::List_Value& l) { l.set_string(0, "VELM-2027-FOUNDER"); });
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->get_int(2), 2);  // it cannot be sent signed out
}

}  // namespace
}  // namespace binding_test
