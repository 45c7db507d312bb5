// Helpers of the server connection handler, the return-code manager and the alive tokens.
#include <gtest/gtest.h>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/internal_alive_check.h"
#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_common_lib/src/crypto_registry.h"

namespace com::velmora {
namespace {

TEST(Servercon_Utilities, CipherNamesAndLists) {
    EXPECT_EQ(parseValueList("AES-256, AES-128", cipherFromName), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(parseValueList("  AES-128 ", cipherFromName), (std::vector<int32_t>{0}));
    EXPECT_THROW(cipherFromName("aes-128"), std::invalid_argument);
    EXPECT_THROW(cipherFromName("AES-1280"), std::invalid_argument);
}

TEST(Servercon_Utilities, TextsAndDigests) {
    register_crypto_descriptors();
    EXPECT_TRUE(startsWith("abc", ""));
    EXPECT_FALSE(startsWith("a", "ab"));
    EXPECT_TRUE(startsWith("b'xyz'", "b'"));
    EXPECT_EQ(toBase64(std::array<uint8_t, 64>{}), std::string(86, 'A') + "==");
    EXPECT_EQ(sha1Base64OfText(""), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");  // SHA-1 of no bytes
    const std::string empty = sha256OfText("");
    EXPECT_EQ(static_cast<uint8_t>(empty[0]), 0xe3);  // e3b0c442... (FIPS 180-4)
    EXPECT_EQ(sha256OfBytes({}).size(), 32u);
    NullableText none(nullptr), blank("");
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.c_str(), nullptr);
    EXPECT_FALSE(blank.isNull());
    EXPECT_STREQ(blank.c_str(), "");
}

TEST(Servercon_Utilities, NumbersOfCommandValues) {
    std::error_code error;
    EXPECT_EQ(textToU64("1573118010", error, 10), 1573118010u);
    EXPECT_FALSE(error);
    EXPECT_EQ(textToU16("65536", error, 10), 0u);
    EXPECT_TRUE(error);
    EXPECT_EQ(textToU16("", error, 10), 0u);
    EXPECT_TRUE(error);
    EXPECT_EQ(textToU16("ffff", error, 16), 65535u);
    EXPECT_FALSE(error);
}

TEST(Servercon_Utilities, ErrorTexts) {
    EXPECT_EQ(error_message_of_code(1794), "not connected");
    EXPECT_EQ(error_message_of_code(1538), "invalid parameter");
    EXPECT_EQ(error_message_of_code(3), "ok");
    EXPECT_EQ(error_message_of_code(0xFFFF), "unknown error code");
    // The static texts behind them, which the file manager hands to the host as they stand.
    EXPECT_STREQ(error_text_of_code(2065), "file transfer complete");
    EXPECT_STREQ(error_text_of_code(2053), "invalid file transfer ID");
    EXPECT_STREQ(error_text_of_code(2054), "invalid file path");
    EXPECT_STREQ(error_text_of_code(1799), "invalid server connection handler ID");
    EXPECT_STREQ(error_text_of_code(0x08FF), "unknown error code");
}

TEST(Internal_Alive_Check, TokensAreFlaggedWhenTheOwnerGoes) {
    std::shared_ptr<Internal_Alive_Check::Entry> kept, returned;
    {
        Internal_Alive_Check check;
        kept = check.add();
        returned = check.add();
        EXPECT_EQ(returned->id, kept->id + 1);
        check.remove(returned);
        check.remove(returned);
        EXPECT_EQ(check.outstanding(), 1u);
        EXPECT_FALSE(kept->gone.load());
    }
    EXPECT_TRUE(kept->gone.load());
    EXPECT_FALSE(returned->gone.load());
}

}  // namespace
}  // namespace com::velmora
