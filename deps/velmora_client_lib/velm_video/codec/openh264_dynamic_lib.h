// The process-wide OpenH264 library loader: its load status and message, reported to a status callback, the
// check of a library file on disk against its expected digests and the loading of it, the download of a
// bzip2-compressed build when no good file is on disk, and the library's symbols for the OpenH264 coders.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace boost::dll {
class shared_library;
}

namespace com::velmora {
class IoContextWorker;
namespace http_v2 {
class Http_Client;
class Http_Reply;
}  // namespace http_v2
}  // namespace com::velmora

namespace com::velmora::video::codec {

// The file name of the vendor's compressed 64-bit Linux build of OpenH264 2.6.0 on its download server.
extern const char* const kOpenH264DownloadPath;

class OpenH264DynamicLib {
public:
    enum class LoadStatus { NotLoaded = 0, Loading = 1, Loaded = 2, LoadFailed = 3 };

    // Told of every status change: (status, support enabled, message). Runs with the loader's lock held: it
    // must not call back into the loader.
    using Status_Callback = std::function<void(LoadStatus, bool, const std::string&)>;

    // The digests a library file must have, as lower-case hex: MD5 (32 characters) and SHA-256 (64). A file is
    // taken only when both match; empty digests take no file.
    struct Expected_Digests {
        std::string md5;
        std::string sha256;
    };

    // The one loader of the process, made on first use (thread-safe).
    static OpenH264DynamicLib& Instance();

    // A loader of its own (the process uses Instance(); tests make fresh ones).
    OpenH264DynamicLib();
    // Waits for a download under way and its clean-up.
    ~OpenH264DynamicLib();
    OpenH264DynamicLib(const OpenH264DynamicLib&) = delete;
    OpenH264DynamicLib& operator=(const OpenH264DynamicLib&) = delete;

    void SetExpectedDigests(Expected_Digests digests);
    // Where LoadRemoteLib fetches the compressed library: an http or https URL (https is checked against the
    // system's trust anchors and `ca_file`, when given). Empty (the default: the server is not known to the
    // program) makes every download fail at once, with one info line and no request.
    void SetDownloadUrl(std::string url, std::string ca_file = {});
    void SetStatusCallback(Status_Callback callback);
    // Stored only; the next status report carries it.
    void SetSupportEnabled(bool enabled);
    bool IsSupportEnabled() const;

    LoadStatus GetLoadStatus() const;
    std::pair<LoadStatus, std::string> GetStatusAndMessage() const;

    // Loads the file at `path` when it exists and has both expected digests: status Loaded and true. A file
    // that is missing or has other digests changes nothing and gives false (a download should follow). A
    // matching file that does not load logs "Failed to load openh264 binary: <reason>" and sets LoadFailed
    // with the reason; the answer is true for an error of the system's loader (no download helps), false
    // for any other failure.
    bool LoadLocalLib(const std::string& path);

    // The status at once unless it is NotLoaded; otherwise LoadLocalLib, and when that does not settle it,
    // LoadRemoteLib; the status after that (Loading while the download runs).
    LoadStatus Load(const std::string& path);

    // Only while the status is NotLoaded: sets Loading and sends one GET for the download URL; true when it
    // was sent. The reply is decompressed into a temporary file beside `path`, whose digests are checked before
    // it is renamed over `path` and loaded; any failure sets LoadFailed with its reason and leaves no file.
    bool LoadRemoteLib(const std::string& path);

    // The address of an exported symbol of the loaded library; null unless the status is Loaded and the
    // library exports the name.
    void* GetSymbol(const std::string& name) const;

private:
    // Expects the lock held.
    void SetStatusLocked(LoadStatus status, std::string message);
    void SetStatus(LoadStatus status, std::string message);
    // Both digests of the file at `path` are the expected ones. Expects the lock held.
    bool HasExpectedDigestsLocked(const std::string& path) const;
    // On the download client's thread.
    void OnDownloadReply(const http_v2::Http_Reply& reply, const std::string& path);
    // Destroys the download client and its worker on the loader's own thread (the reply handler runs on the
    // client's thread, which cannot join itself). Expects the lock held.
    void StartCleanupThreadLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<boost::dll::shared_library> library_;
    LoadStatus status_ = LoadStatus::NotLoaded;
    std::string message_;
    Status_Callback callback_;
    bool support_enabled_ = true;
    Expected_Digests digests_;
    std::string download_url_;
    std::string download_ca_file_;
    std::unique_ptr<IoContextWorker> io_worker_;
    std::unique_ptr<http_v2::Http_Client> download_client_;
    std::thread cleanup_thread_;
    bool closing_ = false;
};

}  // namespace com::velmora::video::codec
