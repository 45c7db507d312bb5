// Account methods over the account side: the member when its object exists, the fallback at once when not;
// the account side's results reach the page through the stored continuation; the voice-server map.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "binding/account_result_values.h"
#include "binding/call_or_fallback.h"
#include "binding/callback.h"
#include "binding/mock/error_return_code.h"
#include "binding/mock/recording_frame.h"


namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;
using com::velmora::myvelmora::proto::user::ErrorReturnCode;

// A recording account object with members in the account side's shapes.
struct Recording_Account {
  int calls = 0;
  std::function<void(std::string)> usernameAnswer;
  std::vector<std::string> cachedArguments;
  // Only stores the continuation, so the test decides when the answer comes.
  void getAccountUsername(std::function<void(std::string)> done) {
    ++calls;
    usernameAnswer = std::move(done);
  }
  // Answers before it returns; type 2 selects the error and any other value gives OK.
  void updateTwoFactorAuthType(uint32_t type, std::function<void(ErrorReturnCode)> done) {
    ++calls;
    done(type == 2 ? ErrorReturnCode::INVALID_SESSION : ErrorReturnCode::OK);
  }
  // The arguments are recorded before the first one is overwritten, so the test sees what arrived.
  void isAttachmentCached(std::string a, std::string b, std::string c, std::string d,
                          std::function<void(bool, const std::string&, const std::string&)> done) {
    cachedArguments = {a, b, c, d};
    a = "changed";   // its own copy
    done(true, "/tmp/file", "");
  }
};

// The answers on the frame as text: id then the values.
std::vector<std::string> answers(const Recording_Frame& frame) {
  // Position 0 holds the callback id and the values start at position 2; position 1 is left out of
  // the text. Id 4 with the value 9 reads "4 9".
  std::vector<std::string> out;
  for (auto& m : frame.sent()) {
    auto a = m->argument_list();
    std::string line = std::to_string(a->get_int(0));
    for (size_t i = 2; i < a->size(); ++i) {
      switch (a->kind(i)) {
      case cef::Value_Kind::Int: line += " " + std::to_string(a->get_int(i)); break;
      case cef::Value_Kind::Bool: line += a->get_bool(i) ? " true" : " false"; break;
      // The quotes keep an empty string visible and tell the text "9" from the number 9.
      case cef::Value_Kind::String: line += " \"" + a->get_string(i) + "\""; break;
      // A kind not handled above becomes a mark, so the comparison fails and shows where.
      default: line += " ?";
      }
    }
    out.push_back(line);
  }
  return out;
}

TEST(CallOrFallback, AbsentObjectAnswersAtOnceWithTheFallbackAnyNumberOfTimes) {
  auto frame = Recording_Frame::create();
  Recording_Account* absent = nullptr;
  // One constant fallback serves both calls, so answering through it must not use it up.
  const auto fallback = wrap_callback<Callback<std::string>>(std::string());
  call_or_fallback(absent, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 1));
  call_or_fallback(absent, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 2));
  // There is no waiting here: both answers must be on the frame when the calls return, each under
  // its own id.
  EXPECT_EQ(answers(*frame), (std::vector<std::string>{"1 \"\"", "2 \"\""}));
}

