// The account domain before the account services exist: every method that reaches the account facade, the
// sync facade or the first-run set-up answers its default values at once (the voice-server methods 1796,
// "currently not possible"), and the account data is the map of the twelve fixed keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "api/account_domain.h"
#include "binding/mock/recording_frame.h"

namespace com::velmora::client::ui {
namespace {

using velmora_binding_test::Recording_Frame;

// Each answer on the frame as text: the values after the id and flag ("i0", "s''", "l0" for a list of n
// entries, "d12" for a dictionary of n keys, "f0" for a number sent as a double, "true"/"false").
std::vector<std::string> answers(const Recording_Frame& frame) {
  // One line per message, so the vector also counts the answers: a callback that never fired gives
  // an empty vector, and one that fired twice gives two lines. Comparing with a one-element vector
  // therefore checks both the values and that there was exactly one answer.
  std::vector<std::string> out;
  for (auto& m : frame.sent()) {
    auto a = m->argument_list();
    std::string line;
    // Values start at index 2, so the first value of an answer is argument 2 and the second is
    // argument 3. An answer with code 0 and an empty text becomes "i0 s''".
    for (size_t i = 2; i < a->size(); ++i) {
      if (!line.empty()) line += " ";
      // The text carries the kind as sent, not just the value: a zero sent as an int reads "i0"
      // and as a double "f0", so a change of wire type fails the comparison even when the number
      // is the same.
      switch (a->kind(i)) {
        // The cast drops the decimals std::to_string would print for a double ("0.000000"), and
        // with them any fraction: 0.5 would read "f0" too.
        case cef::Value_Kind::Double: line += "f" + std::to_string(static_cast<int64_t>(a->get_double(i))); break;
        case cef::Value_Kind::Bool: line += a->get_bool(i) ? "true" : "false"; break;
        case cef::Value_Kind::Int: line += "i" + std::to_string(a->get_int(i)); break;
        case cef::Value_Kind::String: line += "s'" + a->get_string(i) + "'"; break;
        // Only the size of a list or dictionary is written, so what a container holds has to be
        // checked separately, as the last test does for the account data.
        case cef::Value_Kind::List: line += "l" + std::to_string(a->get_list(i)->size()); break;
        case cef::Value_Kind::Dictionary: line += "d" + std::to_string(a->get_dictionary(i)->size()); break;
        // Any other kind appears by its name, so an unexpected value shows in the failure text
        // instead of being skipped.
        default: line += cef::value_kind_name(a->kind(i));
      }
    }
    out.push_back(line);
  }
  return out;
}

// Each case pairs the expected text with a call. The answers are read straight after the call with
// no waiting, so a method that answered later would show up as having sent nothing.
TEST(AccountDomainDefaults, WithoutAccountServicesEveryFacadeMethodAnswersItsDefaultAtOnce) {
  auto frame = Recording_Frame::create();
  // One domain serves all the cases in order, so a call that left state behind, such as the
  // log-out or the offline set-up, would show in the cases after it.
  VLBindingBrowserAccount domain(nullptr);
  // The argument is an empty callback passed only for its type: decltype(tag) names the class, and
  // the returned object is a new one bound to the shared frame.
  auto make = [&](auto tag) { return decltype(tag)(frame, cef::Process_Id::Renderer, 1); };
  using Code = Callback<uint32_t>;
  using Text = Callback<std::string>;
  using Code_Text = Callback<uint32_t, std::string>;
  // std::function hides the differing callback signatures so that one loop can run them all. The
  // expected text follows the callback's types in order: bool, two strings and a uint64_t give
  // "false s'' s'...' f0", the 64-bit number travelling as a double, while a uint32_t travels as
  // an int.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"i0 s''", [&] { domain.loginAccount("e", "p", "", make(Callback<uint32_t, const std::string&>())); }},
      {"i0", [&] { domain.createAccount("e", "u", "p", make(Code())); }},
      {"i0", [&] { domain.resendActivation("e", make(Code())); }},
      {"i0 i0", [&] { domain.changePassword("a", "b", make(Callback<uint32_t, uint32_t>())); }},
      {"i0", [&] { domain.changeUsername("a", "b", make(Code())); }},
      {"i0", [&] { domain.validatePassword("a", make(Code())); }},
      {"l0", [&] { domain.requestOwnMyvlAvatar(make(Callback<std::vector<PropertyMap>>())); }},
      {"false", [&] { domain.prerequestContactAvatars({"AQID"}, make(Callback<bool>())); }},
      {"l0", [&] { domain.requestContactAvatar("AQID", make(Callback<std::vector<PropertyMap>>())); }},
      {"l0", [&] { domain.requestAvatarWithVlServerClientProperty("2,a", make(Callback<std::vector<PropertyMap>>())); }},
      {"i0", [&] { domain.uploadAvatar("/no/such/file", {0}, make(Code())); }},
      {"i0", [&] { domain.deleteAvatar({0}, make(Code())); }},
      {"s''", [&] { domain.getAccountUsername(make(Text())); }},
      {"s''", [&] { domain.getAccountEmail(make(Text())); }},
      {"s''", [&] { domain.getAccountMyvelmoraId(make(Text())); }},
      {"l0", [&] { domain.getAccountPermissions(make(Callback<std::vector<std::string>>())); }},
      {"s''", [&] { domain.getAccountHashedPassword(make(Text())); }},
      {"false s'' s'internal structures not initialized' f0",
       [&] { domain.myVlFileTransferUpload("/f", "u", "r", make(Callback<bool, std::string, std::string, uint64_t>())); }},
      {"false s'' s''",
       [&] { domain.myVlFileTransferIsCached("u", "r", "m", "f", make(Callback<bool, std::string, std::string>())); }},
      {"i0", [&] { domain.logoutAccount(make(Code())); }},
      {"i0", [&] { domain.getMyvlAccountState(make(Code())); }},
      {"i0 s''", [&] { domain.requestNewBackupKey("p", make(Code_Text())); }},
      {"i0", [&] { domain.useBackupKey("k", make(Code())); }},
      {"i0 s''", [&] { domain.startItemFallback(make(Code_Text())); }},
      {"i0 s'' s'' s''",
       [&] { domain.generateOtpSetupSecret("p", make(Callback<uint32_t, std::string, std::string, std::string>())); }},
      {"i0", [&] { domain.confirmTwoFactorAuthTypeOtp("p", "1", make(Code())); }},
      {"i0", [&] { domain.removeTwoFactorAuthType("p", 1, make(Code())); }},
      {"i0", [&] { domain.updateTwoFactorAuthType(1, make(Code())); }},
      {"i0 l0", [&] { domain.getTwoFactorAuthType(make(Callback<uint32_t, std::vector<uint32_t>>())); }},
      {"i0 d12", [&] { domain.getAccountData({0, 1}, make(Callback<uint32_t, PropertyMap>())); }},
      {"s''", [&] { domain.vlchat_setPrimaryIdentifier("{}", make(Text())); }},
      {"s''", [&] { domain.vlchat_addIdentifier("{}", make(Text())); }},
      {"s''", [&] { domain.vlchat_removeIdentifier("{}", make(Text())); }},
      {"s''", [&] { domain.vlchat_getActiveIdentifierList(make(Text())); }},
      {"s''", [&] { domain.vlchat_getAllowedIdentifierList(make(Text())); }},
      {"i0", [&] { domain.getAccountState(make(Code())); }},
      {"i0", [&] { domain.setupOfflineAccount("amy", make(Code())); }},
      {"i0 d0", [&] { domain.getBookmarks(make(Callback<uint32_t, PropertyMap>())); }},
      {"i0 l0", [&] { domain.getIdentities(make(Callback<uint32_t, std::vector<PropertyMap>>())); }},
      {"i0 l0", [&] { domain.getWhisperlists(make(Callback<uint32_t, std::vector<PropertyMap>>())); }},
      {"i0 l0", [&] { domain.getContacts(make(Callback<uint32_t, std::vector<PropertyMap>>())); }},
      {"i0", [&] { domain.applySyncableItemActions({PropertyMap()}, make(Code())); }},
      {"false", [&] { domain.getSyncEnabledState(make(Callback<bool>())); }},
      {"i1796 d0", [&] { domain.list_voice_servers(make(Callback<uint32_t, PropertyMap>())); }},
      {"i1796 d0", [&] { domain.spawn_voice_server("n", 32, "eu", make(Callback<uint32_t, PropertyMap>())); }},
      {"i1796", [&] { domain.delete_voice_server("u", make(Code())); }},
      {"i1796 d0", [&] { domain.start_voice_server("u", make(Callback<uint32_t, PropertyMap>())); }},
      {"i1796 d0", [&] { domain.stop_voice_server("u", make(Callback<uint32_t, PropertyMap>())); }},
      {"i1796 d0", [&] { domain.get_voice_server_status("u", make(Callback<uint32_t, PropertyMap>())); }},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The frame keeps what it was sent; without clearing it, the second case would read the first
    // one's "i0 s''" before its own "i0".
    frame->clear();
    cases[i].second();
    // EXPECT lets the remaining cases run after a failure. The zero-based index identifies the
    // case, since many share the same expected text.
    EXPECT_EQ(answers(*frame), std::vector<std::string>{cases[i].first}) << "case " << i;
  }
}

TEST(AccountDomainDefaults, WithoutAccountServicesTheSyncSwitchDoesNothingAndNeverAnswers) {
  VLBindingBrowserAccount domain(nullptr);
  domain.setSyncEnabledState(true);
  domain.setSyncEnabledState(false);
  // The setter takes no callback, so the frame is made only for the getter, and the single line it
  // holds is the getter's answer.
  auto frame = Recording_Frame::create();
  domain.getSyncEnabledState(Callback<bool>(frame, cef::Process_Id::Renderer, 1));
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"false"});
}

