// Sound devices through the plain interface: the modes and device lists of each direction, a connection's
// playback and capture devices, and the devices whose samples the host feeds and takes itself. Every playback
// function has a capture twin; each pair shares one routine that takes the direction.
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;
using audio::kModeCapture;
using audio::kModePlayback;

namespace {

// The device manager's catalogue, or null while the library has no audio layer or it has no device manager.
audio::I_Sound_Device_Catalog* catalog_of(ClientLibPrivate& library)
{
    audio::I_Audio* audio = library.audio();
    return audio ? audio->soundDeviceCatalog() : nullptr;
}

// A null-terminated heap array of `count` zeroed pointers and its terminator.
template <class Element>
Element* hand_out_pointer_array(size_t count)
{
    auto* out = static_cast<Element*>(std::calloc(count + 1, sizeof(Element)));
    if (out == nullptr) throw std::bad_alloc();
    return out;
}

// Releases a text array made by hand_out_texts, up to its first null element or `count` elements.
void release_texts(char** texts, size_t count)
{
    for (size_t i = 0; i < count && texts[i] != nullptr; ++i) std::free(texts[i]);
    std::free(texts);
}

// `texts` as heap copies in a heap array; with `terminated` one null element follows.
char** hand_out_texts(const std::vector<std::string>& texts, bool terminated)
{
    auto* out = static_cast<char**>(std::calloc(texts.size() + (terminated ? 1 : 0), sizeof(char*)));
    if (out == nullptr) throw std::bad_alloc();
    try {
        for (size_t i = 0; i < texts.size(); ++i) out[i] = hand_out_text(texts[i]);
    } catch (...) {
        release_texts(out, texts.size());
        throw;
    }
    return out;
}

// Entries of three texts: name, id and an empty text, which hosts keep for later use.
char*** hand_out_device_list(const std::vector<audio::Sound_Device_Entry>& devices)
{
    auto* out = hand_out_pointer_array<char**>(devices.size());
    try {
        for (size_t i = 0; i < devices.size(); ++i) {
            out[i] = hand_out_texts({devices[i].name, devices[i].id, std::string()}, false);
        }
    } catch (...) {
        for (size_t i = 0; i < devices.size() && out[i] != nullptr; ++i) release_texts(out[i], 3);
        std::free(out);
        throw;
    }
    return out;
}

uint32_t device_list(int32_t direction, const char* modeId, char**** result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    std::vector<audio::Sound_Device_Entry> devices;
    if (audio::I_Sound_Device_Catalog* catalog = catalog_of(*library)) {
        devices = catalog->deviceList(direction, text_or_empty(modeId));
    }
    *result = hand_out_device_list(devices);
    return ERROR_ok;
}

uint32_t mode_list(int32_t direction, char*** result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    std::vector<std::string> modes;
    if (audio::I_Sound_Device_Catalog* catalog = catalog_of(*library)) modes = catalog->modeList(direction);
    *result = hand_out_texts(modes, true);
    return ERROR_ok;
}

uint32_t default_device(int32_t direction, const char* modeId, char*** result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    audio::Sound_Device_Entry device;
    if (audio::I_Sound_Device_Catalog* catalog = catalog_of(*library)) {
        device = catalog->defaultDevice(direction, text_or_empty(modeId));
    }
    *result = hand_out_texts({device.name, device.id}, false);
    return ERROR_ok;
}

uint32_t default_mode(int32_t direction, char** result)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    std::string mode;
    if (audio::I_Sound_Device_Catalog* catalog = catalog_of(*library)) mode = catalog->defaultMode(direction);
    *result = hand_out_text(mode);
    return ERROR_ok;
}

uint32_t open_device(int32_t direction, uint64_t connectionId, const char* modeId, const char* deviceId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        if (modeId == nullptr) return ERROR_parameter_invalid;
        const std::string device = text_or_empty(deviceId);
        return direction == kModePlayback ? handler.openPlaybackDevice(modeId, device)
                                          : handler.openCaptureDevice(modeId, device);
    });
}