TEST(CallOrFallback, PresentObjectGetsTheContinuationAndAnswersLaterOrAtOnce) {
  auto frame = Recording_Frame::create();
  auto account = std::make_unique<Recording_Account>();
  // This text would turn up in the answer if the fallback were taken by mistake.
  const auto fallback = wrap_callback<Callback<std::string>>(std::string("unused"));
  call_or_fallback(account, &Recording_Account::getAccountUsername, fallback, Callback<std::string>(frame, cef::Process_Id::Renderer, 3));
  EXPECT_EQ(account->calls, 1);
  EXPECT_TRUE(frame->sent().empty());   // the fallback was not used; the account answers later
  // The stored continuation still has its frame and id after the call that made it has returned.
  account->usernameAnswer("alice");
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"3 \"alice\""});

  // An error enumeration of the account side reaches a Callback<uint32> as its number.
  frame->clear();
  // The fallback value is signed while the callback takes an unsigned number, so wrapping has to
  // convert it.
  const auto codeFallback = wrap_callback<Callback<uint32_t>>(int32_t(0));
  // The member's own arguments come last here but reach it ahead of the continuation: the 2
  // becomes its type, which selects INVALID_SESSION, expected below as 9.
  call_or_fallback(account, &Recording_Account::updateTwoFactorAuthType, codeFallback,
                   Callback<uint32_t>(frame, cef::Process_Id::Renderer, 4), uint32_t(2));
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"4 9"});

  // The attachment-cache query: the member works on its own copies of the four strings.
  frame->clear();
  const std::string room = "!room", event = "$event", file = "f.png", kind = "image";
  const auto cacheFallback = wrap_callback<Callback<bool, std::string, std::string>>(false, std::string(), std::string());
  // A raw pointer is passed here where the calls above pass the unique_ptr itself; both forms must
  // be accepted.
  call_or_fallback(account.get(), &Recording_Account::isAttachmentCached, cacheFallback,
                   Callback<bool, std::string, std::string>(frame, cef::Process_Id::Renderer, 5), room, event, file, kind);
  // The member overwrote its first parameter, and the caller's string must not change with it.
  EXPECT_EQ(room, "!room");
  EXPECT_EQ(account->cachedArguments, (std::vector<std::string>{"!room", "$event", "f.png", "image"}));
  // All three values arrive in order, the empty last one included.
  EXPECT_EQ(answers(*frame), std::vector<std::string>{"5 true \"/tmp/file\" \"\""});
}

TEST(AccountResultValues, VoiceServerMapHasItsThirteenKeysAlsoForAnEmptyRecord) {
  com::velmora::server_provisioning::Voice_Server_Data server;
  // Set on purpose although the map has no entry for it: "uuid" stays empty below, so it is not
  // filled from this field.
  server.unique_identifier = "uid=";
  server.hostname = "voice.example";
  server.port = 9987;
  server.max_clients = 32;
  server.clients_online = 3;
  server.total_ping = 12;
  // Above 2147483647, the largest signed 32-bit value, so a detour through a signed integer would
  // show as a wrong number.
  server.uptime = 4000000000u;
  server.status = "online";
  // The comparison covers keys, values and number types. Some keys differ from their fields:
  // clients_online 3 becomes "clients" and total_ping 12 becomes "ping". Fields left unset must
  // appear as empty strings, not be missing.
  const PropertyMap expected{{"clients", uint32_t(3)},   {"hostname", "voice.example"}, {"location", ""},
                             {"max_clients", uint32_t(32)}, {"name", ""},             {"password", ""},
                             {"ping", uint32_t(12)},      {"port", uint32_t(9987)},      {"status", "online"},
                             {"token", ""},               {"uptime", uint32_t(4000000000u)}, {"uuid", ""},
                             {"welcome_message", ""}};
  EXPECT_EQ(voiceServerToPropertyMap(server), expected);
  // A record with nothing filled in still yields every key, so a reader can look one up without
  // testing for it; the port is then an unsigned 0.
  const PropertyMap empty = voiceServerToPropertyMap({});
  EXPECT_EQ(empty.size(), 13u);
  EXPECT_EQ(empty.at("port"), VariantType(uint32_t(0)));
  EXPECT_EQ(empty.count("unique_identifier"), 0u);

  // Each helper makes one map entry. The list holds a single empty map, which must stay an element
  // and not collapse into an empty list.
  PropertyMap list{stringEntry("server_address", "voice.example:9987"), mapListEntry("servers", {PropertyMap()})};
  EXPECT_EQ(list.at("server_address"), VariantType("voice.example:9987"));
  EXPECT_EQ(list.at("servers"), VariantType(std::vector<PropertyMap>{PropertyMap()}));
}

}  // namespace
