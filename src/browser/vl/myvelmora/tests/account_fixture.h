// The account facade's tests' fixture: a MyVelmora over the real controller and account manager against the
// fake account service, and bounded waits for a completion's answers.
#pragma once

#include <algorithm>
#include <optional>

#include "facade_fixture.h"
#include "myvelmora/account.h"
#include "myvelmora/account_reports.h"
#include "myvelmora/account_setup.h"

namespace com::velmora::client::ui::test {

using sync::test::kEmail;
using sync::test::kPassword;
using sync::test::wait_until;
using ::com::velmora::account::Error_Common;

inline constexpr char kOtp[] = "424242";

// One answer of a completion, awaited (bounded).
template <class T>
class Answer {
 public:
  void set(T value) {
    std::lock_guard lock(m_lock);
    m_values.push_back(std::move(value));
  }
  std::optional<T> wait() {
    if (!wait_until([&] { return count() > 0; }, std::chrono::seconds(60))) return std::nullopt;
    std::lock_guard lock(m_lock);
    return m_values.front();
  }
  size_t count() {
    std::lock_guard lock(m_lock);
    return m_values.size();
  }

 private:
  std::mutex m_lock;
  std::vector<T> m_values;
};

using Login_Answer = std::pair<uint32_t, std::string>;

// One installation of the program's account side in a home of its own (the account-service object over a
// controller of it, its page recorded), against the fake service.
struct Program_Installation {
  explicit Program_Installation(velmora_test::Account_Service_Process& service) {
    auto handle = make_handle(home, &service);
    (*handle)->init("");
    EXPECT_TRUE((*handle)->is_initialised());
    myvl = std::make_unique<MyVelmora>(nullptr);
    myvl->init(std::move(handle), page.table(), "");
  }
  ~Program_Installation() {
    (*myvl->sync_controller())->shutdown();
    myvl.reset();
  }
  sync::Sync_Impl& controller() { return myvl->sync_controller()->impl(); }
  // Signs in to the fake's account; the page's answer (nullopt when none came).
  std::optional<Login_Answer> sign_in() {
    auto answer = std::make_shared<Answer<Login_Answer>>();
    myvl->account()->login(kEmail, kPassword, "", [answer](uint32_t code, const std::string& text) {
      answer->set({code, text});
    });
    return answer->wait();
  }
  bool sign_out() {
    auto answer = std::make_shared<Answer<uint32_t>>();
    myvl->account()->logout([answer](uint32_t code) { answer->set(code); });
    return answer->wait() == 0u;
  }
  // An identity of its own, made as at a first start.
  std::string own_identity(std::string nickname) {
    uint32_t made = 99;
    myvl->account_setup()->setup_offline_account(nickname, [&](uint32_t code) { made = code; });
    EXPECT_EQ(made, 0u);
    return controller().list_identities().empty() ? std::string() : controller().list_identities().at(0).identity;
  }

  sync::test::Home home;
  Recorded_Page page;
  std::unique_ptr<MyVelmora> myvl;
};

class AccountFacade : public Controller_Fixture {
 protected:
  void SetUp() override {
    start_service();
    start_program();
  }
  // The account side over the home, as a start of the program makes it (again, after a test ended the last one).
  void start_program() {
    myvl = std::make_unique<MyVelmora>(nullptr);
    auto handle = make_handle(home, service.get());
    (*handle)->init("");
    ASSERT_TRUE((*handle)->is_initialised());
    myvl->init(std::move(handle), page.table(), "");
    account = myvl->account();
    ASSERT_NE(account, nullptr);
  }
  void TearDown() override {
    if (myvl) (*myvl->sync_controller())->shutdown();
    myvl.reset();
  }

  std::shared_ptr<Answer<Login_Answer>> login(const std::string& password, const std::string& otp = "",
                                              const std::string& email = kEmail) {
    auto answer = std::make_shared<Answer<Login_Answer>>();
    account->login(email, password, otp, [answer](uint32_t code, const std::string& text) { answer->set({code, text}); });
    return answer;
  }
  void sign_in() {
    auto answer = login(kPassword);
    const auto got = answer->wait();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->first, 1u) << got->second;
  }
  // The otp the fake's account asks for from now on.
  void require_otp() { service->control({{"op", "account"}, {"uuid", sync::test::kUuid}, {"otp", kOtp}}); }
  uint32_t code_of(const std::function<void(MyVelmora::Account::Code_Done&&)>& call) {
    auto answer = std::make_shared<Answer<uint32_t>>();
    call([answer](uint32_t code) { answer->set(code); });
    const auto got = answer->wait();
    return got ? *got : 999;
  }
  size_t count(const std::string& entry) {
    const auto entries = page.entries();
    return std::count(entries.begin(), entries.end(), entry);
  }
  sync::Sync_Impl& controller() { return myvl->sync_controller()->impl(); }

  Recorded_Page page;
  std::unique_ptr<MyVelmora> myvl;
  MyVelmora::Account* account = nullptr;
};

}  // namespace com::velmora::client::ui::test
