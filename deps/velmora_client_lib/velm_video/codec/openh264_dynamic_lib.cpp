#define BOOST_DLL_USE_STD_FS 1
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

#include <boost/dll/shared_library.hpp>

#include <filesystem>
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"

namespace com::velmora::video::codec {

OpenH264DynamicLib& OpenH264DynamicLib::Instance()
{
    static OpenH264DynamicLib instance;
    return instance;
}

OpenH264DynamicLib::OpenH264DynamicLib() = default;
OpenH264DynamicLib::~OpenH264DynamicLib() = default;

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

bool OpenH264DynamicLib::LoadLocalLib(const std::string& path)
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    // Both digests must match: MD5 alone no longer tells a library from a forged one.
    const std::string md5 = file_md5_hex(path);
    if (md5.size() != 32 || md5 != digests_.md5) return false;
    if (digests_.sha256.size() != 64 || file_sha256_hex(path) != digests_.sha256) return false;
    try {
        auto library = std::make_unique<boost::dll::shared_library>(path);
        library_ = std::move(library);
        SetStatusLocked(LoadStatus::Loaded, {});
        return true;
    } catch (const std::system_error& e) {
        logging::logMessage(std::string("Failed to load openh264 binary: ") + e.what(), logging::LogLevel_ERROR, "", 0);
        SetStatusLocked(LoadStatus::LoadFailed, e.what());
        return true;
    } catch (const std::exception& e) {
        logging::logMessage(std::string("Failed to load openh264 binary: ") + e.what(), logging::LogLevel_ERROR, "", 0);
        SetStatusLocked(LoadStatus::LoadFailed, e.what());
        return false;
    }
}

void* OpenH264DynamicLib::GetSymbol(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    if (status_ != LoadStatus::Loaded || !library_ || !library_->has(name)) return nullptr;
    return static_cast<void*>(&library_->get<char>(name));
}

}  // namespace com::velmora::video::codec
