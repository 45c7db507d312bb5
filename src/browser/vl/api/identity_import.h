// The identity files a user imports: an INI-like text of "[Identity...]" sections with the keys "identity",
// "id" (the name), "nickname" and "phonetic_nickname", read into identities without touching any store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui {

struct Imported_Identity {
  std::string identity;          // the voice library's identity text, unchanged
  std::string name;
  std::string nickname;
  std::string phoneticNickname;
  int32_t storage = 0;           // 0 local, 1 the account's store
  bool empty() const { return identity.empty() && name.empty() && nickname.empty() && phoneticNickname.empty(); }
  bool operator==(const Imported_Identity&) const = default;
};

// The identities of a file's text, in file order, each with `storage`. Lines end at a line feed, one
// carriage return before it is dropped. A section line or an empty line completes the identity being
// filled, the end of the text too; an identity whose identity text an earlier one has is not collected
// (at an empty line it stays open and later key lines go on changing it, a section line drops it). A key
// line ("key=value") sets the field its beginning selects ("identity", else "id", else "nickname", else
// "phonetic_nickname"); the value after the first "=" loses surrounding white space, then one pair of
// enclosing double quotes. Other lines are ignored.
std::vector<Imported_Identity> parseIdentityFile(std::string_view text, int32_t storage);

// Larger files are refused before they are read: an identity file holds a few kilobytes.
inline constexpr uintmax_t kMaxIdentityFileSize = 1u << 20;

// A file's whole text; none when it cannot be read or is larger than kMaxIdentityFileSize (`refusal` says
// why, for the log).
std::optional<std::string> readIdentityFile(const std::filesystem::path& path, std::string& refusal);

}  // namespace com::velmora::client::ui
