// What this machine can capture, the one thumbnail capturer, and the codec settings the manager passes to the
// process-wide H.264 library and FFmpeg coder services, with their change reports to the interface.
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/thumbnail_capturer.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"

namespace com::velmora::video {

using nlohmann::json;

// Caches the answer in m_screenshare_support. Two threads that both find it empty may both probe,
// yet both return the record stored first.
Screenshare_Support ScreenshareManager::GetScreenshareSupport()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_screenshare_support) return *m_screenshare_support;
    }
    // The probes are made and dropped outside the lock; only the first record installed counts.
    const auto& platform = SourceDiscoveryPlatform::System();
    // An empty platform entry counts as "not available": && stops before the entry would be
    // called.
    const bool wayland = platform.under_wayland && platform.under_wayland();
    const bool windows = platform.window_capturer && platform.window_capturer() != nullptr;
    const bool screens = platform.screen_capturer && platform.screen_capturer() != nullptr;
    const bool cameras = platform.device_info && platform.device_info() != nullptr;
    // Wayland turns windows and screens off even where a capturer exists: with both capturers and
    // a camera the record is {false, false, true, true}.
    Screenshare_Support support{windows && !wayland, screens && !wayland, cameras, wayland};
    std::lock_guard lock(m_mutex);
    if (!m_screenshare_support) m_screenshare_support = support;
    return *m_screenshare_support;
}

std::shared_ptr<ThumbnailCapturer> ScreenshareManager::GetThumbnailCapturer()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_thumbnail_capturer) return m_thumbnail_capturer;
    }
    // GetScreenshareSupport locks m_mutex itself, so it is called between the two locked sections,
    // and the pointer is tested again afterwards.
    const auto support = GetScreenshareSupport();
    std::lock_guard lock(m_mutex);
    // The flag is true as soon as one of the two kinds is missing, so under Wayland it is true.
    if (!m_thumbnail_capturer) m_thumbnail_capturer = std::make_shared<ThumbnailCapturer>(!support.windows || !support.screens);
    return m_thumbnail_capturer;
}

I_Thumbnail_Capturer& ScreenshareManager::thumbnail_capturer()
{
    // The temporary shared_ptr ends with this statement. The reference stays valid because
    // m_thumbnail_capturer holds the object too, until the manager's destructor clears it.
    return *GetThumbnailCapturer();
}

void ScreenshareManager::SetOpenH264Enabled(bool enabled)
{
    // Both switches are set before any session renegotiates, so the renegotiation meets the new
    // setting.
    codec::OpenH264DynamicLib::Instance().SetSupportEnabled(enabled);
    codec::get_codec_manager()->SetOpenH264Enabled(enabled);
    {
        std::shared_lock lock(m_inbound_mutex);
        // Runs with the list lock held shared, so RenegotiateConnections must not add or remove
        // sessions on this thread.
        for (const auto& s : m_inbound_sessions) s->RenegotiateConnections();
    }
    std::shared_lock lock(m_outbound_mutex);
    for (const auto& s : m_outbound_sessions) s->RenegotiateConnections();
}

bool ScreenshareManager::LoadOpenH264(const std::string& path)
{
    return codec::OpenH264DynamicLib::Instance().Load(path) != codec::OpenH264DynamicLib::LoadStatus::LoadFailed;
}

void ScreenshareManager::OnOpenH264LoadStatus(int status, bool permitted, const std::string& text)
{
    SendEvent("openh264LoadStateChanged", {{"state", status}, {"err", text}});
    // Status 2 alone is not enough: with permitted false the codec manager is switched off, as for
    // any other status.
    codec::get_codec_manager()->SetOpenH264Enabled(status == 2 && permitted);
}

uint32_t ScreenshareManager::InitFFmpegCodecs(const std::string& options)
{
    try {
        // Empty text means no settings and is not an error. Malformed text throws in parse and
        // ends in the 1538 return, as does a std::exception from Init.
        json settings = options.empty() ? json::object() : json::parse(options);
        codec::get_codec_manager()->Init(std::move(settings));
    } catch (const std::exception&) {
        return 1538;
    }
    return 0;
}

json ScreenshareManager::GetFFmpegCoders()
{
    auto manager = codec::get_codec_manager();
    // The capabilities are read only after this wait, so the call can take as long as the probe.
    manager->WaitForProbe();
    return manager->codec_capabilities_json();
}

void ScreenshareManager::SetFFmpegCoderOverwrites(const json& overwrites)
{
    // Anything but an object, such as null or an array, is passed on as an empty object instead of
    // being refused.
    codec::get_codec_manager()->SetUserSettings(overwrites.is_object() ? overwrites : json::object());
}

void ScreenshareManager::OnFFmpegCodersChanged(const json& coders)
{
    SendEvent("ffmpegCodersChanged", coders);
}

json ScreenshareManager::GetBufferStats()
{
    // All six numbers come from this one copy of the statistics.
    const BufferStats stats = m_buffer_manager->GetStats();
    return {{"internal_cpu_buffers", stats.heap_blocks},
            {"internal_cpu_available_buffers", stats.free_heap_blocks},
            {"internal_cpu_buffers_size", stats.heap_bytes},
            {"external_cpu_buffers", stats.shared_blocks},
            {"external_cpu_available_buffers", stats.free_shared_blocks},
            {"external_cpu_buffers_size", stats.shared_bytes}};
}

}  // namespace com::velmora::video
