// Recording stand-ins of the HTTPS file transfers' token cache and of the two transfer services (the HTTPS file
// service's transfer object with its store, and the object store), which answer from threads of their own as
// the real ones do. Each records its calls as lines of text.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binding/property_map_values.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "transfer_files.h"
#include "voice_bridge/token_cache.h"

namespace binding_test {
namespace https_stand_ins {

namespace fs = std::filesystem;
namespace decentral = com::velmora::client::ui::decentral;
namespace s3 = com::velmora::client::ui::s3;
using com::velmora::client::ui::PropertyMap;
using com::velmora::client::ui::TimePoint;

inline constexpr char kIcons[] = "af6c5578-621b-948c-a47f-6efecdde6322";
inline constexpr char kAvatars[] = "57f93e35-9456-4701-77d9-2f80bdd4d2a4";

// Builds fixed times from plain milliseconds, so that a test can compare the times passed to a
// callback exactly: at(1234) stands 1234 ms after zero.
inline TimePoint at(int64_t milliseconds) { return TimePoint(std::chrono::milliseconds(milliseconds)); }

// Runs `work` on a thread of its own and waits for it: the answers then come from another thread than the
// page's, as from a real service.
inline void onAnotherThread(const std::function<void()>& work) { std::thread(work).join(); }

// Gives zlib's CRC-32 as decimal text, not hex: "123456789" yields "3421780262", and an empty
// string yields "0".
inline std::string crc32Of(const std::string& bytes) {
  return std::to_string(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Answers channel token requests with the fixed token "tok", or with an error and no token, and
// records what was asked for and for whom.
class Recording_Tokens : public decentral::TokenCache {
 public:
  void request_download_token(uint64_t, uint64_t, const std::string&, bool, bool, TokenCallback callback) override {
    // Answers on the caller's own thread with code 2 and an empty token, and leaves nothing in
    // `keys` or `owners`.
    callback(2, std::string());
  }
  void reportRequestError(uint64_t, uint64_t, int32_t, int32_t) override {}
  void getChannelToken(const std::string& server, const std::string& client, decentral::TokenKind kind,
                       const std::string& channel, const std::string& password, TokenCallback callback) override {
    {
      // The lock ends with this block, before the callback runs. getChannelToken waits for the
      // callback's thread, so a callback that called back into this object would otherwise block
      // forever.
      std::lock_guard<std::mutex> lock(mutex);
      // Kind value 1, channel "7" and password "pw" give "1 7 [pw]". The brackets keep an empty
      // password visible, as "[]".
      keys.push_back(std::to_string(static_cast<int>(kind)) + " " + channel + " [" + password + "]");
      owners.push_back(server + " " + client);
    }
    const uint32_t code = error;
    onAnotherThread([&] { callback(code, code == 0 ? "tok" : ""); });
  }
  // Hands over the keys and leaves the list empty, so the next call returns only newer requests.
  // `owners` is not cleared here.
  std::vector<std::string> takeKeys() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(keys, {});
  }

  std::mutex mutex;
  std::vector<std::string> keys, owners;
  // Any value but 0 is passed on as the code, together with an empty token.
  uint32_t error = 0;
};

// Keeps each transfer until the test ends it (or ends it at once); deletions and lists answer at once from another thread.
class Recording_Https_Transfer : public decentral::DecentralFiletransfer {
 public:
  // What is needed to end a transfer later: cancel matches on `channel` and `remote` and may
  // delete `local`, while the callbacks wait here unused.
  struct Held {
    std::string channel, remote, local;
    DoneCallback done;
    ProgressCallback progress;
  };
  void download_file(const std::string& token, const std::string& channel, const std::string& local,
                     const std::string& remote, uint64_t offset, DoneCallback done, ProgressCallback progress) override {
    note("download " + token + " " + channel + " " + local + " " + remote + " " + std::to_string(offset));
    // The call is noted before this, because with `finishAtOnce` the callbacks run before hold
    // returns and may already look at the recorded calls.
    hold({channel, remote, local, std::move(done), std::move(progress)});
  }
  void upload_file(const std::string& token, const std::string& channel, const std::string& local,
                   const std::string& remote, uint64_t, DoneCallback done, ProgressCallback progress) override {
    note("upload " + token + " " + channel + " " + local + " " + remote);
    std::error_code error;
    uploadedBytes = fs::is_regular_file(local, error) ? velmora_test::read_file(local) : std::string("<none>");
    hold({channel, remote, local, std::move(done), std::move(progress)});
  }
  void delete_file(const std::string& token, const std::string& channel, const std::string& remote,
                   ResultCallback done) override {
    note("delete " + token + " " + channel + " " + remote);
    onAnotherThread([&] { done(0); });
  }
  // Always succeeds with the same one-entry map; `metaCode`, `meta` and `holdMeta` have no effect
  // on it.
  void get_file_list(const std::string& token, const std::string& channel, ListCallback done) override {
    note("list " + token + " " + channel);
    PropertyMap files;
    files.emplace("files", std::string("a.txt"));
    onAnotherThread([&] { done(0, files); });
  }
  void request_channel_meta(const std::string& token, const std::string& channel, ListCallback done) override {
    note("meta " + token + " chan/" + channel);
    answerMeta(done);
  }
  void request_channel_user_meta(const std::string& token, const std::string& channel, const std::string& client,
                                 ListCallback done) override {
    note("meta " + token + " chanuser/" + channel + "/" + client);
    answerMeta(done);
  }
  // Goes through answerMeta like the two counter requests, so it too can be held back.
  void get_user_file_list(const std::string& token, const std::string& client, ListCallback done) override {
    note("userfiles " + token + " " + client);
    answerMeta(done);
  }
  bool cancel(const std::string& channel, const std::string& remote, bool deleteFile) override {
    // Noted even when no transfer matches and the result is false.
    note("cancel " + channel + " " + remote + (deleteFile ? " delete" : " keep"));
    // The match is moved out under the lock and answered after it is released, so its callback can
    // use this object again and no later finish can end it twice.
    std::optional<Held> found;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->channel == channel && it->remote == remote) {
          found = std::move(*it);
          held.erase(it);
          break;
        }
      }
    }
    if (!found) return false;
    // Comes before the done callback, which therefore already finds the file gone.
    if (deleteFile) fs::remove(found->local);
    onAnotherThread([&] { found->done(2066, at(5), 0); });
    return true;
  }

