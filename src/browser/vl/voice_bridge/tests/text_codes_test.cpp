// Texts the bridge reads numbers out of: the server's build number in its version text, the channel-token return
// code, and quotas converted from mebibytes.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

#include "voice_bridge/capabilities.h"
#include "voice_bridge/channel_token_code.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {
namespace {

TEST(Text_Codes_Test, BuildNumberInTheVersionText) {
  const std::pair<std::string, uint64_t> cases[] = {
      {"3.13.7 [Build: 42]", 42},
      {"3.13.7 [Build: 42:7]", 42},
      {"3.13.7 [Build: 42m]", 42},
      {"3.13.7 [Build: 42:7M]", 42},
      {"[Build: 42", 0},
      {"3.13.7 [Build 42]", 0},
      {"[Build: ]", 0},
      {"[Build: 42:]", 0},
      {"[Build: 42x] [Build: 43]", 43},  // the first place that matches
      {"[Build: [Build: 44]", 44},
      {"[Build: 5680277999]", 5680277999u},
      {"[Build: 5680278000]", 0},
      {"[Build: 99999999999999999999999]", 0},  // beyond 64 bits
      {"no build here", 0},
      {"", 0},
  };
  // The expression the one-pass reader stands in for (it recurses per character, so only for short texts).
  const std::regex expression("\\[Build: (\\d+)(?::\\d+)?[Mm]?\\]", std::regex::ECMAScript);
  for (const auto& [text, build] : cases) {
    EXPECT_EQ(parseBuildNumber(text), build) << text;
    std::smatch match;
    uint64_t byExpression = 0;
    if (std::regex_search(text, match, expression)) {
      try {
        byExpression = std::stoull(match[1].str());
      } catch (const std::out_of_range&) {
      }
    }
    EXPECT_EQ(byExpression < 5680278000u ? byExpression : 0, build) << text;
  }
  // A server-given run of a million digits: read in one pass, too large to be a build number.
  EXPECT_EQ(parseBuildNumber("[Build: " + std::string(1 << 20, '7') + "]"), 0u);
  EXPECT_EQ(parseBuildNumber(std::string(1 << 20, '[') + "[Build: 12]"), 12u);
}

TEST(Text_Codes_Test, ChannelTokenCodesAreReadStrictly) {
  const struct {
    std::string code;
    std::optional<std::pair<uint64_t, int32_t>> read;
  } cases[] = {
      {"channel_http_token::12::3", {{12, 3}}},
      {"channel_http_token::18446744073709551615::2147483647", {{18446744073709551615ull, 2147483647}}},
      {"channel_http_token::12::2147483648", std::nullopt},
      {"channel_http_token::12::-3", std::nullopt},
      {"channel_http_token::12", std::nullopt},
      {"channel_http_token::x::3", std::nullopt},
      {"channel_http_token:: 12::3", std::nullopt},
      {"channel_http_token::+12::3", std::nullopt},
      {"channel_http_token::12::3x", std::nullopt},
      {"channel_http_token::::3", std::nullopt},
      {"channel_http_token::12::3::4", std::nullopt},
      {"other_token::12::3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parseChannelTokenCode(c.code);
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.code;
    if (read) {
      EXPECT_EQ(read->channelId, c.read->first) << c.code;
      EXPECT_EQ(read->kind, c.read->second) << c.code;
    }
  }
  // What the cache writes reads back.
  const auto back = parseChannelTokenCode(makeChannelTokenCode(9007199254740993ull, 17));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channelId, 9007199254740993ull);
  EXPECT_EQ(back->kind, 17);
}

TEST(Text_Codes_Test, QuotasInBytes) {
  EXPECT_EQ(mebibytesToBytes(0), 0u);
  EXPECT_EQ(mebibytesToBytes(100), 104857600u);
  EXPECT_EQ(mebibytesToBytes(4294967295u), 4294967295ull * 1048576u);
  EXPECT_EQ(mebibytesToBytes(static_cast<uint64_t>(int64_t{-1})), 18446744073709551615ull);
  EXPECT_EQ(mebibytesToBytes(0xFFFFFFFF00001000ull), 18446744073709551615ull);
  EXPECT_EQ(mebibytesToBytes(0xFFFFFFFF00000FFFull), 0xFFFFFFFF00000000ull + 0xFFFull * 1048576u);
  EXPECT_EQ(mebibytesToBytes(0x100000001ull), 0x100000000ull + 1048576u);
}

}  // namespace
}  // namespace com::velmora::client::ui::clientlib
