/*
 * Ties a continuation to a return code before calling the send function, so an answer that arrives
 * during the send already finds it. Both senders share this order and differ in the code: one
 * draws an unused code, the other takes the caller's and sends only if nothing waits under it.
 */
#include "api/return_code_request.h"

#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui {

std::string newReturnCode() { return video::make_random_string(5); }

std::string freeReturnCode(const ApiReturnCodeManager& codes) {
  // One draw in 62^5 per pending request meets a waiting code: draw again.
  std::string code = newReturnCode();
  while (codes.contains(code)) code = newReturnCode();
  return code;
}

uint32_t sendWithReturnCode(ApiReturnCodeManager& codes, uint64_t connectionId, ReturnCodeContinuation done,
                            const ReturnCodeSend& send) {
  const std::string code = freeReturnCode(codes);
  codes.add(std::move(done), code, connectionId);
  const uint32_t error = send(code.c_str());
  // On 0 the code stays registered for the later answer.
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
  return error;
}

bool joinOrSendWithReturnCode(ApiReturnCodeManager& codes, uint64_t connectionId, const std::string& code,
                              ReturnCodeContinuation done, const ReturnCodeSend& send) {
  // A refused registration must not send, as the request already waiting brings the answer.
  if (!codes.add(std::move(done), code, connectionId)) return false;
  const uint32_t error = send(code.c_str());
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
  return true;
}

}  // namespace com::velmora::client::ui
