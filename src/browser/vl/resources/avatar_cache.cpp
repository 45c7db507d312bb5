/*
 * Turns avatar URLs into local addresses, counting answers per request in pending_ until each URL
 * has one. request_avatar_from_urls answers what it can from disk and starts downloads for the
 * rest; OnDownloaded stores the picture and adds the missing answer. Both go through add_result,
 * which moves a finished request out of pending_ into a local list. mutex_ guards pending_ and the
 * avatar files, and Run calls the callbacks after it is released.
 */
#include "resources/avatar_cache.h"

#include <spdlog/spdlog.h>

#include <fstream>

#include "resources/limited_image.h"
#include "resources/resource_environment.h"
#include "velmprotobufrpc/http/http_client.h"
#include "voice_bridge/md5_hex.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAddressPrefix = "vlic://avatar/";
constexpr const char* kFirstFrameSuffix = "_first_frame";

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Call without mutex_ held: a callback may start another avatar request, which locks the same
// non-recursive mutex.
void Run(std::vector<std::pair<Avatar_Cache::Callback, Avatar_Cache::Answers>>& completed) {
  for (auto& [callback, answers] : completed) {
    if (callback) callback(std::move(answers));
  }
}

}  // namespace

std::shared_ptr<Avatar_Cache> Avatar_Cache::Create() { return std::shared_ptr<Avatar_Cache>(new Avatar_Cache()); }

std::string Avatar_Cache::FileNameFor(const std::string& url) { return clientlib::Md5Hex(url); }

Avatar_Cache::~Avatar_Cache() {
  std::vector<Completed> completed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, request] : pending_) {
      // A partly answered request loses its answers: with 2 of 3 in, the callback gets an empty
      // list.
      Answers answers = request.results.size() == request.expected ? std::move(request.results) : Answers();
      completed.emplace_back(std::move(request.callback), std::move(answers));
    }
    pending_.clear();
  }
  Run(completed);
}

// Answers are counted per pair, so the same key or URL given twice needs two. With two expected,
// the first is only stored; the second moves the request to `completed` and erases it, after which
// answers for that id are ignored.
void Avatar_Cache::add_result(uint64_t request_id, uint32_t key, std::string answer, std::vector<Completed>& completed) {
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return;
  it->second.results.emplace_back(key, std::move(answer));
  if (it->second.results.size() == it->second.expected) {
    completed.emplace_back(std::move(it->second.callback), std::move(it->second.results));
    pending_.erase(it);
  }
}

void Avatar_Cache::request_avatar_from_urls(std::vector<std::pair<uint32_t, std::string>> urls, Callback callback,
                                            const Fetch_Rule& may_fetch) {
  auto environment = GetResourceEnvironment();
  const fs::path directory = environment ? environment->GetCacheDirectory() / "avatar" : fs::path();
  auto* http = environment ? environment->GetHttpClient() : nullptr;
  const uint64_t id = ++next_request_id_;
  std::vector<Completed> completed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.max_load_factor(1.0f);
    // Registered before any lookup or download, so that even the earliest answer finds its
    // request.
    pending_[id] = PendingAvatarRequest{{}, urls.size(), std::move(callback)};
  }
  bool started = false;
  std::weak_ptr<Avatar_Cache> weak = weak_from_this();
  for (const auto& [key, url] : urls) {
    const std::string name = FileNameFor(url);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // No address has no avatar.
      if (url.empty() || name.empty() || directory.empty()) {
        add_result(id, key, std::string(), completed);
        continue;
      }
      // The marker is looked for first because an animated avatar has both files; testing the
      // plain name first would hide that it is animated.
      if (IsRegularFile(directory / (name + kFirstFrameSuffix))) {
        add_result(id, key, kAddressPrefix + name + kFirstFrameSuffix, completed);
        continue;
      }
      if (IsRegularFile(directory / name)) {
        add_result(id, key, kAddressPrefix + name, completed);
        continue;
      }
      // An address its giver may not send us to is never fetched: only a copy the cache holds is shown.
      if (may_fetch && !may_fetch(url)) {
        add_result(id, key, std::string(), completed);
        continue;
      }
    }
    const uint32_t k = key;
    // Called without the lock, since OnDownloaded takes it. The weak reference lets the cache be
    // destroyed while downloads run; their replies are then dropped.
    bool accepted = http && http->get(url, {}, [weak, id, k, directory, name](const http_v2::Http_Reply& reply) {
      if (auto cache = weak.lock()) cache->OnDownloaded(id, k, directory, name, reply);
    });
    if (accepted) {
      started = true;
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      // A refused download still counts as an empty answer, or the request would never complete.
      add_result(id, key, std::string(), completed);
    }
  }
  if (!started) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Still pending here only when `urls` was empty: add_result compares counts after adding an
    // answer, so an expected count of 0 is never met there.
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      completed.emplace_back(std::move(it->second.callback), std::move(it->second.results));
      pending_.erase(it);
    }
  }
  Run(completed);
}

// Holds mutex_ while checking and writing, so the file lookups of a concurrent request do not find
// a half-written picture. Any status but 200, or a picture that fails the check, gives an empty
// answer and writes nothing, so a later request for that URL tries the download again.
void Avatar_Cache::OnDownloaded(uint64_t request_id, uint32_t key, const fs::path& directory, const std::string& name,
                                const http_v2::Http_Reply& reply) {
  std::vector<Completed> completed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string answer;
    if (reply.status_code() == 200) {
      const std::string body = reply.body();
      // Avatars of others must fit as they come (they are never scaled here): nothing larger is decoded.
      LimitedImage image(kMaxBytes, kMaxSide, kMaxSide, int64_t{kMaxSide} * kMaxSide);
      if (image.SetData(body)) {
        std::error_code ec;
        if (!fs::is_directory(directory, ec) && (!fs::create_directories(directory, ec) || ec)) {
          ResourceLogger()->warn("Failed to create cache directory {}", directory.string());
        }
        {
          std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
          out.write(body.data(), static_cast<std::streamsize>(body.size()));
        }
        if (IsAnimatedImage(body)) {
          // Opening the stream is enough to create the empty marker; the picture itself stays
          // under the plain name.
          std::ofstream marker(directory / (name + kFirstFrameSuffix), std::ios::binary | std::ios::trunc);
          answer = kAddressPrefix + name + kFirstFrameSuffix;
        } else {
          answer = kAddressPrefix + name;
        }
      }
    }
    add_result(request_id, key, std::move(answer), completed);
  }
  Run(completed);
}

}  // namespace com::velmora::client::ui
