// A small renderer side for tests, shaped like the client's own: a read-only global object
// "vlclient_internal" whose functions send process messages and keep the page's callbacks, window
// functions on the global object, and conversions between page values and message values. It uses the
// layer only, so it runs on any engine (the WebKit test shell's module builds it too).
#pragma once

#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "cef/renderer.h"

namespace velmora_cef_test {

using namespace com::velmora::cef;

// Page values to a message list: bool, int, uint (same 32 bits), double, string, arrays and objects;
// anything else is null.
inline void page_to_list(const JS_Value& v, List_Value& out, size_t i);
// Recurses with page_to_list, which is why that one is declared first: for [1, [2]] the inner
// array comes back here. Sizing up front makes the list as long as the page array.
inline Ref_Ptr<List_Value> page_array_to_list(const JS_Value& array) {
    auto list = List_Value::create();
    list->set_size(static_cast<size_t>(array.get_array_length()));
    for (int i = 0; i < array.get_array_length(); ++i) page_to_list(*array.get_value(i), *list, static_cast<size_t>(i));
    return list;
}
// Writes v into position i of out. The first matching test wins: arrays are tested before objects,
// so an array becomes a list and not a dictionary of its indexes, and a function is kept out of
// the object branch and ends as null.
inline void page_to_list(const JS_Value& v, List_Value& out, size_t i) {
    if (v.is_bool()) {
        out.set_bool(i, v.get_bool_value());
    } else if (v.is_int() || v.is_uint()) {
        out.set_int(i, v.get_int_value());
    } else if (v.is_double()) {
        out.set_double(i, v.get_double_value());
    } else if (v.is_string()) {
        out.set_string(i, v.get_string_value());
    } else if (v.is_array()) {
        out.set_list(i, page_array_to_list(v));
    } else if (v.is_object() && !v.is_function()) {
        auto d = Dictionary_Value::create();
        std::vector<std::string> keys;
        v.get_keys(keys);
        for (auto& k : keys) {
            // page_to_list can only write to a list position, so a one-entry list carries the
            // member's value over to the dictionary.
            auto l = List_Value::create();
            page_to_list(*v.get_value(k), *l, 0);
            d->set_value(k, l->get_value(0));
        }
        out.set_dictionary(i, d);
    } else {
        out.set_null(i);
    }
}

// Message values to page values.
inline Ref_Ptr<JS_Value> value_to_page(const Value& v) {
    // Nested lists and dictionaries recurse. Kinds without a case here, such as Binary, become
    // null, so positions and keys are kept.
    switch (v.kind()) {
    case Value_Kind::Bool: return JS_Value::create_bool(v.get_bool());
    case Value_Kind::Int: return JS_Value::create_int(v.get_int());
    case Value_Kind::Double: return JS_Value::create_double(v.get_double());
    case Value_Kind::String: return JS_Value::create_string(v.get_string());
    case Value_Kind::List: {
        auto l = v.get_list();
        auto a = JS_Value::create_array(static_cast<int>(l->size()));
        for (size_t i = 0; i < l->size(); ++i) a->set_value(static_cast<int>(i), value_to_page(*l->get_value(i)));
        return a;
    }
    case Value_Kind::Dictionary: {
        auto o = JS_Value::create_object();
        for (auto& [k, e] : v.get_dictionary()->entries()) o->set_value(k, value_to_page(*e), JS_Property_None);
        return o;
    }
    default: return JS_Value::create_null();
    }
}

// Page calls enter through execute and leave as process messages; answers and events return
// through on_process_message_received, which finds the page function kept earlier and runs it in
// its own context. The mutex covers only m_seen, which a test may read from another thread through
// seen().
class Test_Renderer : public Render_Process_Handler, public JS_Handler {
public:
    // What the renderer saw (read after waiting; guarded).
    struct Seen {
        std::vector<Value_Kind> answer_kinds;   // kinds of the last "vlclient_callback" entries after the id
        int messages = 0;
        std::vector<std::string> descriptors;   // "name:contents"
    };
    Seen seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    void on_context_created(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context> context) override {
        auto global = context->global();
        auto api = JS_Value::create_object();
        api->set_value("call", JS_Value::create_function("VLClient.call", this), JS_Property_Read_Only);
        api->set_value("on", JS_Value::create_function("VLClient.on", this), JS_Property_Read_Only);
        global->set_value("vlclient_internal", api, JS_Property_Read_Only);
        // Pairs of the property the page sees and the name execute receives, which also becomes
        // the message name: setTitle("x") sends "Window.SetTitle".
        const char* window_functions[][2] = {{"minimize", "Window.Minimize"}, {"maximize", "Window.Maximize"},
                                             {"setTitle", "Window.SetTitle"}, {"close", "Window.Close"}};
        for (auto& [prop, name] : window_functions) {
            global->set_value(prop, JS_Value::create_function(name, this), JS_Property_Read_Only);
        }
    }