// The connection's device record from the playback or capture side: 0 with mode, device id and flag, or
// 2309 / 2308 when it has none (also while the library has no audio layer).
uint32_t current_device(int32_t direction, ServerConnectionHandler& handler, std::string& mode, std::string& device,
                        bool& flag)
{
    ClientLibPrivate* library = library_instance();
    audio::I_Audio* audio = library ? library->audio() : nullptr;
    if (direction == kModePlayback) {
        audio::I_Playback_Side* side = audio ? audio->playbackSide() : nullptr;
        if (side == nullptr) return ERROR_sound_no_playback_device_available;
        return side->getConnectionPlaybackDeviceRecord(handler, mode, device, flag);
    }
    audio::I_Capture_Side* side = audio ? audio->captureSide() : nullptr;
    if (side == nullptr) return ERROR_sound_no_capture_device_available;
    return side->getConnectionCaptureDeviceRecord(handler, mode, device, flag);
}

uint32_t current_mode(int32_t direction, uint64_t connectionId, char** result)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        std::string mode, device;
        bool flag = false;
        const uint32_t error = current_device(direction, handler, mode, device, flag);
        if (error == ERROR_ok) *result = hand_out_text(mode);
        return error;
    });
}

uint32_t current_device_id(int32_t direction, uint64_t connectionId, char** result, int32_t* deviceFlag)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        std::string mode, device;
        bool flag = false;
        const uint32_t error = current_device(direction, handler, mode, device, flag);
        if (error != ERROR_ok) return error;
        *result = hand_out_text(device);
        *deviceFlag = flag ? 1 : 0;
        return error;
    });
}

// The channel mask the device manager takes for a host-fed device's channel count; 0 for a count it cannot
// take.
uint32_t channel_mask(int32_t channels)
{
    if (channels == 1) return 0x40000000u;
    if (channels == 2) return 3u;
    return 0;
}

// The device manager's catalogue for the host-fed devices, held under the device lock so that no backend
// changes its devices meanwhile; 2 while the library has no device manager.
template <class Operation>
uint32_t with_catalog(Operation&& operation)
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    audio::I_Sound_Device_Catalog* catalog = catalog_of(*library);
    if (catalog == nullptr) return ERROR_not_implemented;
    audio::I_Sound_Device_Manager* manager = library->audio()->soundDeviceManager();
    if (manager == nullptr) return operation(*catalog);
    std::lock_guard lock(manager->deviceLock());
    return operation(*catalog);
}

// The frame of the host's sample exchange with a custom device. A negative count or a missing buffer is
// refused first: the manager would read or write count x channels samples there (silence included).
template <class Operation>
uint32_t with_custom_samples(const char* deviceId, const int16_t* samples, int32_t count, Operation&& operation)
{
    if (deviceId == nullptr || count < 0 || (samples == nullptr && count != 0)) return ERROR_parameter_invalid;
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    audio::I_Sound_Device_Catalog* catalog = catalog_of(*library);
    if (catalog == nullptr) return ERROR_not_implemented;
    return operation(*catalog);
}

}  // namespace

extern "C" {

uint32_t vl3client_getPlaybackDeviceList(const char* modeId, char**** result)
{
    return device_list(kModePlayback, modeId, result);
}

uint32_t vl3client_getCaptureDeviceList(const char* modeId, char**** result)
{
    return device_list(kModeCapture, modeId, result);
}

uint32_t vl3client_getPlaybackModeList(char*** result) { return mode_list(kModePlayback, result); }

uint32_t vl3client_getCaptureModeList(char*** result) { return mode_list(kModeCapture, result); }

uint32_t vl3client_getDefaultPlaybackDevice(const char* modeId, char*** result)
{
    return default_device(kModePlayback, modeId, result);
}

uint32_t vl3client_getDefaultCaptureDevice(const char* modeId, char*** result)
{
    return default_device(kModeCapture, modeId, result);
}

uint32_t vl3client_getDefaultPlaybackMode(char** result) { return default_mode(kModePlayback, result); }

uint32_t vl3client_getDefaultCaptureMode(char** result) { return default_mode(kModeCapture, result); }

uint32_t vl3client_openPlaybackDevice(uint64_t connectionId, const char* modeId, const char* deviceId)
{
    return open_device(kModePlayback, connectionId, modeId, deviceId);
}

uint32_t vl3client_openCaptureDevice(uint64_t connectionId, const char* modeId, const char* deviceId)
{
    return open_device(kModeCapture, connectionId, modeId, deviceId);
}

uint32_t vl3client_closePlaybackDevice(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        handler.closePlaybackDevice();
        return ERROR_ok;
    });
}

