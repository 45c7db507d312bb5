// The process-wide OpenH264 library loader: its load status and message, reported to a status callback, the
// check of a library file on disk against its expected digests and the loading of it, and the library's
// symbols for the OpenH264 coders.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace boost::dll {
class shared_library;
}

namespace com::velmora::video::codec {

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
    ~OpenH264DynamicLib();
    OpenH264DynamicLib(const OpenH264DynamicLib&) = delete;
    OpenH264DynamicLib& operator=(const OpenH264DynamicLib&) = delete;

    void SetExpectedDigests(Expected_Digests digests);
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

    // The address of an exported symbol of the loaded library; null unless the status is Loaded and the
    // library exports the name.
    void* GetSymbol(const std::string& name) const;

private:
    // Expects the lock held.
    void SetStatusLocked(LoadStatus status, std::string message);

    mutable std::mutex mutex_;
    std::unique_ptr<boost::dll::shared_library> library_;
    LoadStatus status_ = LoadStatus::NotLoaded;
    std::string message_;
    Status_Callback callback_;
    bool support_enabled_ = true;
    Expected_Digests digests_;
};

}  // namespace com::velmora::video::codec
