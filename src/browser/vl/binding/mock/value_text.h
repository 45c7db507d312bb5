// A message value as text, for comparing what a sender wrote: ints "i5", doubles "d5" (%.17g), strings in
// double quotes, true/false, null, [..] and {key:value,..} in the dictionary's key order.
#pragma once

#include <cstdio>
#include <string>

#include "cef/values.h"

namespace velmora_binding_test {

std::string valueText(const com::velmora::cef::Value& v);

inline std::string valueText(const com::velmora::cef::List_Value& l) {
  std::string out = "[";
  for (size_t i = 0; i < l.size(); ++i) out += (i ? "," : "") + valueText(*l.get_value(i));
  return out + "]";
}

inline std::string valueText(const com::velmora::cef::Dictionary_Value& d) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : d.entries()) {
    out += (first ? "" : ",") + key + ":" + valueText(*value);
    first = false;
  }
  return out + "}";
}

inline std::string valueText(const com::velmora::cef::Value& v) {
  using com::velmora::cef::Value_Kind;
  switch (v.kind()) {
  case Value_Kind::Null: return "null";
  case Value_Kind::Bool: return v.get_bool() ? "true" : "false";
  case Value_Kind::Int: return "i" + std::to_string(v.get_int());
  case Value_Kind::Double: {
    char buf[64];
    std::snprintf(buf, sizeof buf, "d%.17g", v.get_double());
    return buf;
  }
  case Value_Kind::String: return "\"" + v.get_string() + "\"";
  case Value_Kind::List: return valueText(*v.get_list());
  case Value_Kind::Dictionary: return valueText(*v.get_dictionary());
  default: return "invalid";
  }
}

}  // namespace velmora_binding_test
