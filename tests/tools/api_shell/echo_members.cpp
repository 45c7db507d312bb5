/*
 * Dispatches messages whose names carry a fixed prefix to the members bound in a MethodMap, and
 * sends what those members received back to the calling frame as events or callback answers. bind
 * fills the map; invoke then looks each message up in it and keeps the frame and raw arguments in
 * m_frame and m_raw for the length of that one call, which is where echo finds them. A member that
 * takes a callback records its id before using it. Some callbacks outlive their call: the one in
 * m_held waits for answer_held, and those in m_burst wait for the thousandth request.
 */
#include "echo_members.h"

#include <variant>

#include "binding/property_map_values.h"
#include "cef/tasks.h"

namespace velmora_api_shell {
namespace {

constexpr char kPrefix[] = "VLClient.";

// The entry must hold exactly T, since get_if converts nothing: an int32_t stored under "ok" reads
// as the fallback when a bool is asked for, just like a missing key.
template <class T>
T field(const ui::PropertyMap& map, const std::string& key, T fallback) {
  auto it = map.find(key);
  if (it == map.end()) return fallback;
  const T* v = std::get_if<T>(&it->second.base());
  return v ? *v : fallback;
}

// Entry 0 is the event's name, so callers fill their own entries from index 1.
cef::Ref_Ptr<cef::Process_Message> event_message(const std::string& name) {
  auto m = cef::Process_Message::create("vlclient_event");
  m->argument_list()->set_string(0, name);
  return m;
}

}  // namespace

void Echo_Members::bind(ui::MethodMap& map) {
  ui::bindMethod(map, "argumentTests", this, &Echo_Members::argumentTests);
  ui::bindMethod(map, "requestSendPrivateTextMsg", this, &Echo_Members::requestSendPrivateTextMsg);
  ui::bindMethod(map, "setClientVolumeModifier", this, &Echo_Members::setClientVolumeModifier);
  ui::bindMethod(map, "setAvailableSourcesWithScreenshotsOptions", this,
                 &Echo_Members::setAvailableSourcesWithScreenshotsOptions);
  ui::bindMethod(map, "setPreference", this, &Echo_Members::setPreference);
  ui::bindMethod(map, "getChatMessages", this, &Echo_Members::getChatMessages);
  ui::bindMethod(map, "postMessage", this, &Echo_Members::postMessage);
  ui::bindMethod(map, "prerequestContactAvatars", this, &Echo_Members::prerequestContactAvatars);
  ui::bindMethod(map, "requestSendChannelTextMsg", this, &Echo_Members::requestSendChannelTextMsg);
  ui::bindMethod(map, "subscribeAvailableSourcesWithScreenshots", this,
                 &Echo_Members::subscribeAvailableSourcesWithScreenshots);
  ui::bindMethod(map, "getErrorMessage", this, &Echo_Members::getErrorMessage);
  ui::bindMethod(map, "startPowerDbMeter", this, &Echo_Members::startPowerDbMeter);
  ui::bindMethod(map, "getClientLibVersion", this, &Echo_Members::getClientLibVersion);
}

bool Echo_Members::invoke(ui::MethodMap& map, const cef::Ref_Ptr<cef::Frame>& frame,
                          const cef::Ref_Ptr<cef::Process_Message>& message) {
  const std::string& name = message->name();
  if (name.rfind(kPrefix, 0) != 0) return false;
  // sizeof counts the terminating null, so 10 - 1 = 9 characters are cut and
  // "VLClient.postMessage" is looked up as "postMessage".
  auto it = map.find(name.substr(sizeof kPrefix - 1));
  if (it == map.end()) return false;
  // Both must be set before the member runs, because echo reads them. They are dropped right after
  // it, so work that goes on past the call needs its own copy of the frame.
  m_frame = frame;
  m_raw = message->argument_list();
  it->second->invoke(frame, cef::Process_Id::Renderer, message->argument_list());
  m_frame.reset();
  m_raw.reset();
  return true;
}

// Resetting after the answer makes holding() false again, so a second call returns false and
// answers nothing.
bool Echo_Members::answer_held() {
  if (!m_held) return false;
  (*m_held)(0, "late");
  m_held.reset();
  return true;
}

void Echo_Members::echo(const std::string& method, cef::Ref_Ptr<cef::List_Value> values) {
  if (!m_frame) return;
  auto m = event_message("echo");
  auto list = m->argument_list();
  list->set_string(1, method);
  auto kinds = cef::List_Value::create();
  // The kinds describe the arguments as they arrived, so their count follows m_raw and need not
  // equal the number of converted values.
  for (size_t i = 0; m_raw && i < m_raw->size(); ++i) kinds->set_string(i, cef::value_kind_name(m_raw->kind(i)));
  list->set_list(2, kinds);
  // Values start after the event name, method and kinds: setPreference's name lands at entry 3 and
  // its value at entry 4.
  for (size_t i = 0; i < values->size(); ++i) list->set_value(3 + i, values->get_value(i));
  m_frame->send_process_message(cef::Process_Id::Renderer, m);
}

// A missing or mistyped "ok" counts as false, so a malformed report shows up as a failed check.
void Echo_Members::argumentTests(ui::PropertyMap report) {
  m_report(field<std::string>(report, "check", "(no name)"), field<bool>(report, "ok", false),
           field<std::string>(report, "detail", ""));
}

void Echo_Members::requestSendPrivateTextMsg(uint64_t connection, std::string text, uint16_t client, bool poke,
                                             ui::Callback<uint32_t, std::string> done) {
  note(done.callbackId());
  auto values = cef::List_Value::create();
  ui::listSetValue(*values, 0, connection);
  ui::listSetValue(*values, 1, text);
  ui::listSetValue(*values, 2, client);
  ui::listSetValue(*values, 3, poke);
  echo("requestSendPrivateTextMsg", values);
  done(0, text);
}

void Echo_Members::setClientVolumeModifier(uint64_t connection, uint16_t client, double value, bool persist) {
  auto values = cef::List_Value::create();
  ui::listSetValue(*values, 0, connection);
  ui::listSetValue(*values, 1, client);
  ui::listSetValue(*values, 2, value);
  ui::listSetValue(*values, 3, persist);
  echo("setClientVolumeModifier", values);
}

void Echo_Members::setAvailableSourcesWithScreenshotsOptions(uint32_t a, int32_t b, int32_t c, bool d, double e,
                                                             ui::Callback<uint32_t> done) {
  note(done.callbackId());
  auto values = cef::List_Value::create();
  ui::listSetValue(*values, 0, a);
  ui::listSetValue(*values, 1, b);
  ui::listSetValue(*values, 2, c);
  ui::listSetValue(*values, 3, d);
  ui::listSetValue(*values, 4, e);
  echo("setAvailableSourcesWithScreenshotsOptions", values);
  done(0);
}

void Echo_Members::setPreference(std::string name, ui::VariantType value) {
  auto values = cef::List_Value::create();
  ui::listSetValue(*values, 0, name);
  // The value's type is known only at run time, so it is converted to a CEF value first and stored
  // with set_value.
  values->set_value(1, ui::variantToCefValue(value));
  echo("setPreference", values);
}

void Echo_Members::getChatMessages(std::string, std::string, std::string, int64_t from, int64_t to,
                                   ui::Callback<ui::PropertyMap> done) {
  note(done.callbackId());
  ui::PropertyMap range;
  range["from"] = from;
  range["to"] = to;
  done(range);
}

void Echo_Members::postMessage(ui::PropertyMap message, ui::Callback<ui::PropertyMap> done) {
  note(done.callbackId());
  done(message);
}

void Echo_Members::prerequestContactAvatars(std::vector<std::string> ids, ui::Callback<bool> done) {
  note(done.callbackId());
  auto values = cef::List_Value::create();
  values->set_int(0, static_cast<int32_t>(ids.size()));
  echo("prerequestContactAvatars", values);
  done(true);
}

// The id is noted before the move empties done. There is room for one callback, so a second
// request before answer_held replaces the first.
void Echo_Members::requestSendChannelTextMsg(uint64_t, std::string, std::string,
                                             ui::Callback<uint32_t, std::string> done) {
  note(done.callbackId());
  m_held = std::move(done);
}

void Echo_Members::subscribeAvailableSourcesWithScreenshots(ui::PersistentCallback<uint32_t, ui::PropertyMap> sources) {
  note(sources.callbackId());
  for (uint32_t i = 0; i < 5; ++i) {
    ui::PropertyMap map;
    map["n"] = static_cast<int32_t>(i);
    sources(i, map);
  }
}

void Echo_Members::getErrorMessage(uint32_t n, ui::Callback<std::string> done) {
  note(done.callbackId());
  // Delivery mode goes by n and thread by arrival, so with calls in order each thread gets both
  // modes: 0 is at once on the UI thread, 1 at once on the worker, 2 held on the UI thread, 3 held
  // on the worker.
  done.setDeliverAtOnce(n % 4 < 2);
  m_burst.push_back(std::move(done));
  if (m_burst.size() < 1000) return;
  std::vector<ui::Callback<std::string>> ui_thread, worker;
  // Each side gets 500 callbacks, numbered afresh: the one at index 7 becomes the worker's entry 3
  // and is answered "1:3".
  for (size_t i = 0; i < m_burst.size(); ++i) (i % 2 ? worker : ui_thread).push_back(m_burst[i]);
  m_burst.clear();
  // The task owns a copy of its callbacks, since the local vectors end with this call. Posting it
  // before the loop below lets both threads answer at the same time.
  cef::post_task(cef::Thread_Id::File_Background, [worker] {
    for (size_t i = 0; i < worker.size(); ++i) worker[i]("1:" + std::to_string(i));
  });
  for (size_t i = 0; i < ui_thread.size(); ++i) ui_thread[i]("0:" + std::to_string(i));
}

void Echo_Members::startPowerDbMeter(ui::Callback<uint32_t> done) {
  note(done.callbackId());
  // invoke resets m_frame when this member returns, while the worker may still be sending, so the
  // lambda holds its own reference.
  auto frame = m_frame;
  auto tick = [frame](int thread, int i) {
    auto m = event_message("tick");
    m->argument_list()->set_int(1, thread);
    m->argument_list()->set_int(2, i);
    frame->send_process_message(cef::Process_Id::Renderer, m);
  };
  cef::post_task(cef::Thread_Id::File_Background, [tick] {
    for (int i = 0; i < 1000; ++i) tick(1, i);
  });
  for (int i = 0; i < 1000; ++i) tick(0, i);
  // This follows the UI thread's own thousand events; it does not wait for the worker's.
  done(0);
}

void Echo_Members::getClientLibVersion(ui::Callback<uint32_t, uint64_t, std::string> done) {
  note(done.callbackId());
  done.setDeliverAtOnce(true);
  // The second value is above 2147483647, so it cannot pass through a signed 32-bit integer
  // unchanged.
  done(0, 3000000000ull, "velmora");
}

}  // namespace velmora_api_shell
