#define BOOST_DLL_USE_STD_FS 1
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

#include <boost/dll/shared_library.hpp>
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_common_lib/src/io_context_worker.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::video::codec {

const char* const kOpenH264DownloadPath = "/libopenh264-2.6.0-linux64.8.so.bz2";

namespace {

constexpr int kDownloadTimeoutSeconds = 10;

void log_info(const std::string& message) { logging::logMessage(message, logging::LogLevel_INFO, "", 0); }
void log_error(const std::string& message) { logging::logMessage(message, logging::LogLevel_ERROR, "", 0); }

// Writes `bytes` to `path`; throws with the reason when the file cannot be written or closed.
void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot open " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

OpenH264DynamicLib& OpenH264DynamicLib::Instance()
{
    static OpenH264DynamicLib instance;
    return instance;
}

OpenH264DynamicLib::OpenH264DynamicLib() = default;

OpenH264DynamicLib::~OpenH264DynamicLib()
{
    // A download still under way is stopped first: once its client is gone no reply handler runs, and none
    // starts a clean-up any more.
    std::unique_ptr<http_v2::Http_Client> client;
    std::unique_ptr<IoContextWorker> worker;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        client = std::move(download_client_);
        worker = std::move(io_worker_);
    }
    client.reset();
    worker.reset();
    std::thread cleanup;
    {
        std::lock_guard lock(mutex_);
        cleanup = std::move(cleanup_thread_);
    }
    if (cleanup.joinable()) cleanup.join();
}

void OpenH264DynamicLib::SetDownloadUrl(std::string url, std::string ca_file)
{
    std::lock_guard lock(mutex_);
    download_url_ = std::move(url);
    download_ca_file_ = std::move(ca_file);
}

void OpenH264DynamicLib::SetExpectedDigests(Expected_Digests digests)
{
    std::lock_guard lock(mutex_);
    digests_ = std::move(digests);
}

void OpenH264DynamicLib::SetStatusCallback(Status_Callback callback)
{
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void OpenH264DynamicLib::SetSupportEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    support_enabled_ = enabled;
}

bool OpenH264DynamicLib::IsSupportEnabled() const
{
    std::lock_guard lock(mutex_);
    return support_enabled_;
}

OpenH264DynamicLib::LoadStatus OpenH264DynamicLib::GetLoadStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

std::pair<OpenH264DynamicLib::LoadStatus, std::string> OpenH264DynamicLib::GetStatusAndMessage() const
{
    std::lock_guard lock(mutex_);
    return {status_, message_};
}

void OpenH264DynamicLib::SetStatusLocked(LoadStatus status, std::string message)
{
    status_ = status;
    message_ = std::move(message);
    if (callback_) callback_(status_, support_enabled_, message_);
}

void OpenH264DynamicLib::SetStatus(LoadStatus status, std::string message)
{
    std::lock_guard lock(mutex_);
    SetStatusLocked(status, std::move(message));
}

bool OpenH264DynamicLib::HasExpectedDigestsLocked(const std::string& path) const
{
    // Both digests must match: MD5 alone no longer tells a library from a forged one.
    const std::string md5 = file_md5_hex(path);
    if (md5.size() != 32 || md5 != digests_.md5) return false;
    return digests_.sha256.size() == 64 && file_sha256_hex(path) == digests_.sha256;
}

bool OpenH264DynamicLib::LoadLocalLib(const std::string& path)
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    if (!HasExpectedDigestsLocked(path)) return false;
    try {
        auto library = std::make_unique<boost::dll::shared_library>();
        library->load(path, ec);
        if (ec) {
            // The error code says only "Bad file descriptor" for every refusal; the system loader's own text
            // tells why (not an ELF file, a missing dependency, ...).
            const char* reason = dlerror();
            const std::string text = reason ? reason : path + ": not a shared library";
            log_error("Failed to load openh264 binary: " + text);
            SetStatusLocked(LoadStatus::LoadFailed, text);
            return true;
        }
        library_ = std::move(library);
        SetStatusLocked(LoadStatus::Loaded, {});
        return true;
    } catch (const std::exception& e) {
        logging::logMessage(std::string("Failed to load openh264 binary: ") + e.what(), logging::LogLevel_ERROR, "", 0);
        SetStatusLocked(LoadStatus::LoadFailed, e.what());
        return false;
    }
}