  // Ends the oldest held transfer: a progress report of the whole size, then (code, 1234 ms, size).
  void finish(uint32_t code, uint64_t size) {
    Held transfer;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // On an empty list this fails the test and returns from finish without calling back. The
      // macro needs a function returning void.
      ASSERT_FALSE(held.empty());
      transfer = std::move(held.front());
      held.erase(held.begin());
    }
    onAnotherThread([&] {
      // An empty progress callback is skipped, since calling an empty std::function throws.
      if (transfer.progress) transfer.progress(size, size, at(1000), at(1200));
      transfer.done(code, at(1234), size);
    });
  }
  std::vector<std::string> takeCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(calls, {});
  }
  size_t heldCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
  }

  std::string uploadedBytes;
  // Ends each transfer as it comes, with (0, 3 bytes).
  bool finishAtOnce = false;
  // What the counter and file-list requests answer; with `holdMeta` they wait for releaseMeta.
  uint32_t metaCode = 0;
  // Read when an answer goes out, not when the request came in: a held request gets the values in
  // place at releaseMeta.
  PropertyMap meta;
  // Setting this back to false lets later requests through but does not answer those already held.
  bool holdMeta = false;
  // Answers the held counter requests from another thread.
  void releaseMeta() {
    // Taking the whole list first lets a callback make a new request safely: if that one is held,
    // it waits for the next releaseMeta and does not disturb this loop.
    std::vector<ListCallback> held;
    {
      std::lock_guard<std::mutex> lock(mutex);
      held = std::exchange(heldMeta, {});
    }
    for (auto& done : held) answerNow(done);
  }

 private:
  void answerMeta(const ListCallback& done) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (holdMeta) return heldMeta.push_back(done);
    }
    answerNow(done);
  }
  void answerNow(const ListCallback& done) {
    // Copied first, so a callback that sets `metaCode` or `meta` does not alter the answer being
    // given.
    const uint32_t code = metaCode;
    const PropertyMap map = meta;
    onAnotherThread([&] { done(code, map); });
  }
  std::vector<ListCallback> heldMeta;
  void note(std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(line));
  }
  void hold(Held transfer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      held.push_back(std::move(transfer));
    }
    // Must stay outside the locked block, because finish locks the same non-recursive mutex. It
    // ends the front entry, which is this transfer when no other is held.
    if (finishAtOnce) finish(0, 3);
  }
  // Guards `calls`, `held` and `heldMeta`; callbacks are never run while it is locked.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<Held> held;
};

