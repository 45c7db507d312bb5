/*
 * Sends the page's texts and pokes and brings each result back to the page's Callback. Every send
 * function pairs a continuation with a lambda that makes the library call, and registerAndSend
 * files the first before running the second. A request the library takes is answered later, when
 * its code is completed from outside; a refused one is completed here on the calling thread.
 * Nothing is stored in this code: pending requests live in the ApiReturnCodeManager.
 */
#include "binding/text_message_continuations.h"

#include <memory>

#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kInvalidParameter = 1538;
constexpr size_t kPropertyUniqueId = 0;
constexpr size_t kPropertyNickname = 1;

// A client's text property, empty when the library refuses it.
std::string clientText(uint64_t connectionId, uint16_t clientId, size_t property) {
  char* text = nullptr;
  if (vl3client_getClientVariableAsString(connectionId, clientId, property, &text) != 0 || !text) return {};
  // Copied before the library's buffer is given back.
  std::string copy(text);
  freeMemory(text);
  return copy;
}

// The library's request, then the entry completed at once when it was refused.
template <class Send>
void registerAndSend(ApiReturnCodeManager& codes, uint64_t connectionId, ReturnCodeContinuation continuation, Send&& send) {
  const std::string code = video::make_random_string(5);
  // Added before sending, because the server's answer may come in on another thread before send()
  // returns and must find its entry.
  codes.add(std::move(continuation), code, connectionId);
  const uint32_t error = send(code.c_str());
  // No server answer follows a refused request, so without this the entry would stay and the page
  // would wait forever.
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
}

}  // namespace

ReturnCodeContinuation channelTextContinuation(TextAnswer answer) {
  return [answer = std::move(answer)](uint32_t error, std::string, PropertyMap) { answer(error, std::string()); };
}

ReturnCodeContinuation serverTextContinuation(TextAnswer answer) { return channelTextContinuation(std::move(answer)); }

ReturnCodeContinuation privateTextContinuation(TextAnswer answer, uint64_t connectionId, uint16_t clientId,
                                               std::string message, bool poke, I_Text_Message_Report& report) {
  // Runs after the caller has returned, so it owns the message and the Callback. Only the report
  // is held by reference.
  return [answer = std::move(answer), connectionId, clientId, message = std::move(message), poke, &report](
             uint32_t error, std::string, PropertyMap) {
    if (error == 0 && poke) {
      uint16_t ownId = 0;
      if (vl3client_getOwnClientID(connectionId, &ownId) == 0) {
        const std::string nickname = clientText(connectionId, ownId, kPropertyNickname);
        const std::string uniqueId = clientText(connectionId, ownId, kPropertyUniqueId);
        // The target is the poked client and the sender is the own one, as in a text the page sent
        // itself.
        report.onTextMessageEvent(connectionId, 4, clientId, ownId, nickname, uniqueId, message);
      }
    }
    answer(error, std::string());
  };
}

void sendChannelText(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& message,
                     const std::string& channelText, TextAnswer answer) {
  const auto channel = video::parse_unsigned(channelText);   // {id, whole text was a number}
  registerAndSend(codes, connectionId, channelTextContinuation(std::move(answer)), [&](const char* code) {
    // The check sits inside the send step so that a bad text such as "12a" takes the same path as
    // a library refusal.
    return channel.second ? vl3client_sendTextMessageToChannel(connectionId, message.c_str(), channel.first, code)
                          : kInvalidParameter;
  });
}

void sendPrivateText(ApiReturnCodeManager& codes, I_Text_Message_Report& report, uint64_t connectionId,
                     const std::string& message, uint16_t clientId, bool poke, TextAnswer answer) {
  registerAndSend(codes, connectionId, privateTextContinuation(std::move(answer), connectionId, clientId, message, poke, report),
                  [&](const char* code) {
                    return poke ? vl3client_clientPoke(connectionId, clientId, message.c_str(), code)
                                : vl3client_sendTextMessageToClient(connectionId, message.c_str(), clientId, code);
                  });
}

void sendServerText(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& message, TextAnswer answer) {
  registerAndSend(codes, connectionId, serverTextContinuation(std::move(answer)), [&](const char* code) {
    return vl3client_sendTextMessageToServer(connectionId, message.c_str(), code);
  });
}

}  // namespace com::velmora::client::ui