OpenH264DynamicLib::LoadStatus OpenH264DynamicLib::Load(const std::string& path)
{
    if (const auto status = GetLoadStatus(); status != LoadStatus::NotLoaded) return status;
    if (!LoadLocalLib(path)) LoadRemoteLib(path);
    return GetLoadStatus();
}

bool OpenH264DynamicLib::LoadRemoteLib(const std::string& path)
{
    std::lock_guard lock(mutex_);
    // A load that has failed or settled already starts no download: the line would claim one.
    if (status_ != LoadStatus::NotLoaded) return false;
    if (download_url_.empty()) {
        // Nothing to ask: not an error of this run, only what this build offers.
        log_info("No OpenH264 download address is set up for this build: H.264 is not offered");
        SetStatusLocked(LoadStatus::LoadFailed, "No download address");
        return false;
    }
    log_info("Loading openh264 from remote");
    SetStatusLocked(LoadStatus::Loading, {});
    if (!download_client_) {
        try {
            io_worker_ = std::make_unique<IoContextWorker>();
            http_v2::Client_Settings settings;
            settings.timeout_seconds = kDownloadTimeoutSeconds;
            settings.ca_file = download_ca_file_;
            download_client_ = std::make_unique<http_v2::Http_Client>(io_worker_->GetIoContext(), settings);
        } catch (const std::exception&) {
            download_client_.reset();
        }
    }
    const bool sent = download_client_ && download_client_->get(download_url_, {}, [this, path](const http_v2::Http_Reply& reply) {
        OnDownloadReply(reply, path);
    });
    if (sent) return true;
    log_error("Failed to create http client for openh264 download");
    StartCleanupThreadLocked();
    SetStatusLocked(LoadStatus::LoadFailed, "Failed to download openh264 binary");
    return false;
}

void OpenH264DynamicLib::OnDownloadReply(const http_v2::Http_Reply& reply, const std::string& path)
{
    if (reply.succeeded() && reply.status_code() == 200) {
        // The new file is checked beside its place and renamed over it only when it is the expected build.
        const std::filesystem::path target(path);
        const std::filesystem::path temporary = target.string() + ".download";
        try {
            const std::string library = bzip2_decompress(reply.body());
            write_file(temporary, library);
            bool verified;
            {
                std::lock_guard lock(mutex_);
                verified = HasExpectedDigestsLocked(temporary.string());
            }
            if (!verified) {
                std::error_code ec;
                std::filesystem::remove(temporary, ec);
                log_error("openh264 binary failed its digest check");
                SetStatus(LoadStatus::LoadFailed, "openh264 binary failed its digest check");
            } else {
                log_info("Writing verified openh264 binary to disk: " + path);
                std::filesystem::rename(temporary, target);
                LoadLocalLib(path);
                std::lock_guard lock(mutex_);
                // The file changed between the check and the load: never leave the status waiting.
                if (status_ == LoadStatus::Loading)
                    SetStatusLocked(LoadStatus::LoadFailed, "openh264 binary failed its digest check");
            }
        } catch (const std::exception& e) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            log_error(std::string("Failed to write openh264 binary to disk: ") + e.what());
            SetStatus(LoadStatus::LoadFailed, std::string("Failed to write openh264 binary to disk: ") + e.what());
        }
    } else {
        const std::string text = "Failed to download openh264 binary http code: " + std::to_string(reply.status_code());
        log_error(text);
        SetStatus(LoadStatus::LoadFailed, text);
    }
    std::lock_guard lock(mutex_);
    StartCleanupThreadLocked();
}

void OpenH264DynamicLib::StartCleanupThreadLocked()
{
    if (closing_ || cleanup_thread_.joinable()) return;  // one download per process: one clean-up
    try {
        cleanup_thread_ = std::thread([this] {
            std::unique_ptr<http_v2::Http_Client> client;
            std::unique_ptr<IoContextWorker> worker;
            {
                std::lock_guard lock(mutex_);
                client = std::move(download_client_);
                worker = std::move(io_worker_);
            }
            // The reply handler that started this thread may still be returning.
            if (client) client->wait_for_requests();
            client.reset();
            worker.reset();
        });
    } catch (const std::system_error& e) {
        // The destructor stops the client instead.
        log_error(std::string("Failed to start the openh264 download clean-up: ") + e.what());
    }
}

void* OpenH264DynamicLib::GetSymbol(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    if (status_ != LoadStatus::Loaded || !library_ || !library_->has(name)) return nullptr;
    return static_cast<void*>(&library_->get<char>(name));
}

}  // namespace com::velmora::video::codec
