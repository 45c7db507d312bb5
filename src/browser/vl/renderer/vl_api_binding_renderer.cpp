#include "renderer/vl_api_binding_renderer.h"

#include "renderer/v8_value_conversions.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kApiPrefix[] = "VLClient.";
constexpr size_t kApiPrefixLength = sizeof kApiPrefix - 1;

int32_t browserIdOf(const cef::Ref_Ptr<cef::JS_Context>& context) {
  auto browser = context ? context->browser() : nullptr;
  return browser ? browser->identifier() : -1;
}

}  // namespace

VLApiBindingRenderer::VLApiBindingRenderer() { registerTypeChecks(); }

VLApiBindingRenderer::~VLApiBindingRenderer() = default;

void VLApiBindingRenderer::registerTypeChecks() {
#define VL_API_METHOD(Domain, name, member, types) addTypeCheck<void types>(name);
#include "binding/api_methods.def"
#undef VL_API_METHOD
}

void VLApiBindingRenderer::installApi(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>,
                                      cef::Ref_Ptr<cef::JS_Context> context) {
  auto global = context ? context->global() : nullptr;
  if (!global || !context->enter()) return;
  auto api = cef::JS_Value::create_object();
  if (api) {
    for (const auto& [method, check] : m_typeChecks) {
      api->set_value(method, cef::JS_Value::create_function(kApiPrefix + method, this), cef::JS_Property_Read_Only);
    }
    api->set_value("on", cef::JS_Value::create_function("VLClient.on", this), cef::JS_Property_Read_Only);
    api->set_value("pump_messages", cef::JS_Value::create_function("vl_pump_messages", this),
                   cef::JS_Property_Read_Only);
    api->set_value("message_pump_paused", cef::JS_Value::create_function("vl_pump_messages_paused", this),
                   cef::JS_Property_Read_Only);
    global->set_value("vlclient_internal", api, cef::JS_Property_Read_Only);
  }
  context->exit();
}

bool VLApiBindingRenderer::execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value>,
                                   const cef::JS_Value_List& arguments, cef::Ref_Ptr<cef::JS_Value>& result,
                                   std::string& exception) {
  if (name == "VLClient.on") {
    addListener(arguments, exception);
    return true;
  }
  if (name.compare(0, kApiPrefixLength, kApiPrefix) == 0) {
    apiCall(name, arguments, exception);
    return true;
  }
  if (name == "vl_pump_messages_paused") {
    m_pumpRunning.erase(browserIdOf(cef::JS_Context::current_context()));
    return false;
  }
  if (name == "vl_pump_messages") {
    m_pumpStarted = true;
    m_pumpRunning.insert(browserIdOf(cef::JS_Context::current_context()));
    result = cef::JS_Value::create_bool(!m_heldDeliveries.empty());
    drainHeldDeliveries();
    return true;
  }
  return false;
}

void VLApiBindingRenderer::addListener(const cef::JS_Value_List& arguments, std::string& exception) {
  if (arguments.size() != 2) {
    exception = kOnCountError;
    return;
  }
  if (!arguments[0] || !arguments[0]->is_string() || !arguments[1] || !arguments[1]->is_function()) {
    exception = kOnKindError;
    return;
  }
  auto context = cef::JS_Context::current_context();
  if (!context) return;
  // A multimap inserts behind the entries with an equal key, so listeners keep their order.
  m_eventListeners.emplace(ListenerKey{arguments[0]->get_string_value(), browserIdOf(context)},
                           CallbackEntry{context, arguments[1]});
}

void VLApiBindingRenderer::apiCall(const std::string& name, const cef::JS_Value_List& arguments,
                                   std::string& exception) {
  auto it = m_typeChecks.find(name.substr(kApiPrefixLength));
  if (it == m_typeChecks.end()) {
    exception = kUnknownMethodError;
    return;
  }
  const TypeCheckBindingBase& check = *it->second;
  std::string refusal = check.check(arguments);
  if (!refusal.empty()) {
    exception = std::move(refusal);
    return;
  }
  auto context = cef::JS_Context::current_context();
  auto frame = context ? context->frame() : nullptr;
  if (!frame) return;
  const int32_t browser = browserIdOf(context);

  auto message = cef::Process_Message::create(name);
  auto list = message->argument_list();
  bool fits = v8ValuesToList(arguments, list);
  // The ids this call would draw travel as ints with the id's bits (the browser reads them back as such).
  uint32_t id = m_nextCallbackId;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i]->is_function()) list->set_int(i, static_cast<int32_t>(id++));
  }
  // A message the layer would drop goes nowhere: the page hears why, and nothing is kept for it.
  if (!fits || !cef::within_message_limits(*message, cef::default_message_limits())) {
    exception = kTooLargeError;
    return;
  }
  const std::vector<bool> mask = check.persistentCallbackMask();
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (!arguments[i]->is_function()) continue;
    auto& map = i < mask.size() && mask[i] ? m_persistentCallbacks : m_callbacks;
    map[CallbackKey{m_nextCallbackId++, browser}] = CallbackEntry{context, arguments[i]};
  }
  frame->send_process_message(cef::Process_Id::Browser, message);
}

