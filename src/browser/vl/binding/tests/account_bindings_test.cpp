// The account methods as the page calls them by name: each row's binding turns the request's entries into
// the member's values (missing and odd entries give the fallbacks), and the member's answer reaches the
// calling frame as one "vlclient_callback" message whose values keep their reply conversions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binding/message_binding.h"
#include "binding/mock/recording_frame.h"
#include "binding/mock/value_text.h"
#include "binding/vl_api_binding_base.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;

std::string text(const cef::List_Value& l) { return velmora_binding_test::valueText(l); }
std::string text(const cef::Value& v) { return velmora_binding_test::valueText(v); }

// What the member received, one value per parameter, written like the message values above.
std::string received(const std::string& s) { return "\"" + s + "\""; }
std::string received(uint64_t n) { return std::to_string(n); }
std::string received(uint32_t n) { return std::to_string(n); }
std::string received(uint16_t n) { return std::to_string(n); }
std::string received(bool b) { return b ? "true" : "false"; }
std::string received(const PropertyMap& m) {
  auto l = cef::List_Value::create();
  listSetValue(*l, 0, m);
  return text(*l->get_value(0));
}
template <class T>
std::string received(const std::vector<T>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + received(v[i]);
  return out + "]";
}
template <class... A>
std::string values(const A&... a) {
  std::string out;
  ((out += (out.empty() ? "" : " ") + received(a)), ...);
  return out;
}

// Answers that exercise every reply conversion the account rows use.
const PropertyMap kServer{{"id", "vs1"}, {"port", uint16_t(9987)}, {"slots", uint32_t(4294967295u)},
                          {"none", VariantType()}, {"nested", PropertyMap{{"list", std::vector<PropertyMap>{{}}}}}};

// The account domain with the members under test overridden: each records what it received and answers
// at once with fixed values.
class Account : public VLBindingBaseAccount<Account> {
 public:
  using Account_Impl = Account;
  template <class D, class... Args>
  void bindMethod(const std::string& name, void (D::*member)(Args...)) {
    com::velmora::client::ui::bindMethod(methods, name, static_cast<D*>(this), member);
  }

  void getAccountState(Callback<uint32_t> cb) override { got = values(); cb(2147483648u); }
  void loginAccount(std::string e, std::string p, std::string k, Callback<uint32_t, const std::string&> cb) override {
    got = values(e, p, k);
    cb(3, "Grüße");
  }
  void changePassword(std::string a, std::string b, Callback<uint32_t, uint32_t> cb) override {
    got = values(a, b);
    cb(1, 22);
  }
  void prerequestContactAvatars(std::vector<std::string> ids, Callback<bool> cb) override {
    got = values(ids);
    cb(true);
  }
  void answerSyncQuestion(std::string uuid, std::vector<std::string> keep, bool item, Callback<uint32_t> cb) override {
    got = values(uuid, keep, item);
    cb(0);
  }
  void uploadAvatar(std::string path, std::vector<uint32_t> states, Callback<uint32_t> cb) override {
    got = values(path, states);
    cb(0);
  }
  void removeTwoFactorAuthType(std::string code, uint32_t type, Callback<uint32_t> cb) override {
    got = values(code, type);
    cb(4294967295u);
  }
  void getTwoFactorAuthType(Callback<uint32_t, std::vector<uint32_t>> cb) override {
    got = values();
    cb(0, {1, 4294967295u});
  }
  void getAccountData(std::vector<uint32_t> selectors, Callback<uint32_t, PropertyMap> cb) override {
    got = values(selectors);
    cb(107, PropertyMap());
  }
  void getIdentities(Callback<uint32_t, std::vector<PropertyMap>> cb) override {
    got = values();
    cb(0, {});
  }
  void applySyncableItemActions(std::vector<PropertyMap> actions, Callback<uint32_t> cb) override {
    got = values(actions);
    cb(0);
  }
  void setSyncEnabledState(bool on) override { got = values(on); }
  void getUserBadges(Callback<std::vector<PropertyMap>, std::vector<std::string>> cb) override {
    got = values();
    cb({PropertyMap{{"uuid", "b1"}}}, {"b1", ""});
  }
  void getBadgesOfUser(uint64_t user, uint32_t type, Callback<std::vector<std::string>> cb) override {
    got = values(user, type);
    cb({});
  }
  void myVlFileTransferUpload(std::string room, std::string path, std::string name,
                              Callback<bool, std::string, std::string, uint64_t> cb) override {
    got = values(room, path, name);
    cb(true, "ft1", "", 18446744073709551615ull);
  }
  void list_voice_servers(Callback<uint32_t, PropertyMap> cb) override {
    got = values();
    cb(0, kServer);
  }
  void spawn_voice_server(std::string name, uint16_t port, std::string key, Callback<uint32_t, PropertyMap> cb) override {
    got = values(name, port, key);
    cb(4360, PropertyMap());
  }

  MethodMap methods;
  std::string got;
};

// Entries of a request, in order.
using Entries = std::function<void(cef::List_Value&)>;
Entries none() { return [](cef::List_Value&) {}; }
Entries list(std::function<void(cef::List_Value&)> fill) {
  return [fill](cef::List_Value& l) {
    auto inner = cef::List_Value::create();
    fill(*inner);
    l.set_list(l.size(), inner);
  };
}
template <class... F>
Entries all(F... parts) {
  return [=](cef::List_Value& l) { (parts(l), ...); };
}
Entries integer(int32_t i) { return [i](cef::List_Value& l) { l.set_int(l.size(), i); }; }
Entries dbl(double d) { return [d](cef::List_Value& l) { l.set_double(l.size(), d); }; }
Entries str(std::string s) { return [s](cef::List_Value& l) { l.set_string(l.size(), s); }; }
Entries boolean(bool b) { return [b](cef::List_Value& l) { l.set_bool(l.size(), b); }; }
Entries dict(std::string key, int32_t v) {
  return [key, v](cef::List_Value& l) {
    auto d = cef::Dictionary_Value::create();
    d->set_int(key, v);
    l.set_dictionary(l.size(), d);
  };
}