// The last limits a service was given: set on whichever thread applies them, read by the test.
class Recorded_Limits {
 public:
  void set(uint64_t upload, uint64_t download) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_value = std::make_pair(upload, download);
  }
  // Empty until the first set, which tells "no limits given" apart from limits of 0. Both numbers
  // come from the same call.
  std::optional<std::pair<uint64_t, uint64_t>> get() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<std::pair<uint64_t, uint64_t>> m_value;
};

// Hands the same transfer object to every connection, so a test sees all calls in one list.
class Recording_Store : public decentral::FiletransferStore {
 public:
  std::shared_ptr<decentral::DecentralFiletransfer> get_for_connection(uint64_t) override { return transfer; }
  void set_speed_limits(uint64_t upload, uint64_t download) override { limits.set(upload, download); }
  std::shared_ptr<Recording_Https_Transfer> transfer = std::make_shared<Recording_Https_Transfer>();
  Recorded_Limits limits;
};

// Answers every call at once from another thread with `code` (uploads record the file's bytes first).
class Recording_Object_Store : public s3::S3FileTransfer {
 public:
  void setReturnCodeManager(com::velmora::client::ui::ApiReturnCodeManager*) override {}
  void download(uint64_t connection, const std::string& channel, const std::string& password, const std::string& local,
                const std::string& key, uint64_t offset, DoneCallback done, ProgressCallback progress) override {
    calls.push_back("download " + std::to_string(connection) + " " + channel + " [" + password + "] " + local + " " +
                    key + " " + std::to_string(offset));
    onAnotherThread([&] {
      // Reports 3 of 3 bytes before the end, whatever `code` is; nothing is written to `local`.
      if (progress) progress(3, 3, at(1), at(2));
      done(code, at(1234), 3);
    });
  }
  void upload(uint64_t connection, const std::string& channel, const std::string& password, const std::string& local,
              const std::string& key, DoneCallback done, ProgressCallback) override {
    // The local path is left out of this line and kept in `uploadedFile` instead.
    calls.push_back("upload " + std::to_string(connection) + " " + channel + " [" + password + "] " + key);
    uploadedFile = local;
    uploadedBytes = velmora_test::read_file(local);
    onAnotherThread([&] { done(code, at(1234), uploadedBytes.size()); });
  }
  void remove(uint64_t connection, const std::string& channel, const std::string& password, const std::string& key,
              ResultCallback done) override {
    calls.push_back("remove " + std::to_string(connection) + " " + channel + " [" + password + "] " + key);
    onAnotherThread([&] { done(code); });
  }
  // Only the key "running" counts as a transfer under way. No done callback is called here.
  bool cancel(uint64_t connection, const std::string& channel, const std::string& key, bool deleteFile) override {
    calls.push_back("cancel " + std::to_string(connection) + " " + channel + " " + key +
                    (deleteFile ? " delete" : " keep"));
    return key == "running";
  }
  void setTransferLimits(uint64_t upload, uint64_t download) override { limits.set(upload, download); }
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  Recorded_Limits limits;
  // Used for downloads, uploads and removals alike; cancel does not look at it.
  uint32_t code = 0;
  std::vector<std::string> calls;
  std::string uploadedFile, uploadedBytes;
};

}  // namespace https_stand_ins
}  // namespace binding_test
