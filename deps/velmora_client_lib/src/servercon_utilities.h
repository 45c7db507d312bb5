// Small stateless helpers of the server connection handler: digests and Base64 texts of keys and
// identities, number parsing of command values, a prefix test, a text that may be null, the cipher list of
// the own client and the sent form of passwords.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace com::velmora {

class VariablesPrototype;

// A text together with whether it stands for no value at all.
struct NullableText {
    // Null gives an empty text that is null; any other pointer a copy that is not null.
    explicit NullableText(const char* text);
    // The text, or null when it is null (valid while this object lives unchanged).
    const char* c_str() const { return m_null ? nullptr : m_text.c_str(); }
    bool isNull() const { return m_null; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    bool m_null;
};

// Base64 of the SHA-1 digest of the text's bytes (28 characters).
std::string sha1Base64OfText(const std::string& text);
// The 32-byte SHA-256 digest of the text's bytes.
std::string sha256OfText(const std::string& text);
std::vector<uint8_t> sha256OfBytes(const std::vector<uint8_t>& bytes);
// SHA-256 of the X25519 agreement of `privateKey` and `peerPublicKey` (both 32 bytes); empty when the
// agreement has no value (wrong sizes or a small-order peer point).
std::vector<uint8_t> sharedKeyDigest(const std::vector<uint8_t>& privateKey, const std::vector<uint8_t>& peerPublicKey);
// Base64 text of 64 bytes (88 characters); empty when encoding fails.
std::string toBase64(const std::array<uint8_t, 64>& bytes);
// Unsigned decimal (base 10) or hex (base 16) numbers of a whole text; 0 with `error` set when the text is
// empty, not a number in that base, out of range, or the base is another one.
uint64_t textToU64(const std::string& text, std::error_code& error, int base);
uint16_t textToU16(const std::string& text, std::error_code& error, int base);
// True when `text` begins with `prefix` (always for an empty prefix).
bool startsWith(const std::string& text, const char* prefix);
// Splits at "," trimming blanks from each piece and maps each piece; an exception of `map` passes through.
std::vector<int32_t> parseValueList(const std::string& text, const std::function<int32_t(const std::string&)>& map);
// "AES-128" is 0, "AES-256" is 1 (exact, case-sensitive); anything else throws std::invalid_argument.
int32_t cipherFromName(const std::string& name);
// The cipher numbers of an own-client cipher list; [1, 0] (logged at error level on `logId`) when the list
// holds an unknown name or nothing.
std::vector<int32_t> cipherListOf(const std::string& propertyText, uint64_t logId);

// How a host turns a password into its sent form: connection id, plain text, result buffer and its size.
using Encode_Password_Callback = void (*)(uint64_t connectionId, const char* plain, char* result, int32_t size);
// The sent form of a channel or server password: the callback's text (bounded by its 128-byte buffer) when
// one is set; otherwise empty for an empty password and else the Base64 of its SHA-1 digest.
std::string encode_password(uint64_t connectionId, Encode_Password_Callback callback, const std::string& password);

// True when `index` is a registered property of the prototype. Property indexes that come from the host are
// checked with it: a property set ends the process for any other index.
bool isPropertyOf(const VariablesPrototype& prototype, size_t index);

}  // namespace com::velmora