bool VLApiBindingRenderer::onProcessMessage(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame>,
                                            cef::Process_Id, cef::Ref_Ptr<cef::Process_Message> message) {
  if (!message) return false;
  const std::string& name = message->name();
  auto arguments = message->argument_list();
  const int32_t browserId = browser ? browser->identifier() : -1;
  auto keyOf = [&] { return CallbackKey{static_cast<uint32_t>(arguments->get_int(0)), browserId}; };
  if (name == "vlclient_callback") {
    answer(m_callbacks, false, browser, arguments);
  } else if (name == "vlclient_callback_remove") {
    m_callbacks.erase(keyOf());
  } else if (name == "vlclient_persistent_callback") {
    answer(m_persistentCallbacks, true, browser, arguments);
  } else if (name == "vlclient_persistent_callback_remove") {
    m_persistentCallbacks.erase(keyOf());
  } else if (name == "vlclient_event") {
    event(browser, arguments);
  } else {
    return false;
  }
  // Until the page first pumps, what was held is delivered at the end of the message that caused it.
  if (!m_pumpStarted) drainHeldDeliveries();
  return true;
}

void VLApiBindingRenderer::answer(std::map<CallbackKey, CallbackEntry>& map, bool keep,
                                  const cef::Ref_Ptr<cef::Browser>& browser,
                                  const cef::Ref_Ptr<cef::List_Value>& arguments) {
  if (!browser) return;
  auto it = map.find(CallbackKey{static_cast<uint32_t>(arguments->get_int(0)), browser->identifier()});
  if (it == map.end()) return;
  CallbackEntry entry = it->second;
  // Forgotten before the page function runs, which may answer, call or reload in turn.
  if (!keep) map.erase(it);
  deliverCallback(entry.context, entry.function, arguments, 2, arguments->get_bool(1));
}

void VLApiBindingRenderer::event(const cef::Ref_Ptr<cef::Browser>& browser,
                                 const cef::Ref_Ptr<cef::List_Value>& arguments) {
  if (!browser) return;
  const std::string name = arguments->kind(0) == cef::Value_Kind::String ? arguments->get_string(0) : std::string();
  for (const CallbackEntry& listener : listenersOf(name, browser->identifier())) {
    deliverCallback(listener.context, listener.function, arguments, 1, false);
  }
}

std::vector<VLApiBindingRenderer::CallbackEntry> VLApiBindingRenderer::listenersOf(const std::string& name,
                                                                                 int32_t browser) const {
  std::vector<CallbackEntry> out;
  auto [from, to] = m_eventListeners.equal_range(ListenerKey{name, browser});
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

void VLApiBindingRenderer::deliverCallback(const cef::Ref_Ptr<cef::JS_Context>& context,
                                           const cef::Ref_Ptr<cef::JS_Value>& function,
                                           const cef::Ref_Ptr<cef::List_Value>& values, size_t first, bool atOnce) {
  if (!context || !context->is_valid() || !function) return;
  if (atOnce) {
    call(context, function, values, first);
    return;
  }
  m_heldDeliveries.push_back(HeldDelivery{context, function, values, first});
  // A page that said it paused learns once that something waits, before that delivery runs.
  const int32_t browser = browserIdOf(context);
  if (m_pumpRunning.insert(browser).second) {
    for (const CallbackEntry& listener : listenersOf("message_pump_restart", browser)) {
      call(listener.context, listener.function, nullptr, 0);
    }
  }
}

void VLApiBindingRenderer::drainHeldDeliveries() {
  if (m_draining) return;
  m_draining = true;
  while (!m_heldDeliveries.empty()) {
    HeldDelivery delivery = std::move(m_heldDeliveries.front());
    m_heldDeliveries.pop_front();
    call(delivery.context, delivery.function, delivery.values, delivery.first);
  }
  m_draining = false;
}

void VLApiBindingRenderer::call(const cef::Ref_Ptr<cef::JS_Context>& context,
                                const cef::Ref_Ptr<cef::JS_Value>& function,
                                const cef::Ref_Ptr<cef::List_Value>& values, size_t first) {
  // A released context refuses to be entered: the call goes quietly.
  if (!context->enter()) return;
  cef::JS_Value_List arguments;
  listToV8Values(values, first, arguments);
  function->execute_function(nullptr, arguments);
  context->exit();
}

void VLApiBindingRenderer::onContextReleased(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>,
                                             cef::Ref_Ptr<cef::JS_Context> context) {
  if (!context) return;
  auto ofContext = [&](const auto& entry) { return entry.second.context->is_same(*context); };
  std::erase_if(m_callbacks, ofContext);
  std::erase_if(m_persistentCallbacks, ofContext);
  std::erase_if(m_eventListeners, ofContext);
  std::erase_if(m_heldDeliveries, [&](const HeldDelivery& d) { return d.context->is_same(*context); });
}

}  // namespace com::velmora::client::ui