    void on_context_released(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Ref_Ptr<JS_Context> context) override {
        // Kept functions go with their context; otherwise the maps would hold on to a released
        // context and a late answer would try to run in it.
        std::erase_if(m_callbacks, [&](auto& e) { return e.second.first->is_same(*context); });
        std::erase_if(m_listeners, [&](auto& e) { return e.second.first->is_same(*context); });
    }

    // Returns false only without a current context. Wrong arguments to VLClient.on still count as
    // handled, with exception filled. That function registers a listener and sends nothing; other
    // names become a message to the browser process.
    bool execute(const std::string& name, Ref_Ptr<JS_Value>, const JS_Value_List& args, Ref_Ptr<JS_Value>&,
                 std::string& exception) override {
        auto context = JS_Context::current_context();
        if (!context) return false;
        if (name == "VLClient.on") {
            if (args.size() != 2 || !args[0]->is_string() || !args[1]->is_function()) {
                exception = "Invalid argument, expected string, function";
                return true;
            }
            m_listeners.emplace(args[0]->get_string_value(), std::make_pair(context, args[1]));
            return true;
        }
        auto message = Process_Message::create(name);
        auto list = message->argument_list();
        // Sizing first keeps argument positions fixed: an entry the loop leaves unset stays null,
        // such as a number passed to a Window function.
        list->set_size(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i]->is_function()) {   // a callback becomes an id
                // The browser gets a number in place of the function and sends it back as entry 0
                // of "vlclient_callback". If the first call is call("q", f), the list is ["q", 1]
                // and m_callbacks[1] holds f with its context.
                uint32_t id = m_next_id++;
                m_callbacks[id] = std::make_pair(context, args[i]);
                list->set_int(i, static_cast<int32_t>(id));
            } else if (name.rfind("Window.", 0) == 0) {
                if (args[i]->is_string()) list->set_string(i, args[i]->get_string_value());
            } else {
                page_to_list(*args[i], *list, i);
            }
        }
        context->frame()->send_process_message(Process_Id::Browser, message);
        return true;
    }

    bool on_process_message_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, Process_Id,
                                     Ref_Ptr<Process_Message> message) override {
        auto args = message->argument_list();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_seen.messages;
        }
        // A copy, so context and function stay alive after the map entry is erased and while page
        // code runs, which may itself change the maps.
        std::pair<Ref_Ptr<JS_Context>, Ref_Ptr<JS_Value>> target;
        // Entry 0 is the callback id or the event name, so the page's arguments begin at 1.
        size_t first = 1;
        if (message->name() == "vlclient_callback") {
            auto it = m_callbacks.find(static_cast<uint32_t>(args->get_int(0)));
            if (it == m_callbacks.end()) return false;
            target = it->second;
            // A callback answers once; a second message with the same id finds nothing and returns
            // false.
            m_callbacks.erase(it);
            // This lock ends with the branch, so the page function below runs without the mutex
            // held.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.answer_kinds.clear();
            for (size_t i = 1; i < args->size(); ++i) m_seen.answer_kinds.push_back(args->kind(i));
        } else if (message->name() == "vlclient_event") {
            auto it = m_listeners.find(args->get_string(0));
            if (it == m_listeners.end()) return false;
            target = it->second;
        } else {
            return false;
        }
        // Page values are made and the function is called between enter and exit, because they
        // need a current context. If it cannot be entered, the message still counts as handled.
        if (!target.first->enter()) return true;
        JS_Value_List values;
        for (size_t i = first; i < args->size(); ++i) values.push_back(value_to_page(*args->get_value(i)));
        target.second->execute_function(nullptr, values);
        target.first->exit();
        return true;
    }

    void on_descriptor_received(Ref_Ptr<Browser>, Ref_Ptr<Frame>, const std::string& name, int fd) override {
        char buf[64] = {};
        // One read of at most 63 bytes; longer contents are cut. This handler closes the
        // descriptor itself, and a failed or empty read records just "name:".
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.descriptors.push_back(name + ":" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    }

private:
    std::mutex m_mutex;
    Seen m_seen;
    // Renderer thread only:
    uint32_t m_next_id = 1;
    std::map<uint32_t, std::pair<Ref_Ptr<JS_Context>, Ref_Ptr<JS_Value>>> m_callbacks;
    std::multimap<std::string, std::pair<Ref_Ptr<JS_Context>, Ref_Ptr<JS_Value>>> m_listeners;
};

}  // namespace velmora_cef_test
