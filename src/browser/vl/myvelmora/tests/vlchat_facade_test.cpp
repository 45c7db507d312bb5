// The chat service facade over the real controller: without a chat service (the controller shut down) every
// operation answers its neutral value at once and the group-session calls drop their callbacks; signed in at
// the fake account service the requests reach its chat service and its replies come back unchanged; and an
// item fallback that succeeds has the chat library forget its cloud export before the page hears 10; the
// user tags' identifier token is the account's, fetched once, and checks only for its own tags.
#include <memory>
#include <mutex>
#include <optional>

#include "cache_environment.h"
#include "facade_fixture.h"
#include "myvelmora/account.h"
#include "myvelmora/badges_facade.h"
#include "myvelmora/sync_account_side.h"
#include "myvelmora/sync_facade.h"
#include "myvelmora/vlchat_account_services.h"
#include "myvelmora/vlchat_facade.h"
#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"

namespace com::velmora::client::ui::test {
namespace {

using sync::test::kEmail;
using sync::test::kPassword;
using sync::test::wait_until;
using Group_Sessions = MyVelmora::VLChat::Group_Sessions;

// Everything a callback was given, in order, awaited (bounded).
template <class T>
class Answers {
 public:
  // The returned function holds a bare pointer to this object, so the Answers must outlive each
  // call that can still arrive. Copies of it all add to the same list, and the lock lets an answer
  // come from another thread than the test's.
  std::function<void(const T&)> callback() {
    return [this](const T& value) {
      std::lock_guard lock(m_lock);
      m_values.push_back(value);
    };
  }
  // The count is one-based and covers the whole life of the object: wait(2) returns m_values[1],
  // whether or not wait(1) was called before. It must be at least 1, since the index is count - 1.
  // The predicate goes through size(), which takes the lock itself, so the lock is taken here only
  // after the wait; values are only ever appended, so the entry is still there. Nothing within 60
  // seconds gives nullopt.
  std::optional<T> wait(size_t count = 1) {
    if (!wait_until([&] { return size() >= count; }, std::chrono::seconds(60))) return std::nullopt;
    std::lock_guard lock(m_lock);
    return m_values[count - 1];
  }
  size_t size() {
    std::lock_guard lock(m_lock);
    return m_values.size();
  }

 private:
  std::mutex m_lock;
  std::vector<T> m_values;
};

// Each test builds its own MyVelmora on a real controller through start(). Tests that need an
// account then call sign_in(), which relies on the service that start(true) brings up.
class VLChatFacade : public Controller_Fixture {
 protected:
  // The service has to run before the handle is made, because the handle takes its pointer, and
  // the handle has to be initialised before MyVelmora takes it over by move. A failed ASSERT in
  // here leaves only this helper; the test body carries on after it.
  void start(bool with_service, const nlohmann::json& seed = nlohmann::json::object()) {
    if (with_service) start_service(seed);
    myvl = std::make_unique<MyVelmora>(nullptr);
    auto handle = make_handle(home, service.get());
    (*handle)->init("");
    ASSERT_TRUE((*handle)->is_initialised());
    myvl->init(std::move(handle), page.table(), "");
    chat = myvl->vlchat();
    ASSERT_NE(chat, nullptr);
  }
  // This runs after a failed ASSERT too, hence the null check. The controller is shut down while
  // MyVelmora still exists, and for tests that already shut it down this is a second call.
  // Clearing the resource environment keeps one test's cache directory from reaching the next
  // test.
  void TearDown() override {
    if (myvl) (*myvl->sync_controller())->shutdown();
    myvl.reset();
    SetResourceEnvironment(nullptr);
  }
  // Blocks until the login answers. Code 1 is the success value here, unlike the chat calls, where
  // 0 is success. A timeout yields nullopt, which also differs from the expected optional and so
  // fails the assertion.
  void sign_in() {
    Answers<uint32_t> login;
    auto done = login.callback();
    myvl->account()->login(kEmail, kPassword, "", [done](uint32_t code, const std::string&) { done(code); });
    ASSERT_EQ(login.wait(), std::optional<uint32_t>(1u));
  }
  // Counts the chat events the fake service recorded for one method; each comparison adds 0 or 1.
  // It reads the service directly, so it is only for tests that called start(true).
  size_t chat_requests(const std::string& method) {
    size_t n = 0;
    for (const auto& e : service->events("chat")) n += e["method"] == method;
    return n;
  }

