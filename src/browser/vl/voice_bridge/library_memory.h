// Copies of what the voice library hands out (texts, zero-terminated id arrays), its blocks released at once.
#pragma once

#include <string>
#include <vector>

#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui::clientlib {

// The text, then the block released; a null pointer gives the empty text.
inline std::string takeLibraryText(char* text) {
  std::string copy = text ? std::string(text) : std::string();
  freeMemory(text);
  return copy;
}

// The ids up to the ending 0, then the block released.
template <class Id>
std::vector<Id> takeLibraryIds(Id* ids) {
  std::vector<Id> copy;
  if (ids) {
    for (const Id* id = ids; *id != 0; ++id) copy.push_back(*id);
  }
  freeMemory(ids);
  return copy;
}

}  // namespace com::velmora::client::ui::clientlib
