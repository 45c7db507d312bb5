// The icon ids a page asks for, read into the one form that may name a built-in image or a cache file.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::client::ui {

struct Icon_Id {
  uint32_t error = 0;    // 0, or 1538 for a text that names no icon
  bool builtIn = false;  // ids 0 to 999: the web UI's group images
  std::string id;        // 1 to 20 decimal digits: the text of the address or the cache file
};

// "-N" (a signed 64-bit number) names the icon of N's low 32 bits read unsigned ("-1" is 4294967295);
// "icon_N" names N; "N" names itself, built in below 1000, with its leading zeros kept. Anything else,
// also a number with trailing text, a bare "icon_" and the empty text, is 1538: the id becomes a file and a
// remote name, so it must be digits only.
Icon_Id normaliseIconId(const std::string& text);

// The server's cache address of an icon: "vlic://" + server directory + "/icons/icon_" + id.
std::string iconCacheAddress(const std::string& serverDirectory, const std::string& id);
// The built-in image address of an icon below 1000.
std::string builtInIconAddress(const std::string& id);

}  // namespace com::velmora::client::ui