  // Declared before myvl, which is given this page's table, so that the page is destroyed after
  // it.
  Recorded_Page page;
  std::unique_ptr<MyVelmora> myvl;
  // Borrowed from myvl and not owned: it must not be used once myvl is reset or shut down.
  MyVelmora::VLChat* chat = nullptr;
};

TEST_F(VLChatFacade, WithoutAChatServiceEveryOperationAnswersItsNeutralValueAtOnce) {
  start(false);
  (*myvl->sync_controller())->shutdown();
  ASSERT_EQ((*myvl->sync_controller())->vlchat_service(), nullptr);

  // Each case's answer, as text, heard before the call returned.
  using Text = MyVelmora::VLChat::Text_Done;
  using Code = MyVelmora::VLChat::Code_Done;
  // Each case receives both kinds of callback and uses the one its operation takes. The prefix
  // records which kind was called, so "code 1" and "text 1" could not be confused, and "text "
  // with nothing after it is an empty string.
  const std::vector<std::pair<std::string, std::function<void(Text, Code)>>> cases = {
      {"code 1", [&](Text, Code c) { chat->move_home("@a:chat.test", c); }},
      {"text ", [&](Text t, Code) { chat->set_primary_identifier(R"({"vlChatIdentifier":"a"})", t); }},
      {"text ", [&](Text t, Code) { chat->add_identifier(R"({"vlChatIdentifier":"a"})", t); }},
      {"text ", [&](Text t, Code) { chat->remove_identifier(R"({"vlChatIdentifier":"a"})", t); }},
      {"text ", [&](Text t, Code) { chat->get_active_identifier_list(t); }},
      {"text ", [&](Text t, Code) { chat->get_allowed_identifier_list(t); }},
      {"text ", [&](Text t, Code) { chat->get_identifier_list_token(t); }},
      {"text ", [&](Text t, Code) { chat->get_contact_list(t); }},
      {"code 1", [&](Text, Code c) { chat->update_contact(R"({"vlChatIdentifier":"a"})", c); }},
      {"code 1", [&](Text, Code c) { chat->remove_contact(R"({"vlChatIdentifier":"a"})", c); }},
      {"text 0", [&](Text t, Code) {  // no session found
         chat->get_group_session_data({{"!room:chat.test", "s1", ""}},
                                      [t](const Group_Sessions& found) { t(std::to_string(found.size())); });
       }},
      {"text 0", [&](Text t, Code) {  // none uploaded
         chat->upload_group_session_data({{"!room:chat.test", "s1", "key"}}, [t](bool ok) { t(std::to_string(ok)); });
       }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // A fresh list for each case, read straight after the call with no waiting. Comparing with a
    // one-element list fails if the answer is missing, late, given twice or of the wrong kind.
    std::vector<std::string> heard;
    cases[i].second([&](const std::string& text) { heard.push_back("text " + text); },
                    [&](int code) { heard.push_back("code " + std::to_string(code)); });
    EXPECT_EQ(heard, std::vector<std::string>{cases[i].first}) << "case " << i;
  }
  EXPECT_EQ(chat->check_session(), 1u);
  EXPECT_FALSE(chat->verify_identifier_token("aWQ=", "tag", "dG9rZW4="));

  // The rest do nothing and keep nothing.
  auto held = std::make_shared<int>(0);
  chat->clear_group_sessions({{"!room:chat.test", "s1", "key"}});
  // The handler carries its own copy of the shared pointer. A use count back at 1 after the call
  // shows that no copy of the handler was kept, and the value still at 0 shows that it was not
  // called.
  chat->set_notification_handler([held] { ++*held; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);

  // The account side's identifier token and user-tag check come from here too.
  SyncAccountSide side(*myvl, nullptr);
  std::vector<std::string> tokens;
  side.requestIdentifierToken([&](const std::string& token) { tokens.push_back(token); });
  EXPECT_EQ(tokens, std::vector<std::string>{""});
  EXPECT_FALSE(side.checkUserTag("aWQ=", "tag", "dG9rZW4="));
  side.detach();
}

TEST_F(VLChatFacade, SignedInTheRequestsReachTheChatServiceAndItsRepliesComeBackUnchanged) {
  start(true);
  EXPECT_EQ(chat->check_session(), 1u) << "no session yet";
  sign_in();
  EXPECT_EQ(chat->check_session(), 0u);

  Answers<std::string> texts;
  chat->add_identifier(R"({"vlChatIdentifier":"bob","matrix_id":"@bob:chat.test"})", texts.callback());
  // The replies are compared as exact text, so member order and spacing count. The request spells
  // the member matrix_id while the reply spells it matrixId.
  const std::string listed = R"({"vlChatIdentifierMapping":[{"vlChatIdentifier":"bob","matrixId":"@bob:chat.test"}],)"
                             R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})";
  EXPECT_EQ(texts.wait(1), listed);
  // The same collector serves all text requests, so the wait numbers run on through the test.
  // Waiting for each reply before sending the next request keeps reply n matched to request n.
  chat->get_active_identifier_list(texts.callback());
  EXPECT_EQ(texts.wait(2), listed);
  chat->remove_identifier(R"({"vlChatIdentifier":"bob"})", texts.callback());
  EXPECT_EQ(texts.wait(3), R"({"errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");

  Answers<int> codes;
  chat->update_contact(R"({"vlChatIdentifier":"carol","note":"n"})", codes.callback());
  EXPECT_EQ(codes.wait(1), 0);
  chat->get_contact_list(texts.callback());
  EXPECT_EQ(texts.wait(4), R"({"contacts":[{"vlChatIdentifier":"carol","note":"n"}],)"
                           R"("errorHandling":{"returnCode":"CHATREQUESTRETURNCODE_SUCCESS"}})");
  chat->update_contact(R"({"vlChatIdentifier":"carol","colour":"red"})", codes.callback());
  EXPECT_EQ(codes.wait(2), 1) << "the service's refusal of an unknown member";
  chat->move_home("@carol:home.test", codes.callback());
  EXPECT_EQ(codes.wait(3), 0);

  EXPECT_EQ(chat_requests("addIdentifier"), 1u);
  // Two update_contact calls were made above, and only the first, with the known member, shows up
  // in the service's events.
  EXPECT_EQ(chat_requests("updateContact"), 1u) << "the refused contact was not sent";
  EXPECT_EQ(chat_requests("moveHome"), 1u);
}

// The facades' service threads and timers reach the account manager through the controller: the program's
// shutdown ends them before the manager goes, and a request still on its way is answered once.
TEST_F(VLChatFacade, AShutdownEndsTheFacadesBeforeTheAccountManagerAndAnswersWhatWasAsked) {
  start(true);
  sign_in();
  Answers<std::string> texts;
  // Deliberately not awaited, so that the shutdown below can meet the request while it is still
  // under way.
  chat->get_contact_list(texts.callback());
  myvl->badges()->request_badge_update();
  myvl->shutdown();
  EXPECT_EQ(myvl->vlchat(), nullptr);
  EXPECT_EQ(myvl->badges(), nullptr);
  EXPECT_EQ(myvl->integration(), nullptr);
  EXPECT_EQ(myvl->account(), nullptr);
  EXPECT_EQ((*myvl->sync_controller())->badges_service(), nullptr);
  // Only the presence of an answer is checked, because either the service's reply or the shutdown
  // may be what produced it.
  EXPECT_TRUE(texts.wait(1).has_value());
  // A second answer would need time to show up; the pause gives it some before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(texts.size(), 1u);
}

TEST_F(VLChatFacade, AnItemFallbackHasTheChatExportForgottenBeforeTheCompletionHearsTen) {
  start(true);
  sign_in();
  std::mutex lock;
  std::vector<std::string> order;
  auto note = [&](std::string entry) {
    std::lock_guard hold(lock);
    order.push_back(std::move(entry));
  };
  // Set before the fallback starts, so the hook is in place whenever the fallback reaches it. Both
  // callbacks write to one list under one lock, which is what makes their order comparable.
  myvl->internal_callbacks()->reset_chat_session_export = [&] { note("export reset"); };
  myvl->account()->start_item_fallback(
      [&](uint32_t code, const std::string&) { note("fallback " + std::to_string(code)); });
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard hold(lock);
    // Matches any fallback code, not just 10. A failing fallback then ends the wait at once and
    // shows its code in the comparison below instead of running into the timeout.
    return !order.empty() && order.back().rfind("fallback", 0) == 0;
  }, std::chrono::seconds(60)));
  std::lock_guard hold(lock);
  EXPECT_EQ(order, (std::vector<std::string>{"export reset", "fallback 10"}));
}

