// The continuations through which the browser side answers a page's API call: Callback<R...> answers
// once ("vlclient_callback"), PersistentCallback<R...> any number of times ("vlclient_persistent_callback",
// then "vlclient_persistent_callback_remove" when its last copy goes). Both send from the thread that calls
// them. wrap_callback turns fixed values into a ready answer for any continuation of the matching type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/property_map_values.h"
#include "cef/browser.h"

namespace com::velmora::client::ui {

namespace callback_detail {

template <class... R, size_t... I>
void sendAnswer(cef::Frame& frame, const char* name, int32_t id, bool atOnce, std::index_sequence<I...>,
                const std::decay_t<R>&... values) {
  auto message = cef::Process_Message::create(name);
  auto list = message->argument_list();
  list->set_size(2 + sizeof...(R));
  list->set_int(0, id);
  list->set_bool(1, atOnce);
  (listSetValue(*list, 2 + I, values), ...);
  frame.send_process_message(cef::Process_Id::Renderer, std::move(message));
}

}  // namespace callback_detail

// One-shot result continuation of one API call. Calling it sends [callback id, deliver at once, values...]
// to the frame that made the call; it keeps no record of having been called (copies each send their own
// answer). Destroying it, called or not, sends nothing. A moved-from Callback holds no frame; calling one
// sends nothing.
template <class... R>
class Callback {
 public:
  Callback() = default;
  Callback(cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id process, int32_t callbackId)
      : m_frame(std::move(frame)), m_process(process), m_callbackId(callbackId) {}
  Callback(const Callback&) = default;
  Callback& operator=(const Callback&) = default;
  Callback(Callback&& other) noexcept
      : m_frame(std::move(other.m_frame)), m_process(other.m_process), m_callbackId(other.m_callbackId),
        m_deliverAtOnce(other.m_deliverAtOnce) {}
  Callback& operator=(Callback&& other) noexcept {
    if (this != &other) {
      m_frame = std::move(other.m_frame);
      m_process = other.m_process;
      m_callbackId = other.m_callbackId;
      m_deliverAtOnce = other.m_deliverAtOnce;
    }
    return *this;
  }

  // Sends the answer: entry 0 the id (int), 1 the flag (bool), 2... the values encoded as
  // property_map_values.h says.
  void operator()(const std::decay_t<R>&... values) const {
    if (!m_frame) return;
    callback_detail::sendAnswer<R...>(*m_frame, "vlclient_callback", m_callbackId, m_deliverAtOnce,
                                      std::index_sequence_for<R...>(), values...);
  }

  // Whether the renderer hands the answer to the page at once instead of holding it for the page's pump.
  void setDeliverAtOnce(bool atOnce) { m_deliverAtOnce = atOnce; }
  bool deliverAtOnce() const { return m_deliverAtOnce; }
  int32_t callbackId() const { return m_callbackId; }
  cef::Process_Id processId() const { return m_process; }
  const cef::Ref_Ptr<cef::Frame>& frame() const { return m_frame; }

 private:
  cef::Ref_Ptr<cef::Frame> m_frame;
  cef::Process_Id m_process = cef::Process_Id::Renderer;
  int32_t m_callbackId = 0;
  bool m_deliverAtOnce = false;
};

// Repeatable result continuation. Copies share one registration: each call sends
// [callback id, false, values...] as "vlclient_persistent_callback"; when the last copy is destroyed,
// "vlclient_persistent_callback_remove" [callback id] tells the renderer to drop the page's function.
template <class... R>
class PersistentCallback {
 public:
  PersistentCallback() = default;
  PersistentCallback(cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id process, int32_t callbackId)
      : m_state(std::make_shared<State>(std::move(frame), process, callbackId)) {}

  void operator()(const std::decay_t<R>&... values) const {
    if (!m_state || !m_state->frame) return;
    callback_detail::sendAnswer<R...>(*m_state->frame, "vlclient_persistent_callback", m_state->callbackId, false,
                                      std::index_sequence_for<R...>(), values...);
  }

  explicit operator bool() const { return m_state != nullptr; }
  int32_t callbackId() const { return m_state ? m_state->callbackId : 0; }
  cef::Process_Id processId() const { return m_state ? m_state->process : cef::Process_Id::Renderer; }
  cef::Ref_Ptr<cef::Frame> frame() const { return m_state ? m_state->frame : nullptr; }

 private:
  struct State {
    State(cef::Ref_Ptr<cef::Frame> f, cef::Process_Id p, int32_t id) : frame(std::move(f)), process(p), callbackId(id) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!frame) return;
      auto message = cef::Process_Message::create("vlclient_persistent_callback_remove");
      message->argument_list()->set_int(0, callbackId);
      frame->send_process_message(cef::Process_Id::Renderer, std::move(message));
    }
    cef::Ref_Ptr<cef::Frame> frame;
    cef::Process_Id process;
    int32_t callbackId;
  };
  std::shared_ptr<State> m_state;
};

// A fallback answer: a function that calls any continuation T (a Callback, or a std::function) with fresh
// copies of the held values, as often as it is invoked. A held int32 given to a uint32 passes its bits, to
// a uint64 it is sign-extended.
template <class T, class... V>
std::function<void(T)> wrap_callback(V&&... values) {
  return [held = std::make_tuple(std::decay_t<V>(std::forward<V>(values))...)](T continuation) {
    std::apply([&continuation](const auto&... v) { continuation(v...); }, held);
  };
}

}  // namespace com::velmora::client::ui
