// A connection's channel file listings: the entries the library reports, gathered per channel and path until
// the listing ends, with their times in seconds.
#include <string>
#include <utility>
#include <vector>

#include "voice_bridge/filetransfer_manager.h"

namespace com::velmora::client::ui {

std::string fileListRequestCode(uint64_t connectionId, uint64_t channelId, std::string_view path) {
  return "fileList:" + std::to_string(connectionId) + ":" + std::to_string(channelId) + ":" + std::string(path);
}

// With the server's FILETIME feature the value is taken as milliseconds. Otherwise its size tells
// the unit: 1700000000 lies below 2^31 and stays as seconds, while 1700000000000 lies between 2^31
// and 2^46 and is divided by 1000 to the same second.
uint64_t FiletransferManager::normaliseFileTime(uint64_t datetime, bool serverHasFileTime) {
  if (serverHasFileTime) return datetime / 1000;
  if (datetime >= (uint64_t{1} << 56) + 1) return datetime / 1000000000;
  if (datetime >= (uint64_t{1} << 46) + 1) return datetime / 1000000;
  if (datetime >= (uint64_t{1} << 31)) return datetime / 1000;
  return datetime;
}

void FiletransferManager::addFileListEntry(uint64_t channelId, std::string_view path, std::string_view name,
                                           uint64_t size, uint64_t datetime, int32_t type, uint64_t incompleteSize) {
  // An unset hasFileTime callback counts as a server without the feature, so the unit is guessed
  // by size.
  const bool fileTime = library.hasFileTime && library.hasFileTime(connectionId);
  PropertyMap entry;
  entry.emplace("name", std::string(name));
  entry.emplace("size", size);
  entry.emplace("datetime", normaliseFileTime(datetime, fileTime));
  entry.emplace("type", type);
  entry.emplace("incomplete_size", incompleteSize);
  std::string key = std::to_string(channelId) + ":" + std::string(path);
  // The entry and key are built before the lock is taken, which keeps the locked part to the map
  // lookup and the append.
  std::lock_guard lock(fileListMutex);
  Listing& listing = fileLists[std::move(key)];
  if (listing.cap.admit({name})) listing.entries.push_back(std::move(entry));
}

FileListResult FiletransferManager::takeFileList(uint64_t channelId, std::string_view path) {
  FileListResult result;
  result.key = std::to_string(channelId) + ":" + std::string(path);
  std::vector<PropertyMap> entries;
  {
    std::lock_guard lock(fileListMutex);
    auto it = fileLists.find(result.key);
    if (it != fileLists.end()) {
      entries = std::move(it->second.entries);
      result.cut = it->second.cap.cut();
      // Erasing the listing lets the next request for this channel and path start with no old
      // entries and a new cap.
      fileLists.erase(it);
    }
  }
  for (PropertyMap& entry : entries) {
    std::string name;
    // The name is copied out first, because the entry itself is moved into the result.
    if (entry.getString("name", name)) result.files.emplace(std::move(name), VariantType(std::move(entry)));
  }
  return result;
}

}  // namespace com::velmora::client::ui