// The fake signs the identifier tokens with a chain under a test root, which stands in for the built-in one
// while these tests run.
TEST_F(VLChatFacade, TheChatDomainsAccountPartsReachTheAccountAndAnswerNeutrallyOnceDetached) {
  start(true);
  sign_in();
  myvelmora::VLChat_Account_Link link(*myvl);
  // Fetched once and used both before and after the detach, so the later checks show that parts
  // already handed out change their answers.
  const auto parts = link.services();
  ASSERT_TRUE(parts.sync && parts.chat && parts.account);

  EXPECT_TRUE(parts.chat->check_session());
  EXPECT_FALSE(parts.account->get_username().empty());
  EXPECT_EQ(parts.account->get_username(), myvl->account()->get_username());
  // The chat names the account by its identity record, as the voice servers do.
  EXPECT_EQ(parts.account->get_myvl_id(), (*myvl->sync_controller())->get_myvl_id());

  // The homebase list is the synchronised settings item's.
  const sync::VLCHAT_DE_Data home{"https://chat.test", "id", "bob", "uid1", "127.0.0.1", "9987", "Test"};
  parts.sync->set_homebases({home});
  EXPECT_EQ(parts.sync->get_homebases(), std::vector<sync::VLCHAT_DE_Data>{home});
  EXPECT_EQ(myvl->sync()->get_chat_server_entries(), std::vector<sync::VLCHAT_DE_Data>{home});

  Answers<int> codes;
  auto code = codes.callback();
  parts.chat->move_home("@bob:home.test", [code](int32_t c) { code(c); });
  EXPECT_EQ(codes.wait(1), 0);
  EXPECT_EQ(chat_requests("moveHome"), 1u);
  Answers<std::string> texts;
  parts.chat->get_contact_list(texts.callback());
  ASSERT_TRUE(texts.wait(1));
  EXPECT_NE(texts.wait(1)->find("CHATREQUESTRETURNCODE_SUCCESS"), std::string::npos) << *texts.wait(1);
  Answers<std::string> auth;
  parts.account->request_auth_token("vlchat", auth.callback());
  ASSERT_TRUE(auth.wait(1));
  // Comparing with a one-element array shows two things: the token heard is the one the service
  // issued, and it issued no other.
  EXPECT_EQ(service->account_state(sync::test::kUuid).at("issued_auth_tokens"), nlohmann::json::array({*auth.wait(1)}))
      << "the account service's own token";
  // A central chat file is asked of the account's file store (which holds none of this id).
  Answers<std::string> fetched;
  auto got = fetched.callback();
  parts.account->file_transfer_download_bytes("u1", "", "no-such-file",
                                              [got](bool ok, const std::string& url, const std::string& error) {
                                                // Folds the three results into one string, so a
                                                // failure with an empty address starts with "failed
                                                // |" whatever the error text after it.
                                                got((ok ? "ok " : "failed ") + url + "|" + error);
                                              });
  ASSERT_TRUE(fetched.wait(1));
  EXPECT_EQ(fetched.wait(1)->rfind("failed |", 0), 0u) << *fetched.wait(1);
  EXPECT_EQ(service->events("file").size(), 1u);
  // Whether a central chat file is on disk is the account side's cache's answer.
  std::filesystem::create_directories(this->home.dir.path() / "cache");
  SetResourceEnvironment(std::make_shared<Cache_Environment>(this->home.dir.path() / "cache"));
  ASSERT_TRUE(MyVelmora::Account::store_cached_file("u1", "!room:chat.test", "f1", "kept"));
  using Cached = std::tuple<bool, std::string, std::string>;
  std::vector<Cached> cached;
  const auto note_cached = [&](bool found, const std::string& url, const std::string& path) {
    cached.emplace_back(found, url, path);
  };
  // Only f1 was stored, so the first query hits and the second misses. The list has no lock and is
  // read right after the calls, so both answers must come before the calls return.
  parts.account->file_transfer_is_cached("u1", "!room:chat.test", "m1", "f1", note_cached);
  parts.account->file_transfer_is_cached("u1", "!room:chat.test", "m1", "f2", note_cached);
  EXPECT_EQ(cached, (std::vector<Cached>{{true, MyVelmora::Account::cached_file_url("u1", "!room:chat.test", "f1"), ""},
                                         {false, "", ""}}));

  // Detached (the account-service object is about to go), every part answers as if there were no account.
  link.detach();
  EXPECT_FALSE(parts.chat->check_session());
  EXPECT_TRUE(parts.sync->get_homebases().empty());
  EXPECT_FALSE(parts.sync->get_vlchat_credentials().complete());
  EXPECT_EQ(parts.account->get_username(), "");
  EXPECT_FALSE(parts.chat->set_notification_handler([] {}));
  std::vector<bool> renewed;
  parts.sync->check_for_vlchat_credentials([&](bool stored) { renewed.push_back(stored); });
  EXPECT_EQ(renewed, std::vector<bool>{false});
  // What no chat service took answers failure at once: nothing was changed, no session found or uploaded.
  std::vector<std::string> answered;
  // Each answer carries its own label, so the single comparison below checks the values, the order
  // and that each callback ran exactly once.
  parts.chat->move_home("@bob:other.test", [&](int32_t c) { answered.push_back("home " + std::to_string(c)); });
  parts.chat->update_contact(R"({"vlChatIdentifier":"carol"})", [&](int c) { answered.push_back("update " + std::to_string(c)); });
  parts.chat->remove_contact(R"({"vlChatIdentifier":"carol"})", [&](int c) { answered.push_back("remove " + std::to_string(c)); });
  parts.chat->get_group_session_data({{"!room:chat.test", "s1", ""}}, [&](std::vector<myvelmora::Group_Session_Data> found) {
    answered.push_back("sessions " + std::to_string(found.size()));
  });
  parts.chat->upload_group_session_data({{"!room:chat.test", "s1", "key"}},
                                        [&](bool ok) { answered.push_back("uploaded " + std::to_string(ok)); });
  EXPECT_EQ(answered, (std::vector<std::string>{"home 1", "update 1", "remove 1", "sessions 0", "uploaded 0"}))
      << "answered at once";
  std::vector<std::string> detached_tokens;
  parts.account->request_auth_token("vlchat", [&](const std::string& t) { detached_tokens.push_back(t); });
  EXPECT_EQ(detached_tokens, std::vector<std::string>{""}) << "answered at once";
  std::vector<std::string> detached_files;
  parts.account->file_transfer_download_bytes("u1", "", "f1", [&](bool, const std::string&, const std::string& error) {
    detached_files.push_back(error);
  });
  EXPECT_EQ(detached_files, std::vector<std::string>{"internal structures not initialized"}) << "answered at once";
  // Emptied so that only the answer after the detach is compared. The query is the one that hit
  // earlier, and it now reports a miss.
  cached.clear();
  parts.account->file_transfer_is_cached("u1", "!room:chat.test", "m1", "f1", note_cached);
  EXPECT_EQ(cached, (std::vector<Cached>{{false, "", ""}})) << "answered at once";
  EXPECT_EQ(chat_requests("moveHome"), 1u) << "nothing more was sent";
}

