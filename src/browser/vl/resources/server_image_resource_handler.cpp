/*
 * Turns an image URL into a local cache path and answers with that path, at once or after a
 * download. Resolve fills the URL members and builds the path; GetFilePath then serves the file,
 * joins a running download or starts one through StartDownload. Requests for the same path share
 * one entry in a process-wide table, and FinishDownload empties that entry and answers everyone in
 * it. Callbacks run with the table's mutex released.
 */
#include "resources/server_image_resource_handler.h"

#include <absl/strings/numbers.h>
#include <absl/strings/str_split.h>
#include <spdlog/spdlog.h>

#include <map>
#include <mutex>
#include <vector>

#include "decentral/transfer_services.h"
#include "resources/resource_environment.h"
#include "resources/server_image_file_cache.h"
#include "resources/server_image_source.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOperation = "ServerImageResourceHandler::GetFilePath";

// The value of the first query piece "name=...": everything after its first "=".
std::string Parameter(const std::vector<std::string>& pieces, std::string_view name) {
  for (std::string_view piece : pieces) {
    if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=') {
      return std::string(piece.substr(name.size() + 1));
    }
  }
  return {};
}

// Accepts a name only as a single path level: "a/b" or ".." would move the file out of the folder
// meant for its server and channel.
bool PlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

// Downloads in flight, by local path: the first request starts one, later ones wait for its end.
std::mutex g_downloads_mutex;
// The first callback in a list belongs to the request that started the download; GetFilePath
// relies on this when a start fails.
std::map<std::string, std::vector<BaseResourceHandler::FilePathCallback>> g_downloads;

// Ends the download of `local_path`: everyone waiting gets the path, or nothing after a failure (whose
// partial file is removed, so the next request tries again).
void FinishDownload(const std::string& local_path, uint32_t return_code) {
  std::vector<BaseResourceHandler::FilePathCallback> waiting;
  {
    std::lock_guard<std::mutex> lock(g_downloads_mutex);
    auto it = g_downloads.find(local_path);
    // A second end for the same path stops here, before the removal below could delete a file
    // already handed out.
    if (it == g_downloads.end()) return;
    // Taken out under the lock and called after it, so a callback may request an image again
    // without deadlock.
    waiting = std::move(it->second);
    g_downloads.erase(it);
  }
  if (return_code != 0) {
    std::error_code ec;
    fs::remove(local_path, ec);
  }
  if (auto cache = ServerImageFileCache::Instance()) cache->EndDownload(local_path);
  for (auto& done : waiting) {
    if (return_code == 0) {
      done(local_path);
    } else {
      done(std::nullopt);
    }
  }
}

}  // namespace

FileLookup ServerImageResourceHandler::Resolve(const cef::URL_Parts& parts) {
  std::vector<std::string> pieces = absl::StrSplit(parts.query, '&');
  const std::string server = Parameter(pieces, "server");
  if (server.empty() || !absl::SimpleAtoi(server, &connection_id_)) return {};
  const std::string channel = Parameter(pieces, "channel");
  // A missing channel is allowed and leaves the number as it is, 0 in a fresh handler; text that
  // is not a number refuses the URL.
  if (!channel.empty() && !absl::SimpleAtoi(channel, &channel_id_)) return {};
  remote_path_ = Parameter(pieces, "path");
  const std::string filename = Parameter(pieces, "filename");
  if (!filename.empty()) {
    file_name_ = cef::uri_decode(filename, cef::Unescape_Spaces | cef::Unescape_Url_Special_Chars_Except_Path_Separators);
  } else if (!parts.host.empty()) {
    file_name_ = cef::uri_decode(parts.host, cef::Unescape_Normal | cef::Unescape_Spaces |
                                                 cef::Unescape_Url_Special_Chars_Except_Path_Separators);
  }
  // Checked after decoding, since decoding can bring out characters that the raw text hides.
  if (!PlainComponent(file_name_)) return {};
  auto environment = GetResourceEnvironment();
  auto source = environment ? environment->GetServerImageSource() : nullptr;
  if (!source) return {};
  auto [error, uid_hex] = source->GetServerUidHex(connection_id_);
  if (error != 0 || !PlainComponent(uid_hex)) return {};
  // For identifier "6162", channel 5 and name "a.png" this is images/6162/5/a.png below the cache
  // directory.
  const fs::path local =
      environment->GetCacheDirectory() / "images" / uid_hex / std::to_string(channel_id_) / file_name_;
  std::error_code ec;
  // An empty file counts as missing and is fetched again; for an absent one, file_size sets the
  // error.
  const bool present = fs::file_size(local, ec) != 0 && !ec;
  // The path is returned even when nothing is there, as the target of the download. An empty path
  // means that the URL itself was refused.
  return {present, local.string()};
}

FileLookup ServerImageResourceHandler::ResolveFilePath(const std::string& text) {
  cef::URL_Parts parts;
  cef::parse_url(text, parts);
  return Resolve(parts);
}