struct Row {
  const char* method;
  Entries entries;
  const char* received;   // what the member got
  const char* answer;     // the callback message's entries; "" for no message
};

TEST(AccountBindings, EachRowConvertsItsEntriesAndAnswersOnlyThroughItsMember) {
  const Row rows[] = {
      // fewer entries than parameters: every fallback, callback id 0
      {"loginAccount", none(), "\"\" \"\" \"\"", "[i0,false,i3,\"Grüße\"]"},
      {"removeTwoFactorAuthType", none(), "\"\" 0", "[i0,false,i-1]"},
      {"getBadgesOfUser", none(), "18446744073709551615 0", "[i0,false,[]]"},
      {"spawn_voice_server", none(), "\"\" 65535 \"\"", "[i0,false,i4360,{}]"},
      {"setSyncEnabledState", none(), "false", ""},
      {"uploadAvatar", none(), "\"\" []", "[i0,false,i0]"},
      // more entries than parameters: the extras are never read
      {"getAccountState", all(integer(5), str("x"), integer(7)), "", "[i5,false,i-2147483648]"},
      {"changePassword", all(str("old"), str("new"), integer(9), integer(1)), "\"old\" \"new\"", "[i9,false,i1,i22]"},
      // 64-bit user ids: an int entry sign-extended, a double entry whole
      {"getBadgesOfUser", all(integer(-1), integer(2), integer(4)), "18446744073709551615 2", "[i4,false,[]]"},
      {"getBadgesOfUser", all(dbl(5000000000.0), integer(1), integer(4)), "5000000000 1", "[i4,false,[]]"},
      {"getBadgesOfUser", all(dbl(-2.0), integer(1), integer(4)), "18446744073709551614 1", "[i4,false,[]]"},
      // 16-bit ports: low bits of an int, whole part of a double, 65535 for any other kind
      {"spawn_voice_server", all(str("a"), integer(70000), str("k"), integer(3)), "\"a\" 4464 \"k\"",
       "[i3,false,i4360,{}]"},
      {"spawn_voice_server", all(str("a"), dbl(9987.9), str("k"), integer(3)), "\"a\" 9987 \"k\"",
       "[i3,false,i4360,{}]"},
      {"spawn_voice_server", all(str("a"), str("9987"), str("k"), integer(3)), "\"a\" 65535 \"k\"",
       "[i3,false,i4360,{}]"},
      // lists: element by element; a non-dictionary in a list of maps keeps its place as an empty map
      {"applySyncableItemActions", all(list(all(dict("a", 1), integer(2), dict("b", 3))), integer(6)),
       "[{a:i1},{},{b:i3}]", "[i6,false,i0]"},
      {"prerequestContactAvatars", all(list(all(str("u1"), integer(2))), integer(1)), "[\"u1\",\"\"]",
       "[i1,false,true]"},
      {"getAccountData", all(list(all(integer(1), integer(-1))), integer(2)), "[1,4294967295]", "[i2,false,i107,{}]"},
      {"getAccountData", all(str("not a list"), integer(2)), "[]", "[i2,false,i107,{}]"},
      {"uploadAvatar", all(str("/a.png"), list(all(integer(0), integer(0), integer(3))), integer(8)),
       "\"/a.png\" [0,0,3]", "[i8,false,i0]"},
      {"setSyncEnabledState", all(boolean(true), integer(4)), "true", ""},
      {"answerSyncQuestion", all(str("b1"), list(all(str("name"))), boolean(true), integer(5)), "\"b1\" [\"name\"] true",
       "[i5,false,i0]"},
      // answers of the other shapes
      {"getTwoFactorAuthType", integer(1), "", "[i1,false,i0,[i1,i-1]]"},
      {"getIdentities", integer(1), "", "[i1,false,i0,[]]"},
      {"getUserBadges", integer(1), "", "[i1,false,[{uuid:\"b1\"}],[\"b1\",\"\"]]"},
      {"myVlFileTransferUpload", all(str("r"), str("/f"), str("f"), integer(1)), "\"r\" \"/f\" \"f\"",
       "[i1,false,true,\"ft1\",\"\",d1.8446744073709552e+19]"},
      {"get_voice_servers", integer(1), "",
       "[i1,false,i0,{id:\"vs1\",nested:{list:[{}]},none:null,port:i9987,slots:i-1}]"},
  };
  Account account;
  registerAccountMethods(account);
  ASSERT_EQ(account.methods.size(), 60u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    auto frame = Recording_Frame::create();
    auto args = cef::List_Value::create();
    row.entries(*args);
    account.got = "<not called>";
    account.methods.at(row.method)->invoke(frame, cef::Process_Id::Renderer, args);
    EXPECT_EQ(account.got, row.received);
    auto sent = frame->sent();
    if (*row.answer == '\0') {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0]->name(), "vlclient_callback");
      EXPECT_EQ(frame->targets()[0], cef::Process_Id::Renderer);
      EXPECT_EQ(text(*sent[0]->argument_list()), row.answer);
    }
    sent.clear();
    frame->clear();
    EXPECT_TRUE(frame->has_one_ref());   // nothing kept the calling frame
  }
}

}  // namespace