// A fixture of its own keeps the replaced root to the tests that need it, since the set-up below
// works on the whole suite and not on one test.
class VLChatFacadeTokens : public VLChatFacade {
 protected:
  // Used twice, and both uses must agree: the suite installs this key as the root, and the test
  // seeds the fake service with it for signing.
  static constexpr const char* kRootPrivateHex = "2a1b0c0d0e0f101112131415161718191a1b1c1d1e1f20212223242526272800";
  // Runs once before the suite's first test, so the root is already in place when a test starts
  // its controller.
  static void SetUpTestSuite() {
    namespace vc = ::com::velmora3::vl3cert;
    vc::Key_Pair_Ptr root = vc::make_key_pair();
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    ASSERT_EQ(root.set_private_key(vc::Private_Key::of(reinterpret_cast<const uint8_t*>(scalar.data()))), 0);
    vc::replace_built_in_root(std::move(root));
  }
  static void TearDownTestSuite() {
    ::com::velmora3::vl3cert::apply_trust_anchor_settings(::com::velmora3::vl3cert::Trust_Anchor_Settings());
  }
};

TEST_F(VLChatFacadeTokens, TheUserTagTokenIsTheAccountsFetchedOnceAndChecksOnlyForItsTagsAndIdentity) {
  // Created before start() so that the log text of the start and the sign-in is captured as well.
  App_Log_Capture app_log;
  start(true, {{"chat_root_private_hex", kRootPrivateHex}, {"chat_tags", {"alice", "alice2"}}});
  sign_in();
  SyncAccountSide side(*myvl, nullptr);
  Answers<std::string> tokens;
  side.requestIdentifierToken(tokens.callback());
  const auto token = tokens.wait(1);
  ASSERT_TRUE(token.has_value());
  // The log checks at the end depend on this: searching for an empty string succeeds at position
  // 0, so an empty token would make them fail for the wrong reason.
  ASSERT_FALSE(token->empty());
  side.requestIdentifierToken(tokens.callback());
  EXPECT_EQ(tokens.wait(2), token) << "the stored token is handed out again";
  // Still one request after two calls, so the second answer did not come from the service.
  EXPECT_EQ(chat_requests("requestSignedAllowedIdentifierList"), 1u);

  // The token names this account's (empty) velmora id.
  struct Case {
    std::string identity, tag, token;
    bool accepted;
  };
  // Each refused row differs from an accepted one in a single field: the tag's letter case, a tag
  // that was not seeded, another identity, a malformed token, an empty token. A wrong result
  // therefore points at one check.
  const std::vector<Case> cases = {
      {"", "alice", *token, true},
      {"", "alice2", *token, true},
      {"", "ALICE", *token, false},
      {"", "mallory", *token, false},
      {"b3RoZXI=", "alice", *token, false},
      {"", "alice", "not a token", false},
      {"", "alice", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(side.checkUserTag(c.identity, c.tag, c.token), c.accepted) << c.identity << " " << c.tag << " " << c.token;
  side.detach();

  // Neither log holds the token.
  EXPECT_EQ(app_log.text().find(*token), std::string::npos);
  for (const auto& entry : sink.snapshot()) EXPECT_EQ(entry.fullLine.find(*token), std::string::npos) << entry.fullLine;
}

}  // namespace
}  // namespace com::velmora::client::ui::test
