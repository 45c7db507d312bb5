// The stored form of a server's permission catalogue: for each permission its id, name and description, each
// followed by ":". A "\" or ":" inside a name or description is written with a backslash before it, so that the
// text always splits back into whole triples; other characters stay as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui::clientlib {

// Appends `id:name:description:` with the two texts escaped.
inline void appendCatalogueEntry(std::string& text, uint32_t id, std::string_view name, std::string_view description) {
  text += std::to_string(id);
  text += ':';
  for (const std::string_view part : {name, description}) {
    for (const char c : part) {
      if (c == '\\' || c == ':') text += '\\';
      text += c;
    }
    text += ':';
  }
}

// The pieces between unescaped ":" (n separators give n + 1 pieces), unescaped; nothing when the text ends
// inside an escape.
inline std::optional<std::vector<std::string>> splitCatalogueText(std::string_view text) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (++i == text.size()) return std::nullopt;
      pieces.back() += text[i];
    } else if (c == ':') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

}  // namespace com::velmora::client::ui::clientlib
