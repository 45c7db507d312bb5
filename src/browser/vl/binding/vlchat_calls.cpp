/*
 * Ends the life of a chat call: each result function takes back the continuation that
 * post_vlchat_call released to the library, answers it and frees it.
 */
#include "binding/vlchat_calls.h"

namespace com::velmora::client::ui {

VLChatCalls::VLChatCalls(std::shared_ptr<const vlchat::VLChat_Library> library, std::shared_ptr<spdlog::logger> log)
    : m_library(std::move(library)), m_log(std::move(log)) {}

VLChatCalls::~VLChatCalls() {
  // Joining here matters because m_worker is declared first and so destroyed last: a call still
  // running would otherwise outlast m_library and m_log.
  m_worker.stop();
  m_worker.join();
}

void on_vlchat_result_text_number(void* user, int32_t status, const char* text, int32_t number) {
  if (!user) return;
  // The cast must name the exact type that was queued. The holder frees it even if the
  // continuation throws.
  std::unique_ptr<Callback<uint32_t, std::string, uint32_t>> holder(static_cast<Callback<uint32_t, std::string, uint32_t>*>(user));
  (*holder)(static_cast<uint32_t>(status), std::string(text ? text : ""), static_cast<uint32_t>(number));
}

void on_vlchat_result_text(void* user, int32_t status, const char* text) {
  if (!user) return;
  std::unique_ptr<Callback<uint32_t, std::string>> holder(static_cast<Callback<uint32_t, std::string>*>(user));
  (*holder)(static_cast<uint32_t>(status), std::string(text ? text : ""));
}

void on_vlchat_result_number(void* user, int32_t status, int32_t number) {
  if (!user) return;
  std::unique_ptr<Callback<uint32_t, uint32_t>> holder(static_cast<Callback<uint32_t, uint32_t>*>(user));
  (*holder)(static_cast<uint32_t>(status), static_cast<uint32_t>(number));
}

}  // namespace com::velmora::client::ui
