/*
 * Turns the icon text a page sends into checked decimal digits, then builds addresses from them.
 * The address builders check nothing themselves, so an id has to pass through normaliseIconId
 * first.
 */
#include "api/icon_ids.h"

#include <algorithm>
#include <charconv>

namespace com::velmora::client::ui {
namespace {

constexpr uint32_t kInvalidParameter = 1538;
constexpr size_t kMaxDigits = 20;
constexpr uint64_t kFirstCachedIcon = 1000;

bool isDigits(const std::string& text) {
  return !text.empty() && text.size() <= kMaxDigits &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

template <class T>
bool readWhole(const std::string& text, T& value) {
  // from_chars takes a minus sign for signed types but no plus sign or leading white space, and
  // reports a number too large for T as an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Icon_Id normaliseIconId(const std::string& text) {
  if (text.rfind('-', 0) == 0) {
    int64_t value = 0;
    if (!readWhole(text, value)) return {kInvalidParameter, false, {}};
    // Unsigned conversion wraps, so "-1" and "-4294967297" both become "4294967295".
    return {0, false, std::to_string(static_cast<uint32_t>(static_cast<uint64_t>(value)))};
  }
  if (text.rfind("icon_", 0) == 0) {
    std::string rest = text.substr(5);
    if (!isDigits(rest)) return {kInvalidParameter, false, {}};
    return {0, false, std::move(rest)};
  }
  uint64_t value = 0;
  // Twenty digits can exceed 64 bits: "99999999999999999999" passes isDigits and is refused by
  // readWhole.
  if (!isDigits(text) || !readWhole(text, value)) return {kInvalidParameter, false, {}};
  return {0, value < kFirstCachedIcon, text};
}

std::string iconCacheAddress(const std::string& serverDirectory, const std::string& id) {
  return "vlic://" + serverDirectory + "/icons/icon_" + id;
}

std::string builtInIconAddress(const std::string& id) { return "vlui://default/images/icons/group_" + id + ".svg"; }

}  // namespace com::velmora::client::ui
