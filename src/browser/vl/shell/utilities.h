// Helpers of the browser application used across its folders: the process kind, number parsing, splitting
// and replacing in texts, percent-encoding of paths, hexadecimal and Base64 text, bounded file reading,
// random names, file digests, the JSON form of rectangles and points, writing files safely, and the signal
// dispositions of child programs.
#pragma once

#include <spawn.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cef/command_line.h"
#include "cef/geometry.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// 0 without the switch "type" (browser process), 1 "renderer", 2 "zygote", 3 any other value (also empty).
int GetProcessType(const cef::Command_Line& command_line);

// A decimal number without any "-" (leading blanks and one "+" allowed) that fills the whole text and fits
// a signed 32-bit integer; nothing otherwise.
std::optional<int32_t> ParseNonNegativeInt(const std::string& text);
// The same rules for 0..65535.
std::optional<uint16_t> ParsePort(const std::string& text);
std::optional<uint16_t> ParsePort(const char* text, size_t length);

// The pieces between the occurrences of `separator` (not empty), empty ones kept: n occurrences give n + 1
// pieces, an empty text one empty piece. The pieces point into `text`.
std::vector<std::string_view> SplitString(std::string_view text, std::string_view separator);

// Replaces every occurrence of `pattern` (not empty), never searching inside an inserted replacement.
// Returns the number of replacements.
size_t ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);

// Each "/"-separated segment with every byte but A-Z a-z 0-9 "-" "." "_" written as %XX (upper case);
// the slashes stay as they are.
std::string UrlEncodePath(const std::string& path);

// Two lower-case hexadecimal digits per byte.
std::string HexEncode(const uint8_t* data, size_t length);
std::string HexEncode(const std::vector<uint8_t>& bytes);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(const uint8_t* data, size_t length);
std::string Base64Encode(const std::string& bytes);
// The decoded bytes; empty for invalid input.
std::string Base64Decode(const char* text, size_t length);
std::vector<uint8_t> Base64DecodeToBytes(const std::string& text);

// The bytes of a file, or of a data URL ("data:<type>;base64,<payload>"), of at most `limit` bytes. Throws
// std::invalid_argument with exactly "invalid file path" (cannot open), "file too large" or "failed to
// read file" (a read that fails, or a data URL of another form).
std::string ReadFileContents(std::string_view source, size_t limit);
// As ReadFileContents for a path a page names, which may be a FIFO or a device: opened without blocking and
// read only when it is a regular file (else "failed to read file"), so neither holds the caller.
std::string ReadRegularFileContents(const std::string& source, size_t limit);

// `length` characters of [a-zA-Z0-9] from one process-wide generator (seeded from the system's random
// device); empty for 0 or less. Not a secret: callers that name files with it create them exclusively.
std::string GenerateRandomString(int32_t length);

// Finishes a SHA-2 object that was fed its input: its 32 or 64 digest bytes, or nothing when finishing fails.
std::optional<std::vector<uint8_t>> FinishSha2Digest(velmcrypto::sha2::Sha2::Impl& digest);

// SHA-512 of the whole file as 128 lower-case hexadecimal digits, read in 64 KiB steps; empty when the file
// cannot be opened or read.
std::string Sha512FileHex(const std::filesystem::path& path);

// A JSON number or boolean as a signed 32-bit integer: integers wrap to their low 32 bits, floating-point
// values are truncated toward zero; nothing for other values and for floating-point values out of range.
std::optional<int32_t> JsonToInt32(const nlohmann::json& value);

// {"x", "y", "width", "height"} and {"x", "y"}. The readers throw nlohmann::json::exception for a value that
// is no object, a missing member or a member that is no number (or boolean) in the 32-bit range.
nlohmann::json RectToJson(const cef::Rect& rect);
cef::Rect RectFromJson(const nlohmann::json& value);
nlohmann::json PointToJson(const cef::Point& point);
cef::Point PointFromJson(const nlohmann::json& value);

// Replaces `file` with `content` through a new file in the same folder that is renamed over it, so a crash
// or a full disk leaves the old file whole. False (with the reason in `error`) when it could not.
bool WriteFileReplacing(const std::filesystem::path& file, std::string_view content, std::string* error = nullptr);

// A file for the user alone: CreatePrivateFile makes a missing file empty with mode 0600; NarrowToPrivate
// takes every group and other permission away from an existing one. Errors are ignored (the caller's open
// reports what matters).
void CreatePrivateFile(const std::filesystem::path& file);
void NarrowToPrivate(const std::filesystem::path& file);

// The process ignores SIGPIPE (a write on a closed connection fails instead of ending it). Programs it starts
// get the default disposition back, as they would from a shell: these attributes of posix_spawn say so.
class ChildSpawnAttributes {
 public:
  ChildSpawnAttributes();
  ~ChildSpawnAttributes();
  ChildSpawnAttributes(const ChildSpawnAttributes&) = delete;
  ChildSpawnAttributes& operator=(const ChildSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &m_attributes; }

 private:
  posix_spawnattr_t m_attributes;
};

}  // namespace com::velmora::client::ui
