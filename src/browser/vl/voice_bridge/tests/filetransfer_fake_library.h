// A recording stand-in for the voice library's transfer functions, so the manager's queueing, joining,
// cancelling and locking can be driven exactly: every call is written down, ids count up from 100, and tests
// choose the answers (and may run code inside a start call, as a library reporting early would).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "voice_bridge/filetransfer_manager.h"

namespace com::velmora::client::ui::testing {

class Fake_Transfer_Library {
 public:
  // 2023-11-14 22:13:20.123456 UTC: microseconds that a whole-millisecond time drops.
  static constexpr auto kNow = TransferTime(std::chrono::microseconds(1700000000123456));

  struct Start {
    bool upload;
    uint64_t channelId;
    std::string password, remotePath, directory;
    int32_t overwrite, resume;
    uint16_t transferId;
  };

  FiletransferLibrary library() {
    FiletransferLibrary l;
    l.requestFile = [this](uint64_t, uint64_t channel, const char* password, const char* remote, int32_t overwrite,
                           int32_t resume, const char* directory, uint16_t* id) {
      return start(false, channel, password, remote, overwrite, resume, directory, id);
    };
    l.sendFile = [this](uint64_t, uint64_t channel, const char* password, const char* remote, int32_t overwrite,
                        int32_t resume, const char* directory, uint16_t* id) {
      return start(true, channel, password, remote, overwrite, resume, directory, id);
    };
    l.stop = [this](uint64_t, uint16_t id, int32_t deleteFile) {
      std::lock_guard lock(mutex);
      stops.push_back(std::to_string(id) + (deleteFile ? " delete" : " keep"));
      return stopResult.load();
    };
    l.fileSize = [this](uint16_t id, uint64_t* out) { return read(sizes, id, out); };
    l.bytesDone = [this](uint16_t id, uint64_t* out) { return read(done, id, out); };
    l.setUploadLimit = [this](uint64_t limit) {
      uploadLimit = limit;
      return 0u;
    };
    l.setDownloadLimit = [this](uint64_t limit) {
      downloadLimit = limit;
      return downloadResult.load();
    };
    l.hasFileTime = [this](uint64_t) { return fileTime.load(); };
    l.now = [] { return kNow; };
    return l;
  }

  std::vector<Start> startsSoFar() {
    std::lock_guard lock(mutex);
    return starts;
  }
  std::vector<std::string> stopsSoFar() {
    std::lock_guard lock(mutex);
    return stops;
  }
  void setProgress(uint16_t id, uint64_t size, uint64_t bytes) {
    std::lock_guard lock(mutex);
    sizes[id] = size;
    done[id] = bytes;
  }

  std::atomic<uint32_t> startResult{0};
  std::atomic<uint32_t> stopResult{0};
  std::atomic<uint32_t> downloadResult{0};
  std::atomic<uint64_t> uploadLimit{0}, downloadLimit{0};
  std::atomic<bool> fileTime{false};
  std::atomic<int> reads{0};
  // Runs inside a start call that the library accepts, with the new id, before the call returns.
  std::function<void(uint16_t)> duringStart;

 private:
  uint32_t start(bool upload, uint64_t channel, const char* password, const char* remote, int32_t overwrite,
                 int32_t resume, const char* directory, uint16_t* id) {
    const uint32_t result = startResult.load();
    uint16_t given = 0;
    {
      std::lock_guard lock(mutex);
      if (result == 0) given = nextId++;
      starts.push_back({upload, channel, password, remote, directory, overwrite, resume, given});
    }
    if (result != 0) return result;
    *id = given;
    if (duringStart) duringStart(given);
    return 0;
  }
  uint32_t read(std::map<uint16_t, uint64_t>& from, uint16_t id, uint64_t* out) {
    ++reads;
    std::lock_guard lock(mutex);
    auto it = from.find(id);
    if (it == from.end()) return 2053;
    *out = it->second;
    return 0;
  }

  std::mutex mutex;
  uint16_t nextId = 100;
  std::vector<Start> starts;
  std::vector<std::string> stops;
  std::map<uint16_t, uint64_t> sizes, done;
};

// What one transfer's handlers heard, in order: "progress <total> <done>" and "finish <status> <time> <size>"
// (the time in microseconds since the epoch).
class Transfer_Journal {
 public:
  TransferFinishHandler finish(const std::string& tag) {
    return [this, tag](uint32_t status, TransferTime at, uint64_t size) {
      add(tag, "finish " + std::to_string(status) + " " + std::to_string(at.time_since_epoch().count()) + " " +
                   std::to_string(size));
    };
  }
  TransferProgressHandler progress(const std::string& tag) {
    return [this, tag](uint64_t total, uint64_t bytes, TransferTime, TransferTime) {
      add(tag, "progress " + std::to_string(total) + " " + std::to_string(bytes));
    };
  }
  std::vector<std::string> of(const std::string& tag) {
    std::lock_guard lock(mutex);
    return lines[tag];
  }
  size_t finishedCount() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& [tag, list] : lines) {
      for (const auto& line : list) n += line.rfind("finish", 0) == 0;
    }
    return n;
  }

 private:
  void add(const std::string& tag, std::string line) {
    std::lock_guard lock(mutex);
    lines[tag].push_back(std::move(line));
  }
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> lines;
};

}  // namespace com::velmora::client::ui::testing
