#include "renderer/v8_value_conversions.h"

#include <vector>

#include "cef/process_message.h"

namespace com::velmora::client::ui {
namespace {

// What one conversion may still spend, and the objects on its path.
class Converter {
 public:
  Converter() {
    cef::Message_Limits limits = cef::default_message_limits();
    m_max_depth = limits.max_depth;
    // Room for the message's name and framing.
    m_budget = limits.max_bytes > 4096 ? limits.max_bytes - 4096 : 0;
  }

  bool too_large() const { return m_too_large; }

  // The entry for one value, or null when the value has none (the caller leaves a dictionary member out).
  // `depth` is the depth of the container that receives the entry (the argument list is 1). An array or
  // object comes back as an empty container and its page value in `pending`: the caller stores the entry
  // first and then fills it (fill_pending), so that storing never walks a filled tree (the values check
  // every stored container for cycles, which bottom-up would cost the square of the tree's size).
  struct Pending {
    cef::Ref_Ptr<cef::JS_Value> source;
    cef::Ref_Ptr<cef::List_Value> list;
    cef::Ref_Ptr<cef::Dictionary_Value> dictionary;
    int depth = 0;
  };
  cef::Ref_Ptr<cef::Value> convert(const cef::Ref_Ptr<cef::JS_Value>& v, int depth, Pending& pending) {
    if (!spend(9)) return nullptr;
    if (!v || !v->is_valid()) return nullptr;
    auto out = cef::Value::create();
    if (v->is_bool()) {
      out->set_bool(v->get_bool_value());
    } else if (v->is_int()) {
      out->set_int(v->get_int_value());
    } else if (v->is_double()) {
      // Also the integers from 2^31 to 2^32 - 1: as doubles every reader sees their value.
      out->set_double(v->get_double_value());
    } else if (v->is_string()) {
      std::string text = v->get_string_value();
      if (!spend(text.size())) return nullptr;
      out->set_string(std::move(text));
    } else if (v->is_null()) {
      return out;
    } else if (v->is_object() && !v->is_function() && !v->is_date()) {
      if (depth + 1 > m_max_depth || on_path(*v)) return out;   // null
      pending.source = v;
      pending.depth = depth + 1;
      if (v->is_array()) {
        pending.list = cef::List_Value::create();
        out->set_list(pending.list);
      } else {
        pending.dictionary = cef::Dictionary_Value::create();
        out->set_dictionary(pending.dictionary);
      }
    } else {
      return nullptr;   // undefined, functions, dates
    }
    return out;
  }

  // Fills the container of a stored entry from its page value, with that value on the path.
  void fill_pending(const Pending& pending) {
    if (!pending.source) return;
    m_path.push_back(pending.source);
    if (pending.list) {
      fill_list(pending.source, pending.list, pending.depth);
    } else {
      fill_dictionary(pending.source, pending.dictionary, pending.depth);
    }
    m_path.pop_back();
  }

  void fill_list(const cef::Ref_Ptr<cef::JS_Value>& array, const cef::Ref_Ptr<cef::List_Value>& list, int depth) {
    int length = array->get_array_length();
    if (length < 0 || !spend(static_cast<size_t>(length))) return;
    list->set_size(static_cast<size_t>(length));
    for (int i = 0; i < length && !m_too_large; ++i) {
      Pending pending;
      if (auto entry = convert(array->get_value(i), depth, pending)) {
        list->set_value(static_cast<size_t>(i), entry);
        fill_pending(pending);
      }
    }
  }

  void fill_dictionary(const cef::Ref_Ptr<cef::JS_Value>& object, const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary,
                       int depth) {
    std::vector<std::string> keys;
    if (!object->get_keys(keys)) return;
    for (const std::string& key : keys) {
      if (m_too_large || !spend(key.size())) return;
      Pending pending;
      if (auto entry = convert(object->get_value(key), depth, pending)) {
        dictionary->set_value(key, entry);
        fill_pending(pending);
      }
    }
  }

  void fill_arguments(const cef::JS_Value_List& values, const cef::Ref_Ptr<cef::List_Value>& list) {
    list->set_size(values.size());
    for (size_t i = 0; i < values.size() && !m_too_large; ++i) {
      Pending pending;
      if (auto entry = convert(values[i], 1, pending)) {
        list->set_value(i, entry);
        fill_pending(pending);
      }
    }
  }