uint32_t vl3client_closeCaptureDevice(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        handler.closeCaptureDevice();
        return ERROR_ok;
    });
}

uint32_t vl3client_getCurrentPlaybackMode(uint64_t connectionId, char** result)
{
    return current_mode(kModePlayback, connectionId, result);
}

uint32_t vl3client_getCurrentCaptureMode(uint64_t connectionId, char** result)
{
    return current_mode(kModeCapture, connectionId, result);
}

uint32_t vl3client_getCurrentPlaybackDevice(uint64_t connectionId, char** result, int32_t* deviceFlag)
{
    return current_device_id(kModePlayback, connectionId, result, deviceFlag);
}

uint32_t vl3client_getCurrentCaptureDevice(uint64_t connectionId, char** result, int32_t* deviceFlag)
{
    return current_device_id(kModeCapture, connectionId, result, deviceFlag);
}

uint32_t vl3client_activateCaptureDevice(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        return handler.activateCaptureDeviceInUse();
    });
}

uint32_t vl3client_stopAllCapture()
{
    ClientLibPrivate* library = checked_instance(std::nullopt);
    if (library == nullptr) return ERROR_clientlibrary_not_initialised;
    audio::I_Audio* audio = library->audio();
    if (audio::I_Capture_Side* side = audio ? audio->captureSide() : nullptr) side->useConnection(0);
    return ERROR_ok;
}

uint32_t vl3client_shutdownPlaybackGracefully(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        handler.shutdownPlaybackGracefully();
        return ERROR_ok;
    });
}

uint32_t vl3client_registerCustomDevice(const char* deviceId, const char* deviceName, int32_t captureRate,
                                        int32_t captureChannels, int32_t playbackRate, int32_t playbackChannels)
{
    if (deviceId == nullptr || deviceName == nullptr) return ERROR_parameter_invalid;
    const uint32_t captureMask = channel_mask(captureChannels);
    const uint32_t playbackMask = channel_mask(playbackChannels);
    if (captureMask == 0 || playbackMask == 0) return ERROR_sound_invalid_channel_count;
    return with_catalog([&](audio::I_Sound_Device_Catalog& catalog) -> uint32_t {
        return catalog.registerCustomDevice(deviceId, deviceName, captureRate, captureMask, playbackRate,
                                            playbackMask);
    });
}

uint32_t vl3client_unregisterCustomDevice(const char* deviceId)
{
    if (deviceId == nullptr) return ERROR_parameter_invalid;
    return with_catalog(
        [&](audio::I_Sound_Device_Catalog& catalog) -> uint32_t { return catalog.unregisterCustomDevice(deviceId); });
}

uint32_t vl3client_feedCustomCaptureData(const char* deviceId, const int16_t* samples, int32_t count)
{
    return with_custom_samples(deviceId, samples, count, [&](audio::I_Sound_Device_Catalog& catalog) {
        return catalog.feedCustomCapture(deviceId, samples, count);
    });
}

uint32_t vl3client_fetchCustomPlaybackData(const char* deviceId, int16_t* samples, int32_t count)
{
    return with_custom_samples(deviceId, samples, count, [&](audio::I_Sound_Device_Catalog& catalog) {
        return catalog.fetchCustomPlayback(deviceId, samples, count);
    });
}

}  // extern "C"