// True means that `done` has been or will be called; false leaves the failure to the base, so
// `done` must not be called on that way out.
bool ServerImageResourceHandler::GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) {
  FileLookup lookup = Resolve(parts);
  auto cache = ServerImageFileCache::Instance();
  if (lookup.found) {
    if (cache) cache->Touch(lookup.path);
    done(lookup.path);
    return true;
  }
  auto log = ResourceLogger();
  const fs::path local(lookup.path);
  if (lookup.path.empty() || local.parent_path().empty()) {
    log->warn("Invalid Image Request: {}", parts.href);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_downloads_mutex);
    auto it = g_downloads.find(lookup.path);
    if (it != g_downloads.end()) {
      it->second.push_back(std::move(done));  // the download under way answers this request too
      return true;
    }
    // Copied, not moved, because `done` is passed on to StartDownload below.
    g_downloads[lookup.path].push_back(done);
  }
  // From here until the download ends the cache's sweep leaves the image's folder alone, also the moment
  // it is made, still empty.
  if (cache) cache->BeginDownload(lookup.path);
  std::error_code ec;
  bool started = false;
  if (!fs::is_directory(local.parent_path(), ec)) {
    fs::create_directories(local.parent_path(), ec);
  }
  // Judged by whether the folder exists now, so one made by another request in the meantime is
  // fine too.
  if (!fs::is_directory(local.parent_path(), ec)) {
    log->warn("Failed to create {}", lookup.path);
  } else {
    // Recorded before the transfer starts, so the file already has a record when EndDownload lifts
    // the protection from the sweep.
    if (cache) cache->Touch(lookup.path);
    // The table's mutex must be free here: a transfer refused at once may call FinishDownload,
    // which locks it, before this call returns.
    started = StartDownload(lookup.path, done);
  }
  if (started) return true;
  // Not started: whoever joined meanwhile fails with it; this request fails through the base.
  if (cache) cache->EndDownload(lookup.path);
  std::vector<FilePathCallback> joined;
  {
    std::lock_guard<std::mutex> lock(g_downloads_mutex);
    auto it = g_downloads.find(lookup.path);
    if (it != g_downloads.end()) {
      // Skips this request's own callback at the front: of three waiting, the second and third are
      // failed here, the first by the base.
      joined.assign(std::make_move_iterator(it->second.begin() + 1), std::make_move_iterator(it->second.end()));
      g_downloads.erase(it);
    }
  }
  for (auto& other : joined) other(std::nullopt);
  return false;
}

bool ServerImageResourceHandler::StartDownload(const std::string& local_path, FilePathCallback done) {
  auto environment = GetResourceEnvironment();
  auto source = environment ? environment->GetServerImageSource() : nullptr;
  if (!source) return false;
  // Captures only the path, not the handler, so it can run after the handler is gone.
  auto finished = [local_path](uint32_t return_code, std::chrono::system_clock::time_point, uint64_t) {
    FinishDownload(local_path, return_code);
  };

  if (source->HasHttpFileTransfer(connection_id_)) {
    auto tokens = environment->GetTokenCache();
    if (!tokens) return false;
    const uint64_t connection = connection_id_;
    const uint64_t channel = channel_id_;
    const std::string remote_name = remote_path_ + file_name_;
    tokens->request_download_token(
        connection, channel, std::string(), false, false,
        [source, connection, channel, local_path, remote_name, finished](uint32_t return_code, const std::string& token) {
          auto transfer = decentral::FiletransferStore::transferFor(connection);
          // Channel 0's images are the server's icons, kept in the service's icon store as "icons/<name>"; the
          // page names them from the root of the server's area ("/icon_<id>").
          auto [error, channel_uid] =
              channel == 0 ? std::pair<uint32_t, std::string>(0, std::string(decentral::kIconPseudoChannel))
                           : source->GetChannelUniqueIdentifier(connection, channel);
          // For channel 0, "/icon_7" loses its slash and becomes "icons/icon_7"; a name already
          // below "icons/" stays as it is.
          std::string remote = remote_name;
          if (channel == 0) {
            if (!remote.empty() && remote.front() == '/') remote.erase(0, 1);
            if (remote.rfind("icons/", 0) != 0) remote = "icons/" + remote;
          }
          // A missing transfer object or channel identifier can come with return code 0, which
          // would count as success, so 1 is passed instead.
          if (return_code != 0 || !transfer || error != 0) return FinishDownload(local_path, return_code ? return_code : 1);
          transfer->download_file(token, channel_uid, local_path, remote, 0, finished, {});
        });
    // From here on the outcome arrives through FinishDownload, also when the token is refused.
    return true;
  }

  const std::string directory = fs::path(local_path).parent_path().string();
  switch (source->StartFileTransfer(connection_id_, channel_id_, std::string(), file_name_, remote_path_, directory, 1,
                                    0, finished)) {
    case IServerImageSource::TransferStart::Started:
      // Also reached when the library refused at once; the waiting requests have then been
      // answered already.
      return true;
    case IServerImageSource::TransferStart::NoConnection:
      ResourceLogger()->error("{}: Didn't find connection for id {}", kOperation, connection_id_);
      return false;
    case IServerImageSource::TransferStart::NoConnectionObject:
      ResourceLogger()->error("{}: Target object for connection id {} is invalid", kOperation, connection_id_);
      return false;
  }
  return false;
}

}  // namespace com::velmora::client::ui
