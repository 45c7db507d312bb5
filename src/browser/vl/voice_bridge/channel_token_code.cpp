#include "voice_bridge/channel_token_code.h"

#include <algorithm>
#include <limits>

#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui::clientlib {
namespace {

std::optional<uint64_t> wholeNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [value, whole] = video::parse_unsigned(text);
  if (!whole) return std::nullopt;
  return value;
}

}  // namespace

std::string makeChannelTokenCode(uint64_t channelId, int32_t kind) {
  return std::string(kChannelTokenCodePrefix) + std::to_string(channelId) + "::" + std::to_string(kind);
}

std::optional<ChannelTokenCode> parseChannelTokenCode(std::string_view returnCode) {
  if (returnCode.substr(0, kChannelTokenCodePrefix.size()) != kChannelTokenCodePrefix) return std::nullopt;
  const std::string_view rest = returnCode.substr(kChannelTokenCodePrefix.size());
  const size_t separator = rest.find("::");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto channel = wholeNumber(rest.substr(0, separator));
  const auto number = wholeNumber(rest.substr(separator + 2));
  if (!channel || !number || *number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  return ChannelTokenCode{*channel, static_cast<int32_t>(*number)};
}

}  // namespace com::velmora::client::ui::clientlib
