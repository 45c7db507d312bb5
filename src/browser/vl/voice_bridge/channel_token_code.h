// The return code of a channel's HTTPS file-transfer token request: "channel_http_token::" + channel id +
// "::" + the token's kind, both in decimal. The token cache writes it; the server-error and token-answer
// handlers read it back with the one parser below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace com::velmora::client::ui::clientlib {

struct ChannelTokenCode {
  uint64_t channelId = 0;
  int32_t kind = 0;
};

inline constexpr std::string_view kChannelTokenCodePrefix = "channel_http_token::";

// The return code of the request for the token of `kind` (0 or more) for `channelId`.
std::string makeChannelTokenCode(uint64_t channelId, int32_t kind);

// The channel and kind of such a return code, or nothing: both parts must be whole unsigned decimal
// numbers (digits only), the channel within 64 bits and the number at most 2^31 - 1.
std::optional<ChannelTokenCode> parseChannelTokenCode(std::string_view returnCode);

}  // namespace com::velmora::client::ui::clientlib
