// The renderer's half of the page's API: one object per renderer process. It installs the read-only
// `vlclient_internal` in every script context (one function per method of the method table, and `on`,
// `pump_messages`, `message_pump_paused`), checks every call against its method's parameter list, turns
// function arguments into callback ids, sends the call as "VLClient.<method>", and hands results and
// events from the browser process to the stored page functions, at once or through the page's pump.
//
// Everything runs on the renderer's main thread, one entry point at a time; page functions called from
// here may re-enter any entry point (an answer that calls the API or `on`, a listener that reloads).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cef/process_message.h"
#include "cef/renderer.h"
#include "renderer/type_check_binding.h"

namespace com::velmora::client::ui {

class VLApiBindingRenderer final : public cef::JS_Handler {
 public:
  using TypeCheckBindingBase = ui::TypeCheckBindingBase;
  template <class... Args>
  using TypeCheckBinding = ui::TypeCheckBinding<Args...>;

  // Texts thrown into the page.
  static constexpr char kOnCountError[] = "Incorrect number of arguments, expected 2";
  static constexpr char kOnKindError[] = "Invalid argument, expected string, function";
  static constexpr char kTooLargeError[] = "Arguments too large to send";
  static constexpr char kUnknownMethodError[] = "Unknown method";

  // Fills the checks from the method table; nothing else changes them afterwards.
  VLApiBindingRenderer();
  ~VLApiBindingRenderer() override;

  // Registers one check per row of the method table, in the table's order.
  void registerTypeChecks();
  // Stores a check for the parameter list of Signature (void(Args...)) under the name, replacing (and
  // destroying) one stored there before.
  template <class Signature>
  void addTypeCheck(const std::string& name) {
    ui::addTypeCheck<Signature>(m_typeChecks, name);
  }
  // Stores a prepared check under the name (a page function of that name appears in contexts installed
  // afterwards), replacing one stored there before.
  void setTypeCheck(const std::string& name, std::unique_ptr<TypeCheckBindingBase> check) {
    m_typeChecks[name] = std::move(check);
  }
  const TypeCheckMap& typeChecks() const { return m_typeChecks; }

  // Builds `vlclient_internal` on the context's global object, every property read-only.
  void installApi(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                  cef::Ref_Ptr<cef::JS_Context> context);
  // cef::JS_Handler: the functions of `vlclient_internal`. True when the name is one of them.
  bool execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value> receiver, const cef::JS_Value_List& arguments,
               cef::Ref_Ptr<cef::JS_Value>& result, std::string& exception) override;
  // Results, removals and events from the browser process; true for the five names it reads.
  bool onProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source,
                        cef::Ref_Ptr<cef::Process_Message> message);
  // Forgets every function, listener and held delivery of the context.
  void onContextReleased(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                         cef::Ref_Ptr<cef::JS_Context> context);
  // Calls the function with the list's values from `first` on, at once or held for the page's pump. A
  // released context gets nothing.
  void deliverCallback(const cef::Ref_Ptr<cef::JS_Context>& context, const cef::Ref_Ptr<cef::JS_Value>& function,
                       const cef::Ref_Ptr<cef::List_Value>& values, size_t first, bool atOnce);
  // Calls the held deliveries in arrival order, taking each from the front before it runs. A drain that a
  // page function starts during another does nothing (the outer one goes on).
  void drainHeldDeliveries();

  // What is held, for tests and diagnostics.
  size_t callbackCount() const { return m_callbacks.size(); }
  size_t persistentCallbackCount() const { return m_persistentCallbacks.size(); }
  size_t eventListenerCount() const { return m_eventListeners.size(); }
  size_t heldDeliveryCount() const { return m_heldDeliveries.size(); }
  uint32_t nextCallbackId() const { return m_nextCallbackId; }

 private:
  struct CallbackKey {
    uint32_t id;
    int32_t browser;
    bool operator<(const CallbackKey& o) const { return id != o.id ? id < o.id : browser < o.browser; }
  };
  struct CallbackEntry {
    cef::Ref_Ptr<cef::JS_Context> context;
    cef::Ref_Ptr<cef::JS_Value> function;
  };
  // Listeners by (event name, browser id); equal keys keep their registration order.
  using ListenerKey = std::pair<std::string, int32_t>;
  struct HeldDelivery {
    cef::Ref_Ptr<cef::JS_Context> context;
    cef::Ref_Ptr<cef::JS_Value> function;
    cef::Ref_Ptr<cef::List_Value> values;
    size_t first = 0;
  };

  void apiCall(const std::string& method, const cef::JS_Value_List& arguments, std::string& exception);
  void addListener(const cef::JS_Value_List& arguments, std::string& exception);
  void answer(std::map<CallbackKey, CallbackEntry>& map, bool keep, const cef::Ref_Ptr<cef::Browser>& browser,
              const cef::Ref_Ptr<cef::List_Value>& arguments);
  void event(const cef::Ref_Ptr<cef::Browser>& browser, const cef::Ref_Ptr<cef::List_Value>& arguments);
  // The listeners of the name in the browser, copied (the walk over them may change the collection).
  std::vector<CallbackEntry> listenersOf(const std::string& name, int32_t browser) const;
  void call(const cef::Ref_Ptr<cef::JS_Context>& context, const cef::Ref_Ptr<cef::JS_Value>& function,
            const cef::Ref_Ptr<cef::List_Value>& values, size_t first);

  std::map<CallbackKey, CallbackEntry> m_callbacks;
  std::map<CallbackKey, CallbackEntry> m_persistentCallbacks;
  std::multimap<ListenerKey, CallbackEntry> m_eventListeners;
  uint32_t m_nextCallbackId = 0;
  TypeCheckMap m_typeChecks;
  bool m_pumpStarted = false;
  // Browsers whose page pumped since it last said it paused, or whose "message_pump_restart" listeners
  // already ran for this pause; every other browser counts as paused (so each page starts paused).
  std::set<int32_t> m_pumpRunning;
  std::deque<HeldDelivery> m_heldDeliveries;
  bool m_draining = false;
};

}  // namespace com::velmora::client::ui