 private:
  bool spend(size_t bytes) {
    if (m_too_large || bytes > m_budget) {
      m_too_large = true;
      return false;
    }
    m_budget -= bytes;
    return true;
  }
  bool on_path(const cef::JS_Value& v) const {
    for (const auto& p : m_path) {
      if (p->is_same(v)) return true;
    }
    return false;
  }

  int m_max_depth = 64;
  size_t m_budget = 0;
  bool m_too_large = false;
  std::vector<cef::Ref_Ptr<cef::JS_Value>> m_path;
};

cef::Ref_Ptr<cef::JS_Value> to_page(const cef::Ref_Ptr<cef::Value>& v) {
  if (!v) return cef::JS_Value::create_null();
  switch (v->kind()) {
    case cef::Value_Kind::Bool: return cef::JS_Value::create_bool(v->get_bool());
    case cef::Value_Kind::Int: return cef::JS_Value::create_int(v->get_int());
    case cef::Value_Kind::Double: return cef::JS_Value::create_double(v->get_double());
    case cef::Value_Kind::String: return cef::JS_Value::create_string(v->get_string());
    case cef::Value_Kind::Dictionary: {
      auto object = cef::JS_Value::create_object();
      if (object) DictionaryValueToV8Object(v->get_dictionary(), object);
      return object;
    }
    case cef::Value_Kind::List: {
      auto list = v->get_list();
      auto array = cef::JS_Value::create_array(static_cast<int>(list->size()));
      if (array) ListValueToV8Array(list, array);
      return array;
    }
    default: return cef::JS_Value::create_null();
  }
}

}  // namespace

bool v8ValuesToList(const cef::JS_Value_List& values, const cef::Ref_Ptr<cef::List_Value>& list) {
  if (!list) return false;
  Converter converter;
  converter.fill_arguments(values, list);
  return !converter.too_large();
}

void listToV8Values(const cef::Ref_Ptr<cef::List_Value>& list, cef::JS_Value_List& values) {
  listToV8Values(list, 0, values);
}

void listToV8Values(const cef::Ref_Ptr<cef::List_Value>& list, size_t first, cef::JS_Value_List& values) {
  if (!list) return;
  for (size_t i = first; i < list->size(); ++i) values.push_back(to_page(list->get_value(i)));
}

bool V8ArgsToListValue(const cef::JS_Value_List& arguments, const cef::Ref_Ptr<cef::List_Value>& list) {
  return v8ValuesToList(arguments, list);
}

bool V8ArrayToListValue(const cef::Ref_Ptr<cef::JS_Value>& array, const cef::Ref_Ptr<cef::List_Value>& list) {
  if (!array || !list || !array->is_array()) return false;
  Converter converter;
  converter.fill_list(array, list, 1);
  return !converter.too_large();
}

bool V8ObjectToDictionaryValue(const cef::Ref_Ptr<cef::JS_Value>& object,
                               const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary) {
  if (!object || !dictionary || !object->is_object()) return false;
  Converter converter;
  converter.fill_dictionary(object, dictionary, 1);
  return !converter.too_large();
}

void ListValueToV8Args(const cef::Ref_Ptr<cef::List_Value>& list, cef::JS_Value_List& arguments) {
  listToV8Values(list, arguments);
}

void ListValueToV8Array(const cef::Ref_Ptr<cef::List_Value>& list, const cef::Ref_Ptr<cef::JS_Value>& array) {
  if (!list || !array) return;
  for (size_t i = 0; i < list->size(); ++i) array->set_value(static_cast<int>(i), to_page(list->get_value(i)));
}

void DictionaryValueToV8Object(const cef::Ref_Ptr<cef::Dictionary_Value>& dictionary,
                               const cef::Ref_Ptr<cef::JS_Value>& object) {
  if (!dictionary || !object) return;
  for (const auto& [key, value] : dictionary->entries()) object->set_value(key, to_page(value), cef::JS_Property_None);
}

}  // namespace com::velmora::client::ui
