// The renderer application of the client's web-process module.
#include "cef/webkit/extension/extension.h"
#include "renderer/client_app_renderer.h"

#ifdef VELMORA_UI_TEST_HOOK
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>
#endif

namespace com::velmora::cef::webkit {

#ifdef VELMORA_UI_TEST_HOOK
namespace {

// A value the program handed the page, as JSON (binary data as null).
nlohmann::json journalValue(const Ref_Ptr<Value>& value);
nlohmann::json journalList(const Ref_Ptr<List_Value>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; list && i < list->size(); ++i) out.push_back(journalValue(list->get_value(i)));
  return out;
}
nlohmann::json journalValue(const Ref_Ptr<Value>& value) {
  if (!value) return nullptr;
  switch (value->kind()) {
    case Value_Kind::Bool: return value->get_bool();
    case Value_Kind::Int: return value->get_int();
    case Value_Kind::Double: return value->get_double();
    case Value_Kind::String: return value->get_string();
    case Value_Kind::List: return journalList(value->get_list());
    case Value_Kind::Dictionary: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, entry] : value->get_dictionary()->entries()) out[key] = journalValue(entry);
      return out;
    }
    default: return nullptr;
  }
}

// Test builds only: the end-to-end tests read what the web UI shows from one file, named by
// VELMORA_UI_STATE_FILE in the program's environment. The UI's main page gets a read-only `vlTestState(text)`
// that replaces the file's content with its one string argument (written beside it, then renamed, so a
// reader never sees half a text). With VELMORA_UI_MESSAGE_JOURNAL too, every message this web process gets
// from the program (the page's events and the answers to its calls) is appended to the file it names as one
// JSON line {"name", "arguments"}, so that a test can search what the page was handed. Nothing is read or run
// from outside; without the variables nothing is installed or written.
class Test_State_Renderer final : public client::ui::ClientAppRenderer {
 public:
  static constexpr char kFunction[] = "vlTestState";

  Test_State_Renderer() {
    const char* path = std::getenv("VELMORA_UI_STATE_FILE");
    m_path = path ? path : "";
    const char* journal = path ? std::getenv("VELMORA_UI_MESSAGE_JOURNAL") : nullptr;
    m_journal = journal ? journal : "";
  }

  bool on_process_message_received(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Process_Id source,
                                   Ref_Ptr<Process_Message> message) override {
    if (!m_journal.empty() && message) {
      const std::string line =
          nlohmann::json{{"name", message->name()}, {"arguments", journalList(message->argument_list())}}.dump(
              -1, ' ', false, nlohmann::json::error_handler_t::replace) +
          "\n";
      // One write per line: the program's other web processes append to the same file.
      const int file = ::open(m_journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (file >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
        ::close(file);
      }
    }
    return ClientAppRenderer::on_process_message_received(browser, frame, source, message);
  }

  void on_context_created(Ref_Ptr<Browser> browser, Ref_Ptr<Frame> frame, Ref_Ptr<JS_Context> context) override {
    ClientAppRenderer::on_context_created(browser, frame, context);
    auto global = context ? context->global() : nullptr;
    if (m_path.empty() || !global || !frame || !frame->is_main() || frame->url().rfind("vlui://default/", 0) != 0) return;
    global->set_value(kFunction, JS_Value::create_function(kFunction, this), JS_Property_Read_Only);
  }

  bool execute(const std::string& name, Ref_Ptr<JS_Value> receiver, const JS_Value_List& arguments,
               Ref_Ptr<JS_Value>& result, std::string& exception) override {
    if (name != kFunction) return ClientAppRenderer::execute(name, receiver, arguments, result, exception);
    if (arguments.size() != 1 || !arguments[0] || !arguments[0]->is_string()) {
      exception = "vlTestState takes one string";
      return true;
    }
    const std::string part = m_path + ".part";
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out << arguments[0]->get_string_value();
      if (!out) return true;
    }
    std::rename(part.c_str(), m_path.c_str());
    return true;
  }

 private:
  std::string m_path;
  std::string m_journal;
};

}  // namespace

Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<Test_State_Renderer>(); }
#else
Ref_Ptr<App> create_webkit_renderer_app() { return make_ref<client::ui::ClientAppRenderer>(); }
#endif

}  // namespace com::velmora::cef::webkit
