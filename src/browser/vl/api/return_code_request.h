// A request to the voice server that waits for its answer under a return code: the continuation is registered
// first (tagged with its connection, so that the connection's loss answers it with 1794 and its handler's
// destruction with 1799), then the request is sent; when the library refuses to send it, the code is completed
// at once with the library's error, an empty message and an empty map. Every continuation so runs exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "binding/api_return_codes.h"
#include "binding/callback.h"

namespace com::velmora::client::ui {

inline constexpr uint32_t kErrorInvalidChannelId = 768;
inline constexpr uint32_t kErrorInvalidParameter = 1538;
inline constexpr uint32_t kErrorConvert = 1540;
inline constexpr uint32_t kErrorNotConnected = 1794;
inline constexpr uint32_t kErrorNotPossible = 1796;
inline constexpr uint32_t kErrorConnectionInitialization = 1797;
inline constexpr uint32_t kErrorCouldNotResolve = 1798;
inline constexpr uint32_t kErrorInvalidHandler = 1799;
// The voice library's answer to a start whose account identity does not read (4608); the connect then goes
// without the proof.
inline constexpr uint32_t kErrorAccountIdentityUnreadable = 4608;

// Sends the request with the return code it is given; answers the library's error (0 when handed over).
using ReturnCodeSend = std::function<uint32_t(const char* returnCode)>;

// The continuation of a request whose page callback takes the error code alone (message and map unused).
inline ReturnCodeContinuation answerError(Callback<uint32_t> done) {
  return [done = std::move(done)](uint32_t error, const std::string&, const PropertyMap&) { done(error); };
}

// A new return code of five letters and digits.
std::string newReturnCode();
// A new return code under which nothing waits in `codes` (a code already waiting would merge two answers).
std::string freeReturnCode(const ApiReturnCodeManager& codes);

// Registers `done` under a new code for the connection and sends; answers the send's error.
uint32_t sendWithReturnCode(ApiReturnCodeManager& codes, uint64_t connectionId, ReturnCodeContinuation done,
                            const ReturnCodeSend& send);

// Registers `done` under `code`, which equal requests share: only the first registration sends, the later ones
// wait for its answer. Answers whether this call sent (its error, when the send was refused, went to every
// continuation waiting under the code).
bool joinOrSendWithReturnCode(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& code,
                              ReturnCodeContinuation done, const ReturnCodeSend& send);

}  // namespace com::velmora::client::ui
