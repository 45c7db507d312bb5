// The client of one voice server's HTTPS file service: it learns the service's address from the well-known
// document of the server's administrative domain, queues uploads and downloads (at most 10 run; equal requests
// share one transfer, and a download of a file already on its way to another local path gets a copy of it),
// runs each through a `Downloader`, shares the bandwidth limits among them, and sends the service's short
// requests (deletions, which take a slot of the queue, listings, byte counters). Uploads run in two phases: the service is asked where the body
// goes, then the body is sent there. One instance per (server unique identifier, domain), kept by the transfer
// store; always shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json_fwd.hpp>
#include <spdlog/logger.h>

#include "decentral/filetransfer_session.h"
#include "decentral/transfer_services.h"

namespace com::velmora::client::ui::decentral {

class WellKnownCache;

// The identifiers of the file service's stores of no channel.
inline constexpr std::string_view kAvatarChannel = "57f93e35-9456-4701-77d9-2f80bdd4d2a4";
inline constexpr std::string_view kIconChannel = "af6c5578-621b-948c-a47f-6efecdde6322";
// The namespace of the server ids in request paths.
inline constexpr std::string_view kServerIdNamespace = "be19ddb5-09e8-4d1c-9c99-26e654be6879";
// At most this many transfers run at once; the rest wait.
inline constexpr size_t kMaxRunningTransfers = 10;

class DecentralFiletransfer_Impl final : public DecentralFiletransfer,
                                         public std::enable_shared_from_this<DecentralFiletransfer_Impl> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // The instance of the server, or null (logged): no cache, an empty domain ("Invalid domain specified"), an
  // identifier that is neither a UUID (it holds "-") nor 28 Base64 characters ("Invalid server uid
  // specified: {}"). Asks the cache for the domain's document at once.
  static std::shared_ptr<DecentralFiletransfer_Impl> create(boost::asio::io_context& ioc,
                                                            std::shared_ptr<spdlog::logger> logger,
                                                            std::shared_ptr<WellKnownCache> wellKnown,
                                                            std::string_view serverUid, std::string_view domain);
  DecentralFiletransfer_Impl(Token, boost::asio::io_context& ioc, std::shared_ptr<spdlog::logger> logger,
                             WellKnownCache* wellKnown, std::string_view serverUid, std::string_view domain,
                             bool& success);
  // Pending transfers get 2066 at once (with no lock of the queue held), running ones are cancelled; off the I/O
  // thread it waits until they have reported (on it, they report later).
  ~DecentralFiletransfer_Impl() override;

  // ---- DecentralFiletransfer ----
  void download_file(const std::string& token, const std::string& channel, const std::string& local_path,
                     const std::string& remote_path, uint64_t offset, DoneCallback done,
                     ProgressCallback progress) override;
  // An empty local path makes a folder.
  void upload_file(const std::string& token, const std::string& channel, const std::string& local_path,
                   const std::string& remote_path, uint64_t offset, DoneCallback done,
                   ProgressCallback progress) override;
  void delete_file(const std::string& token, const std::string& channel, const std::string& remote_path,
                   ResultCallback done) override;
  void get_file_list(const std::string& token, const std::string& channel, ListCallback done) override;
  bool cancel(const std::string& channel, const std::string& remote_path, bool delete_file) override;
  void request_server_meta(const std::string& token, ListCallback done) override;
  void request_channel_meta(const std::string& token, const std::string& channel, ListCallback done) override;
  void request_user_meta(const std::string& token, const std::string& client_unique_id, ListCallback done) override;
  void request_channel_user_meta(const std::string& token, const std::string& channel,
                                 const std::string& client_unique_id, ListCallback done) override;
  void get_user_file_list(const std::string& token, const std::string& client_unique_id, ListCallback done) override;
  void set_speed_limits(uint64_t upload_bytes_per_second, uint64_t download_bytes_per_second) override;
  bool is_transferring(const std::string& channel, const std::string& remote_path) const override;
  bool has_endpoint() const override;
  bool has_transfers(bool ignore_background) const override;

  // GET endpoint + `path` with the token, the JSON object of the answer as a map: 1796 without an endpoint,
  // 1538 without a token, 1281 for an empty answer, 1540 for one that is not a JSON object.
  void request_json_body(const std::string& token, const std::string& path, ListCallback done) const;

  // ---- for tests ----
  const std::string& server_id() const { return m_serverId; }
  std::string endpoint() const;
  // The request path of `kind` (0 file, 1 file list, 2 upload, 3 meta, 4 user file list); empty when the path
  // cannot be built.
  std::string make_request_path(int kind, std::string_view channel, std::string_view path) const;
  // The limits kept (0: unlimited).
  std::pair<uint64_t, uint64_t> speed_limits() const;
  // The deadlines every new transfer client gets.
  void set_deadlines(const TransferDeadlines& deadlines);
  // A PEM file of certificates every new transfer client trusts besides the default ones ("" for none).
  void set_ca_file(const std::string& caFile);
  size_t running_count() const;
  size_t pending_count() const;
  // The (send, receive) limits each running client has now (all bits set: unlimited).
  std::vector<std::pair<uint64_t, uint64_t>> running_limits() const;

