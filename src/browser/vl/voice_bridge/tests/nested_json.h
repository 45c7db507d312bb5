// JSON texts nested as deeply as a hostile peer likes, for the tests of the nesting bound.
#pragma once

#include <string>

namespace velmora_json_test {

// An object `levels` deep (the outermost counts as 1): {<head>"a":{"a":...{"a":1}}}, or with `lists`
// {<head>"a":[{"a":[...]}]}, where arrays and objects each count as a level. `head` holds members of the
// outermost object, each followed by a comma.
inline std::string nestedObject(size_t levels, bool lists, const std::string& head = "") {
  std::string text = "{" + head + "\"a\":";
  std::string closing = "}";
  for (size_t level = 2; level <= levels; ++level) {
    const bool array = lists && level % 2 == 0;
    text += array ? "[" : "{\"a\":";
    closing += array ? ']' : '}';
  }
  text += "1";
  text.append(closing.rbegin(), closing.rend());
  return text;
}

}  // namespace velmora_json_test
