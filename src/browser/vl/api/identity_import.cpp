/*
 * Reads an identity file in two independent steps: readIdentityFile fetches the bytes under a size
 * limit, and parseIdentityFile cuts them into lines for a Reader. The Reader fills one open
 * identity from the key lines and moves it to the collected list at section lines, empty lines and
 * the end.
 */
#include "api/identity_import.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace com::velmora::client::ui {
namespace {

constexpr std::string_view kSection = "[Identity";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// White space of the C locale; bytes of 0x80 and above are never white space.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Expects a line with "=". For example, `nickname = " Bob "` gives " Bob " with its inner spaces,
// because the quotes come off after the trimming.
std::string valueOf(std::string_view line) {
  std::string_view value = line.substr(line.find('=') + 1);
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  // The size check keeps a value that is a single quote character from counting as its own pair.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// "identity" must be tested before "id", which is its prefix; otherwise identity texts would land
// in the name. Only the beginning counts, so "idx=5" sets the name too.
std::string* fieldOf(std::string_view line, Imported_Identity& identity) {
  if (startsWith(line, "identity")) return &identity.identity;
  if (startsWith(line, "id")) return &identity.name;
  if (startsWith(line, "nickname")) return &identity.nickname;
  if (startsWith(line, "phonetic_nickname")) return &identity.phoneticNickname;
  return nullptr;
}

class Reader {
 public:
  explicit Reader(int32_t storage) : m_storage(storage) {}

  void line(std::string_view text) {
    if (startsWith(text, kSection)) {
      complete();
      m_current = {};
    } else if (text.empty()) {
      // Resetting only after a successful collect keeps a duplicate open, so a later "identity="
      // line can still make it new.
      if (complete()) m_current = {};
    } else if (text.find('=') != std::string_view::npos) {
      if (std::string* field = fieldOf(text, m_current)) *field = valueOf(text);
    }
  }
  std::vector<Imported_Identity> finish() {
    complete();
    // Empties the reader's list, so finish is the last call on a Reader.
    return std::move(m_collected);
  }

 private:
  // Appends the current identity when it holds anything and its identity text is new.
  bool complete() {
    if (m_current.empty()) return false;
    // Identities without an identity text compare equal here, so at most one of them is collected.
    const bool known = std::any_of(m_collected.begin(), m_collected.end(),
                                   [&](const Imported_Identity& i) { return i.identity == m_current.identity; });
    if (known) return false;
    m_current.storage = m_storage;
    m_collected.push_back(m_current);
    return true;
  }

  const int32_t m_storage;
  Imported_Identity m_current;
  std::vector<Imported_Identity> m_collected;
};

}  // namespace

std::vector<Imported_Identity> parseIdentityFile(std::string_view text, int32_t storage) {
  Reader reader(storage);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    reader.line(line);
    // The last line may lack a line feed. A text that ends in one leaves the loop through its
    // condition instead, and finish completes the open identity either way.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return reader.finish();
}

std::optional<std::string> readIdentityFile(const std::filesystem::path& path, std::string& refusal) {
  std::error_code error;
  // The error_code overload reports a missing path as false instead of throwing; directories are
  // refused here as well.
  if (!std::filesystem::is_regular_file(path, error)) {
    refusal = "not a readable file";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    refusal = "it cannot be opened";
    return std::nullopt;
  }
  // Read at most one byte past the limit, so a file that grows after a size check cannot pass either.
  std::string text;
  text.resize(kMaxIdentityFileSize + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early, which sets eofbit and failbit. That is the
  // normal case, so the byte count decides the length and only bad() below counts as a failure.
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxIdentityFileSize) {
    refusal = "it is larger than 1 MiB";
    return std::nullopt;
  }
  if (in.bad()) {
    refusal = "reading it failed";
    return std::nullopt;
  }
  return text;
}

}  // namespace com::velmora::client::ui