TEST(AccountDomainDefaults, WithoutAccountServicesTheChatDomainsDownloadIsRefusedAtOnce) {
  VLBindingBrowserAccount domain(nullptr);
  // This method reports to a plain function instead of a frame, so each call is collected here;
  // the one-element comparison requires exactly one call, made before the method returns.
  std::vector<std::string> heard;
  domain.myVlFileTransferDownload("u", "r", "f", [&](bool ok, const std::string& url, const std::string& error) {
    // std::to_string turns the bool into a number, so a refusal with an empty url reads "0 '' "
    // followed by the error text.
    heard.push_back(std::to_string(ok) + " '" + url + "' " + error);
  });
  EXPECT_EQ(heard, std::vector<std::string>{"0 '' internal structures not initialized"});
}

TEST(AccountDomainDefaults, WithoutAccountServicesTheAccountDataHoldsOnlyTheTwelveFixedKeysEmpty) {
  auto frame = Recording_Frame::create();
  VLBindingBrowserAccount domain(nullptr);
  // No entries are asked for here, while the table above passes {0, 1}; the map has twelve keys
  // either way.
  domain.getAccountData({}, Callback<uint32_t, PropertyMap>(frame, cef::Process_Id::Renderer, 1));
  // Must stop the test on failure, because the next line indexes the first message.
  ASSERT_EQ(frame->sent().size(), 1u);
  // Argument 2 is the code, so the map is argument 3.
  auto data = frame->sent()[0]->argument_list()->get_dictionary(3);
  ASSERT_TRUE(data);
  auto keys = data->keys();
  // Sorting makes the comparison independent of the order in which the dictionary returns its
  // keys. The expected list is alphabetical, and a new key has to be inserted at its sorted place.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticated_devices", "author_name", "badges", "description",
                                            "email_address", "last_login", "last_update", "namedservers", "phone",
                                            "registration_date", "username", "vl_chat_id"}));
  EXPECT_EQ(data->get_string("username"), "");
  EXPECT_EQ(data->get_list("badges")->size(), 0u);
}

}  // namespace
}  // namespace com::velmora::client::ui
