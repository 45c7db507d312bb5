// The page's text messages to a channel, a client (or a poke of it) and the whole server: each request
// carries a fresh 5-character return code, and the continuation registered under it answers the page's
// Callback<uint32, string> with the server's error code and an empty text. A poke the server accepted is
// also reported to the page as a text message of the connection (target mode 4), as if the library had
// delivered it, so the page shows what was sent.
#pragma once

#include <cstdint>
#include <string>

#include "binding/api_return_codes.h"
#include "binding/callback.h"

namespace com::velmora::client::ui {

// The event sink's text-message report, as the voice library delivers an incoming text message.
class I_Text_Message_Report {
 public:
  virtual ~I_Text_Message_Report() = default;
  virtual void onTextMessageEvent(uint64_t connectionId, uint16_t targetMode, uint16_t targetId, uint16_t senderId,
                                  const std::string& senderName, const std::string& senderUniqueId,
                                  const std::string& message) = 0;
};

using TextAnswer = Callback<uint32_t, std::string>;

// Answers [error, ""] whatever message and map the completion carries.
ReturnCodeContinuation channelTextContinuation(TextAnswer answer);
ReturnCodeContinuation serverTextContinuation(TextAnswer answer);
// On error 0 for a poke: reads the own client's id, nickname (property 1) and unique identifier (property 0)
// from the library (a failed name read gives an empty text; a failed id read skips the report) and reports
// the poke to `report` first; then answers [error, ""]. `report` must outlive the continuation.
ReturnCodeContinuation privateTextContinuation(TextAnswer answer, uint64_t connectionId, uint16_t clientId,
                                               std::string message, bool poke, I_Text_Message_Report& report);

// The requests. Each registers its continuation under a new return code (owned by the connection) before it
// calls the library; when the library refuses at once (or the channel text is not a whole unsigned decimal
// number: 1538), the entry is completed there and then with that error, so the page is answered once.
void sendChannelText(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& message,
                     const std::string& channelText, TextAnswer answer);
void sendPrivateText(ApiReturnCodeManager& codes, I_Text_Message_Report& report, uint64_t connectionId,
                     const std::string& message, uint16_t clientId, bool poke, TextAnswer answer);
void sendServerText(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& message, TextAnswer answer);

}  // namespace com::velmora::client::ui
