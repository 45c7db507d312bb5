// A page value as text, for comparing what a page received: numbers as %.17g (the page has one kind of
// number), strings in double quotes, true/false, null, [..] and {key:value,..} with sorted keys.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cef/renderer.h"

namespace velmora_binding_test {

inline std::string pageText(const com::velmora::cef::JS_Value& v) {
  if (v.is_null()) return "null";
  if (v.is_bool()) return v.get_bool_value() ? "true" : "false";
  if (v.is_double()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v.get_double_value());
    return buf;
  }
  if (v.is_string()) return "\"" + v.get_string_value() + "\"";
  if (v.is_array()) {
    std::string out = "[";
    for (int i = 0; i < v.get_array_length(); ++i) out += (i ? "," : "") + pageText(*v.get_value(i));
    return out + "]";
  }
  if (v.is_object()) {
    std::vector<std::string> keys;
    v.get_keys(keys);
    std::sort(keys.begin(), keys.end());
    std::string out = "{";
    for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : "") + keys[i] + ":" + pageText(*v.get_value(keys[i]));
    return out + "}";
  }
  return "undefined";
}

}  // namespace velmora_binding_test
