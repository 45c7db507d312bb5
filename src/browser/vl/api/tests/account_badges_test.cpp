// The account domain's badge and integration methods from a page of the fake engine, reaching the binding's
// account side signed out: every method answers, in the shape its row declares, and the badges page reads
// how many badges the account owns and shows.
#include "binding/tests/binding_test_support.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/myvelmora.h"
#include "velmcloud_common/global_badge_list.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"

namespace binding_test {
namespace {

namespace cloud_pb = ::com::velmora::myvelmora::proto::cloud;
namespace user_pb = ::com::velmora::myvelmora::proto::user;

class Account_Badges : public Binding_Test {
 protected:
  void SetUp() override {
    Binding_Test::SetUp();
    main = open_main_window();
  }
  // The uuids of a list in the answer's values.
  static std::vector<std::string> texts(const cef::Ref_Ptr<cef::List_Value>& answer, size_t index) {
    std::vector<std::string> out;
    auto list = answer ? answer->get_list(index) : nullptr;
    for (size_t i = 0; list && i < list->size(); ++i) {
      if (auto map = list->get_dictionary(i)) out.push_back(map->get_string("uuid"));
      else out.push_back(list->get_string(i));
    }
    return out;
  }
  uint32_t choose(const std::vector<std::string>& ids) {
    auto answer = ask(main, "setActiveBadges", [&](cef::List_Value& l) {
      auto list = cef::List_Value::create();
      for (const auto& id : ids) list->set_string(list->size(), id);
      l.set_list(0, list);
    });
    return answer ? static_cast<uint32_t>(answer->get_int(2)) : 99u;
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

// What the badges page counts: the owned badges "getUserBadges" lists, and the shown ones it and
// "getActiveBadges" name, by default, after a choice and after the account's list changed.
TEST_F(Account_Badges, ThePageCountsTheOwnedAndTheShownBadges) {
  auto* services = binding()->myVelmora();
  ASSERT_TRUE(services != nullptr && services->badges() != nullptr);
  auto& service = services->badges()->service();
  cloud_pb::BadgeList catalogue;
  catalogue.set_version(3);
  for (int i = 1; i <= 5; ++i) {
    auto* badge = catalogue.add_badges();
    badge->set_uuid("b" + std::to_string(i));
    badge->set_name("Badge " + std::to_string(i));
    badge->set_url("https://127.0.0.1:1/b" + std::to_string(i));
  }
  service.on_global_badge_list(0, catalogue.SerializeAsString(), 4000000000u);
  auto own = [&](const std::vector<std::string>& uuids) {
    user_pb::UserBadgesSignedList list;
    for (size_t i = 0; i < uuids.size(); ++i) {
      auto* record = list.add_badges();
      record->mutable_badge()->set_uuid(uuids[i]);
      record->mutable_badge()->set_received(static_cast<int64_t>(100 + i));
      record->set_sign("signed " + uuids[i]);
    }
    service.on_user_badges(0, list.SerializeAsString());
  };
  struct Seen {
    std::vector<std::string> owned, shown, active;
    bool operator==(const Seen&) const = default;
  };
  auto seen = [&] {
    auto user = ask(main, "getUserBadges");
    auto active = ask(main, "getActiveBadges");
    return Seen{texts(user, 2), texts(user, 3), texts(active, 2)};
  };
  auto names = [](std::initializer_list<const char*> ids) { return std::vector<std::string>(ids.begin(), ids.end()); };

  own({"b1", "b2", "b3", "b4", "b5"});
  // Nothing chosen yet: the three received last are shown.
  EXPECT_EQ(seen(), (Seen{names({"b1", "b2", "b3", "b4", "b5"}), names({"b3", "b4", "b5"}), names({"b3", "b4", "b5"})}));
  ASSERT_EQ(choose({"b5", "b1"}), 0u);
  EXPECT_EQ(seen(), (Seen{names({"b1", "b2", "b3", "b4", "b5"}), names({"b5", "b1"}), names({"b5", "b1"})}));
  // The account's list changes: b1 went, b6 came without a catalogue entry, so neither is counted.
  own({"b2", "b6", "b5"});
  EXPECT_EQ(seen(), (Seen{names({"b2", "b5"}), names({"b5"}), names({"b5"})}));
  ASSERT_EQ(choose({}), 0u);
  EXPECT_EQ(seen(), (Seen{names({"b2", "b5"}), {}, {}}));
}

}  // namespace
}  // namespace binding_test
