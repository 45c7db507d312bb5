// Fuzz target of the JSON-to-property-map conversion that the file services' answers and the voice library's
// messages go through. Input: a JSON text. Checks: the bounded parse builds nothing deeper than 64 levels and
// says "too deep" exactly when the text nests deeper (judged against the plain parse); an object it builds
// converts without an exception; the conversion of a document handed in unbounded goes no deeper than 64
// levels either, and for a document within the bound gives what the bounded parse's document gives.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "voice_bridge/json_property_map.h"

using nlohmann::json;
namespace clientlib = com::velmora::client::ui::clientlib;
using com::velmora::client::ui::PropertyMap;
using com::velmora::client::ui::VariantBase;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json property map fuzz: %s\n", what);
  std::abort();
}

// The deepest nesting of arrays and objects, walked without recursion (the outermost value counts as 1).
size_t depthOf(const json& document) {
  size_t deepest = 0;
  std::vector<std::pair<const json*, size_t>> open{{&document, 1}};
  while (!open.empty()) {
    const auto [value, level] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, level);
    for (const auto& child : *value) open.emplace_back(&child, level + 1);
  }
  return deepest;
}

// The same for a converted map: maps and lists of maps count as levels, as their JSON did.
size_t depthOf(const PropertyMap& map) {
  size_t deepest = 0;
  std::vector<std::pair<const PropertyMap*, size_t>> open{{&map, 1}};
  while (!open.empty()) {
    const auto [at, level] = open.back();
    open.pop_back();
    deepest = std::max(deepest, level);
    for (const auto& [key, value] : *at) {
      const VariantBase* held = &value;
      if (const auto* inner = std::get_if<PropertyMap>(held)) open.emplace_back(inner, level + 1);
      if (const auto* list = std::get_if<std::vector<PropertyMap>>(held)) {
        deepest = std::max(deepest, level + 1);
        for (const auto& element : *list) open.emplace_back(&element, level + 2);
      }
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json bounded;
  const clientlib::Json_Parse read = clientlib::parseBoundedJson(text, bounded);
  const json plain = json::parse(text, nullptr, false, false);
  if ((read == clientlib::Json_Parse::Invalid) != plain.is_discarded()) fail("the bounded parse and the plain one disagree");
  if (read == clientlib::Json_Parse::Invalid) return 0;
  const size_t deep = depthOf(plain);
  if ((read == clientlib::Json_Parse::TooDeep) != (deep > static_cast<size_t>(clientlib::kMaxJsonDepth))) {
    fail("\"too deep\" does not match the text's nesting");
  }
  if (depthOf(bounded) > static_cast<size_t>(clientlib::kMaxJsonDepth)) fail("the bounded parse built a deeper value");
  if (!plain.is_object()) return 0;
  PropertyMap fromBounded, fromPlain;
  try {
    fromBounded = clientlib::jsonObjectToPropertyMap(bounded);
    fromPlain = clientlib::jsonObjectToPropertyMap(plain);
  } catch (const std::exception&) {
    fail("an object did not convert");
  }
  if (depthOf(fromPlain) > static_cast<size_t>(clientlib::kMaxJsonDepth)) fail("the conversion went deeper than 64 levels");
  if (read == clientlib::Json_Parse::Ok && !(fromBounded == fromPlain)) fail("the two documents converted differently");
  return 0;
}
