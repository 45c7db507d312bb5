// Avatars of the online account and its contacts as local addresses: a list of avatar URLs becomes
// "vlic://avatar/<name>" addresses of files in "avatar" below the cache directory, answered from files
// already there or downloaded, checked (PNG, JPEG or GIF within 2,000,000 bytes and 320 x 320 pixels) and
// stored. An animated avatar gets the address of an empty marker file beside it ("<name>_first_frame").
// The name of a URL's file is the MD5 of the whole URL, so avatars of different hosts never share a file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace com::velmora::http_v2 {
class Http_Reply;
}

namespace com::velmora::client::ui {

class Avatar_Cache : public std::enable_shared_from_this<Avatar_Cache> {
 public:
  using Answers = std::vector<std::pair<uint32_t, std::string>>;
  using Callback = std::function<void(Answers)>;

  static constexpr uint64_t kMaxBytes = 2000000;
  static constexpr int kMaxSide = 320;

  // Must be owned by a shared pointer (downloads hold weak references to it).
  static std::shared_ptr<Avatar_Cache> Create();
  // Every request still waiting is answered: with its answers when all are in, else with an empty list.
  ~Avatar_Cache();

  // Whether an address may be fetched; one that may not is answered from a copy already in the cache only.
  using Fetch_Rule = std::function<bool(const std::string& url)>;

  // One answer per (key, URL) pair, each with its key, in the order they come in: the local address, or
  // the empty text when no avatar could be had (an empty URL has none). `callback` runs once, never under the cache's lock: from
  // this call when nothing must be downloaded, else on the HTTP client's thread. Without `may_fetch` every
  // address may be fetched.
  void request_avatar_from_urls(std::vector<std::pair<uint32_t, std::string>> urls, Callback callback,
                                const Fetch_Rule& may_fetch = {});

  // The file name an avatar URL is stored under.
  static std::string FileNameFor(const std::string& url);

 private:
  struct PendingAvatarRequest {
    Answers results;
    uint64_t expected = 0;
    Callback callback;
  };
  // A request whose answers are all in, to be called once the lock is released.
  using Completed = std::pair<Callback, Answers>;

  Avatar_Cache() = default;
  // With mutex_ held; fills `completed` when this was the request's last answer.
  void add_result(uint64_t request_id, uint32_t key, std::string answer, std::vector<Completed>& completed);
  void OnDownloaded(uint64_t request_id, uint32_t key, const std::filesystem::path& directory,
                    const std::string& name, const http_v2::Http_Reply& reply);

  std::mutex mutex_;
  std::atomic<uint64_t> next_request_id_{0};
  std::unordered_map<uint64_t, PendingAvatarRequest> pending_;
};

}  // namespace com::velmora::client::ui