 private:
  using RunningTransfer = std::variant<std::shared_ptr<DownloadClient>, std::shared_ptr<UploadClient>,
                                       std::shared_ptr<HeaderPutClient>, std::shared_ptr<TextClient>>;
  struct PendingTransfer {
    std::string channel;
    std::string localPath;
    std::string remotePath;
    std::string token;
    std::vector<DoneCallback> done;
    std::vector<ProgressCallback> progress;
    uint64_t offset = 0;
    bool upload = false;
    bool deletion = false;  // a DELETE of the file, queued as transfers are
  };
  using Parked = std::vector<std::pair<DoneCallback, ProgressCallback>>;
  // Handlers to call once the queue lock is released.
  using Answers = std::vector<std::pair<DoneCallback, uint32_t>>;

  // Where a completion handler finds the client it belongs to (set once the client is made, before it runs).
  struct ClientRef {
    const void* client = nullptr;
  };

  // A client for the URL: null with `refusal` 1799 when the URL cannot be cut (or the client not set up),
  // 1538 when it is not https.
  template <class Client>
  std::shared_ptr<Client> make_client(http::verb verb, const std::string& url, const std::string& localPath,
                                      std::vector<DoneCallback> done, std::vector<ProgressCallback> progress,
                                      uint64_t rangeStart, bool authorize, const std::string& token,
                                      uint32_t& refusal) const;
  void onWellKnown(const std::string& document);
  // With the queue lock held: starts one waiting transfer when a slot is free and the endpoint is known;
  // refusals to hand out once the lock is released go to `answers`.
  void start_next_in_queue(Answers& answers);
  // With the queue lock held: starts the download or deletion of `entry` under `url`, its end cleaning up the
  // entry before the callers hear it; false, with the refusal in `answers`, when its client cannot be made.
  template <class Client>
  bool startTracked(http::verb verb, const std::string& url, const PendingTransfer& entry, Answers& answers);
  // With the queue lock held: every running client gets its share of the limits.
  void distribute_speed_limits();
  bool cancel_transfer(const std::string& key, bool deleteFile);
  // With the queue lock held.
  bool inTables(const std::string& key) const;
  // With the queue lock held: a download (or deletion) of the file's path is waiting or running.
  bool downloadBusy(const std::string& path) const;
  // The last completion handler of a download, a deletion and a second upload phase: the entry leaves the
  // running table and the next waiting transfer starts.
  TransferDoneCallback makeCleanup(const std::string& key, std::shared_ptr<const ClientRef> ref);
  // The first upload phase's end (I/O thread): the second phase takes over its entry and parked handlers.
  void finishFirstPhase(const std::string& key, const TextClient* client, const PendingTransfer& entry,
                        uint32_t code);
  // The second phase's client as the service's upload information names it, not started; null with `refusal`.
  template <class Client>
  std::shared_ptr<Client> second_phase(const nlohmann::json& information, const std::string& localPath,
                                       std::vector<DoneCallback> done, std::vector<ProgressCallback> progress,
                                       uint32_t& refusal);
  // With the queue lock held (takes the parked lock).
  Parked takeParked(const std::string& key);
  // With the queue lock held: removes the entry under `key` when it is this client.
  void removeRunning(const std::string& key, const void* client);
  // With the queue lock held: the local file of the running upload under `key` (empty for a folder).
  std::string uploadSource(const std::string& key, const RunningTransfer& upload) const;
  void requestMeta(const std::string& token, const std::string& path, ListCallback done);
  static void answer(const Answers& answers);
  static void answerAll(Answers& answers, const std::vector<DoneCallback>& done, uint32_t code);

  boost::asio::io_context& m_ioc;
  std::unordered_map<std::string, RunningTransfer> m_running;
  std::unordered_map<std::string, Parked> m_parked;
  std::unordered_map<std::string, PendingTransfer> m_pending;
  // The local files of the uploads in their first phase, whose client does not hold it.
  std::unordered_map<std::string, std::string> m_firstPhaseSources;
  std::string m_serverId;
  std::string m_domain;
  std::string m_endpoint;
  mutable std::mutex m_queueLock;
  mutable std::mutex m_parkedLock;
  uint64_t m_uploadLimit = 0;
  uint64_t m_downloadLimit = 0;
  TransferDeadlines m_deadlines;  // set under the queue lock, before transfers
  std::string m_caFile;           // the same
  std::shared_ptr<spdlog::logger> m_logger;
  std::atomic<bool> m_stopping{false};
};

}  // namespace com::velmora::client::ui::decentral
