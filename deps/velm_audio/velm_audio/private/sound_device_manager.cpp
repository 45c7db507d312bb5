/*
 * Keeps one registry of sound devices, grouped by mode id, and connects the backends that drive
 * them to the playback and capture pipelines that connections attach to. The constructor loads a
 * built-in backend and plug-ins, and each registered backend adds its devices to the registry.
 * Connections then open devices through openForConnection and give them up through
 * closeForConnection, while backends push audio data, log lines and hot-plug notices in from the
 * other side. m_mutex guards the registry, the open ids and the mode ranks: changes take it
 * exclusively, lookups and data callbacks take it shared. A notification takes the capture lock,
 * then the DSP locks, then m_mutex, and calls connections back after it has let go of them.
 */
#include "velm_audio/velm_audio/private/sound_device_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

// The do/while wrapper makes the macro one statement, so it also works in an unbraced if. The
// expression is evaluated once, in every build type.
#define SDM_ASSERT(expression, text)                                                                           \
    do {                                                                                                       \
        if (!(expression)) logging::assertionFailed(text, __FILE__, __LINE__, "", "");                        \
    } while (0)

namespace com::velmora::audio {

namespace {

const char* const kChannel = "SoundDevManager";
// Reserved mode id for devices that the application registers itself. No backend may carry this
// name, so backendOf returns null for it, and code that needs a backend has to cope with that.
const char* const kCustomMode = "custom";
const char* const kPluginSuffix = "_linux_amd64.so";
// Together with the pause below, this bounds the wait for a busy device in defaultDeviceChanged.
// No pause follows the last attempt, so 40 attempts sleep at most 39 times 5 ms, or 195 ms.
// m_mutex is held exclusively for that time, so larger values hold up data callbacks for longer.
constexpr int kBusyAttempts = 40;
constexpr auto kBusyRetryPause = std::chrono::milliseconds(5);

const char* direction_word(Play_Or_Cap direction)
{
    return direction == MODE_PLAYBACK ? "playback" : "capture";
}

// Backends number device types one above the direction value. onDeviceNotify subtracts one to come
// back, so the two conversions have to change together.
int32_t device_type_of(Play_Or_Cap direction)
{
    return direction + 1;
}

uint32_t could_not_open(Play_Or_Cap direction)
{
    return direction == MODE_PLAYBACK ? ERROR_sound_could_not_open_playback_device
                                      : ERROR_sound_could_not_open_capture_device;
}

// The layout assumed for a channel count whose reported mask does not match it.
uint32_t default_channel_mask(int32_t channels)
{
    // Indexed by channel count minus one. For 1, 2, 4 and 6 channels the entry has exactly that
    // many bits set. Counts above 6 get 0x63F, which has eight bits set and so fits the 8-channel
    // case that openDeviceInstance lets through.
    static const uint32_t masks[6] = {0x40000000, 0x3, 0x63F, 0x33, 0x63F, 0x3F};
    return channels >= 1 && channels <= 6 ? masks[channels - 1] : 0x63F;
}

// Rates that registerCustomDevice takes. Zero passes too, so a caller can hand in 0 for a
// direction without being refused here.
bool is_custom_rate(int32_t rate)
{
    switch (rate) {
    case 0: case 8000: case 16000: case 22050: case 32000: case 44100: case 48000: case 88200: case 96000:
    case 192000:
        return true;
    default:
        return false;
    }
}

bool valid_direction(int32_t play_or_cap)
{
    return play_or_cap == MODE_PLAYBACK || play_or_cap == MODE_CAPTURE;
}

#define ASSERT_DIRECTION(play_or_cap)                                                                          \
    SDM_ASSERT(valid_direction(play_or_cap),                                                                   \
               "play_or_cap == Sound_Device_Manager::MODE_PLAYBACK || play_or_cap == "                        \
               "Sound_Device_Manager::MODE_CAPTURE")

// Device names come from the system and may not be UTF-8: such bytes become U+FFFD so the text stays JSON.
std::string dump(const nlohmann::json& value)
{
    // The indent of -1 keeps the text on one line. With the library's default strict handler, dump
    // would throw on invalid UTF-8 instead of returning text.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json device_json(const BackendDevice& device)
{
    return nlohmann::json{{"id", device.id}, {"name", device.name}};
}

}  // namespace

// ---- Backend list and DSP locks --------------------------------------------------------------------------------

std::vector<SoundBackendInterface*> Sound_Device_Manager_Base::backends() const
{
    // Returns a copy, so callers walk the list and make slow backend calls without holding
    // m_backends_mutex. The pointers are not owning: m_backends_by_mode owns the backends.
    std::lock_guard lock(m_backends_mutex);
    return m_backends;
}

void Sound_Device_Manager_Base::appendBackend(SoundBackendInterface* backend)
{
    std::lock_guard lock(m_backends_mutex);
    m_backends.push_back(backend);
}

void Sound_Device_Manager_Base::clearBackends()
{
    std::lock_guard lock(m_backends_mutex);
    m_backends.clear();
}

// Takes a copy of the backend list and locks in list order. The destructor walks that same copy
// backwards, so it unlocks exactly what was locked here, even if the manager's list has changed
// since. Code that also needs m_mutex takes it after this guard.
Sound_Device_Lock_Guard::Sound_Device_Lock_Guard(const Sound_Device_Manager_Base& manager)
    : m_backends(manager.backends())
{
    for (auto* backend : m_backends) backend->lockDSP();
}

Sound_Device_Lock_Guard::~Sound_Device_Lock_Guard()
{
    for (auto it = m_backends.rbegin(); it != m_backends.rend(); ++it) (*it)->unlockDSP();
}

// The backend list is fixed once the manager is visible to connections, so lock and unlock walk the same list.
void Sound_Device_Manager::Device_Lock::lock()
{
    for (auto* backend : m_owner.backends()) backend->lockDSP();
}

void Sound_Device_Manager::Device_Lock::unlock()
{
    // The list is fetched once so that both iterators belong to the same vector. Calling
    // backends() for each of them would compare iterators of two different copies.
    const auto list = m_owner.backends();
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->unlockDSP();
}

// Calls the connections collected while a notification was handled. It must run without the
// manager's locks, because these calls leave the manager. Losses go out before returns, so a
// connection that appears in both kinds of list is told last that its device is back.
void Sound_Device_Manager::Notices::deliver()
{
    for (auto* connection : capture_lost) connection->onCaptureDeviceClosed();
    for (auto* connection : playback_lost) connection->pausePlayback();
    for (auto* connection : playback_back) connection->resumePlayback();
    for (auto* connection : capture_back) connection->activateCaptureDevice();
}

// ---- Construction --------------------------------------------------------------------------------------------

Sound_Device_Manager::Sound_Device_Manager(I_Capture_Devices* capture, I_Playback_Devices* playback,
                                           Device_List_Json_Callback json_callback,
                                           Device_List_Changed_Callback changed_callback, const std::string& path,
                                           Builtin_Backend_Factory builtin)
    : m_capture_manager(capture),
      m_playback_manager(playback),
      m_device_list_json_callback(json_callback),
      m_device_list_changed_callback(changed_callback)
{
    m_sound_device_modes.max_load_factor(1.0f);
    m_backends_by_mode.max_load_factor(1.0f);
    // Comes last because the scan hands this object to the backends and may already run the list
    // callbacks, both of which need the members set up. The callbacks can therefore fire before
    // the constructor returns.
    scanBackends(path, builtin);
}

Sound_Device_Manager::~Sound_Device_Manager()
{
    {
        // Emptying the registry first makes data callbacks that arrive from now on find no device
        // and return without touching the pipelines.
        std::unique_lock lock(m_mutex);
        m_sound_device_modes.clear();
        m_open_ids.clear();
        m_mode_ranks[0].clear();
        m_mode_ranks[1].clear();
    }
    // Without the lock: finalizing a backend waits for its threads, which may be waiting for the lock.
    std::unordered_map<std::string, std::unique_ptr<SoundBackendInterface>> backends;
    {
        std::unique_lock lock(m_mutex);
        backends.swap(m_backends_by_mode);
    }
    // The list holds plain pointers to the backends that the next line destroys, so it has to be
    // emptied first. Otherwise a later walk over it would use dead objects.
    clearBackends();
    backends.clear();
}

void Sound_Device_Manager::log(const std::string& text, int32_t level)
{
    logging::logMessage(text, level, kChannel, 0);
}

// ---- Start-up scan -------------------------------------------------------------------------------------------

void Sound_Device_Manager::scanBackends(const std::string& path, const Builtin_Backend_Factory& builtin)
{
    // This path value turns sound off altogether: not even the built-in backend is loaded, and no
    // list is announced.
    if (path == "nosound") return;
    std::vector<std::string> folders;
    // An empty path means no plug-in folder, so the built-in backend is the only one tried. A
    // separator is added just where it is lacking: "/opt/app" and "/opt/app/" both give
    // "/opt/app/soundbackends".
    if (!path.empty()) {
        const char last = path.back();
        folders.push_back(path + (last == '/' || last == '\\' ? "" : "/") + "soundbackends");
    }
    // Loaded ahead of the plug-ins, so a plug-in with the same name is the one that
    // isModeIdAllowed turns away.
    loadBuiltInBackend(builtin);

    for (const std::string& folder : folders) {
        std::error_code ec;
        const std::string local = strings::utf8_to_local_string(folder, ec);
        if (ec) {
            log("Could not convert " + folder + " to local encoding", logging::LogLevel_ERROR);
            continue;
        }
        const auto status = std::filesystem::status(local, ec);
        if (ec) {
            // A missing folder is worth a warning only if no device has been registered so far.
            // With a working built-in backend it is an ordinary setup and is logged at debug
            // level.
            bool have_modes;
            {
                std::shared_lock lock(m_mutex);
                have_modes = !m_sound_device_modes.empty();
            }
            log("No soundbackends folder present, skipping. (" + folder + "): " + ec.message(),
                have_modes ? logging::LogLevel_DEBUG : logging::LogLevel_WARNING);
            continue;
        }
        if (!std::filesystem::is_directory(status)) {
            log("Could not find soundbackends folder " + folder + ". No external soundbackends loaded.",
                logging::LogLevel_DEBUG);
            continue;
        }
        std::filesystem::directory_iterator it(local, ec);
        // The error_code overloads keep the walk from throwing. A failed constructor or increment
        // sets ec, which ends the loop and is logged after it.
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            // A separate error code for the name: a file whose name cannot be converted is
            // skipped, whereas an error in ec would end the whole scan.
            std::error_code name_ec;
            const std::string name = strings::local_to_utf8(it->path().filename().c_str(), name_ec);
            if (name_ec) {
                log("Could not convert " + folder + " to local encoding", logging::LogLevel_ERROR);
                continue;
            }
            const std::string_view view(name);
            // The name needs at least one character before the suffix. "foo_linux_amd64.so" is
            // loaded, while "_linux_amd64.so" and "_old_foo_linux_amd64.so" are passed over.
            if (view.size() > std::strlen(kPluginSuffix) && view.ends_with(kPluginSuffix) &&
                !view.starts_with("_old_"))
                loadPluginBackend(folder + "/" + name);
        }
        if (ec) log("Error getting soundbackends" + ec.message(), logging::LogLevel_ERROR);
    }

    // The shared lock has to be gone before the announcement, since getModeList and the list
    // functions take m_mutex themselves.
    bool have_modes;
    {
        std::shared_lock lock(m_mutex);
        have_modes = !m_sound_device_modes.empty();
    }
    if (have_modes)
        announceAllDeviceLists();
    else
        log("Did not load any sound backends. No (usable) dynamic libraries found.", logging::LogLevel_ERROR);
}

void Sound_Device_Manager::loadBuiltInBackend(const Builtin_Backend_Factory& builtin)
{
    std::unique_ptr<SoundBackendInterface> backend = createStaticBackend(this, builtin);
    if (!backend) return;
    const std::string name = backend->getName();
    std::unique_lock lock(m_mutex);
    if (isModeIdAllowed(name))
        registerBackend(std::move(backend));
    else
        log("Error loading built-in backend " + name, logging::LogLevel_ERROR);
}

void Sound_Device_Manager::loadPluginBackend(const std::string& path)
{
    log("Loading dynamic soundbackend from " + path, logging::LogLevel_DEBUG);
    std::unique_lock lock(m_mutex);
    std::unique_ptr<SoundBackendInterface> backend = createDynamicBackend(path, this);
    if (!backend) {
        log("Soundbackend creation failed.", logging::LogLevel_ERROR);
        return;
    }
    // Checked before initialize, so a plug-in with a reserved or already loaded name is dropped
    // without being started. The reason has been logged by isModeIdAllowed.
    if (!isModeIdAllowed(backend->getName())) return;
    if (!backend->initialize()) {
        log("Soundbackend initialization failed.", logging::LogLevel_ERROR);
        return;
    }
    log("Soundbackend loaded.", logging::LogLevel_DEBUG);
    registerBackend(std::move(backend));
}

// Call with m_mutex held, since it reads both maps. A backend is refused if its name is the
// reserved custom id or is already taken; the first one loaded keeps the name.
bool Sound_Device_Manager::isModeIdAllowed(const std::string& mode_id)
{
    if (mode_id == kCustomMode) {
        log(std::string(kCustomMode) + " is an protected mode_id name. Library not loaded.", logging::LogLevel_WARNING);
        return false;
    }
    if (m_backends_by_mode.count(mode_id) || m_sound_device_modes.count(mode_id)) {
        log("sound mode_id " + mode_id + " is already loaded", logging::LogLevel_WARNING);
        return false;
    }
    return true;
}

// Call with m_mutex held exclusively and after isModeIdAllowed has agreed. It records the rank for
// both directions, fills the device map and takes ownership. A backend that reports no device gets
// a rank and an owner entry but no device map, so opening in its mode gives
// ERROR_sound_unknown_device until a device is added.
void Sound_Device_Manager::registerBackend(std::unique_ptr<SoundBackendInterface> backend)
{
    // Copied up front because the name is still needed as a key while the backend itself is being
    // moved into the map.
    const std::string name = backend->getName();
    m_mode_ranks[MODE_PLAYBACK][name] = backend->getRank();
    m_mode_ranks[MODE_CAPTURE][name] = backend->getRank();
    for (Play_Or_Cap direction : {MODE_PLAYBACK, MODE_CAPTURE}) {
        const auto fallback = backend->getDefaultDevice(device_type_of(direction));
        // A failed query becomes an empty device. The id checks below make sure that an empty id
        // neither marks a listed device as default nor creates an entry.
        const BackendDevice default_device = fallback.ok() ? fallback.value : BackendDevice{};
        const auto listed = backend->enumDevices(device_type_of(direction));
        if (listed.ok()) {
            for (const BackendDevice& device : listed.value)
                addDeviceToMode({name, device.id}, device, direction,
                                !default_device.id.empty() && device.id == default_device.id, false);
        }
        // Adds a separate default entry that getDeviceList hides. If the enumeration has already
        // listed that id for this direction, addDeviceToMode leaves the listed entry alone, so it
        // stays visible. Example: with "a" and "b" listed and "default" as the default id,
        // "default" becomes a hidden entry; with "a" as the default id, nothing is added.
        if (backend->offersDefaultDevice() && !default_device.id.empty())
            addDeviceToMode({name, default_device.id}, default_device, direction, true, true);
    }
    // The plain pointer must be taken before the move below, which leaves the local pointer null.
    appendBackend(backend.get());
    m_backends_by_mode[name] = std::move(backend);
}

// Adds a device, or adds a direction to a known one, so a headset with one id for both directions
// ends up as a single entry. Returns true only if something was added, which deviceAdded uses as
// its list-changed flag. A known direction is left as it is, including its default flag. Needs
// m_mutex exclusively and creates the mode's map if there is none.
bool Sound_Device_Manager::addDeviceToMode(const Device_Ident& key, const BackendDevice& device, Play_Or_Cap direction,
                                           bool is_default, bool is_default_entry)
{
    Device_Map& devices = m_sound_device_modes[key.first];
    auto found = devices.find(key.second);
    if (found == devices.end()) {
        devices.emplace(key.second, std::make_unique<SoundDeviceManagerInfo>(key.second, device.name, direction,
                                                                             is_default, is_default_entry));
        return true;
    }
    if (found->second->isSupported(direction)) return false;
    found->second->addDirection(direction, is_default);
    return true;
}

// ---- Lookups -------------------------------------------------------------------------------------------------

std::string Sound_Device_Manager::resolveMode(int32_t play_or_cap, const std::string& mode_id) const
{
    if (!mode_id.empty()) return mode_id;
    const auto& ranks = m_mode_ranks[play_or_cap];
    const std::pair<const std::string, int32_t>* best = nullptr;
    for (const auto& entry : ranks)
        if (!best || entry.second < best->second) best = &entry;
    return best ? best->first : std::string();
}

// The plain pointer belongs to the registry and is good only while m_mutex stays held. Code that
// releases the lock copies what it needs or looks the device up again.
SoundDeviceManagerInfo* Sound_Device_Manager::findDevice(const std::string& mode_id,
                                                         const std::string& device_id) const
{
    const auto mode = m_sound_device_modes.find(mode_id);
    if (mode == m_sound_device_modes.end()) return nullptr;
    const auto device = mode->second.find(device_id);
    return device == mode->second.end() ? nullptr : device->second.get();
}

SoundDeviceManagerInfo* Sound_Device_Manager::findDefaultDevice(const std::string& mode_id,
                                                                Play_Or_Cap direction) const
{
    const auto mode = m_sound_device_modes.find(mode_id);
    if (mode == m_sound_device_modes.end()) return nullptr;
    for (const auto& [id, info] : mode->second)
        if (info->isDefault(direction)) return info.get();
    return nullptr;
}

SoundBackendInterface* Sound_Device_Manager::backendOf(const std::string& mode_id) const
{
    const auto found = m_backends_by_mode.find(mode_id);
    return found == m_backends_by_mode.end() ? nullptr : found->second.get();
}

I_Device_Manager& Sound_Device_Manager::pipelineOf(Play_Or_Cap direction)
{
    if (direction == MODE_PLAYBACK) return *m_playback_manager;
    return *m_capture_manager;
}

// ---- Device instances ----------------------------------------------------------------------------------------

uint32_t Sound_Device_Manager::allocateOpenId()
{
    uint32_t candidate = m_next_open_id++;
    while (m_open_ids.count(candidate)) candidate = m_next_open_id++;
    m_open_ids.insert(candidate);
    return candidate;
}

// Opens the device in its backend and stores the stream format in info, but does not start it:
// startDeviceInstance does that later. Returns 0 on success. On failure nothing stays open, the id
// has been released and info is unchanged. Needs m_mutex held exclusively.
uint32_t Sound_Device_Manager::openDeviceInstance(const Device_Ident& key, Play_Or_Cap direction,
                                                  SoundDeviceManagerInfo& info)
{
    const uint32_t open_id = allocateOpenId();
    SoundBackendInterface* backend = backendOf(key.first);
    if (!backend) {
        releaseOpenId(open_id);
        return could_not_open(direction);
    }
    const int32_t type = device_type_of(direction);
    const auto opened = backend->openDevice(type, key.second, static_cast<int32_t>(open_id));
    if (!opened.ok()) {
        releaseOpenId(open_id);
        // Busy is kept apart from the other failures because defaultDeviceChanged retries on this
        // code alone.
        if (opened.code == SOUNDBACKEND_DEVICE_BUSY) return ERROR_sound_device_busy;
        if (opened.code == SOUNDBACKEND_PERMISSIONS) return ERROR_permissions;
        return could_not_open(direction);
    }
    const BackendStreamFormat& format = opened.value;
    // From here on the backend holds an open stream, so turning it down takes a close as well as
    // the release of the id. Returning a plain error code after this point would leak both.
    auto refuse = [&](const std::string& text, uint32_t code) {
        log(text, logging::LogLevel_ERROR);
        backend->closeDevice(type, key.second, static_cast<int32_t>(open_id));
        releaseOpenId(open_id);
        return code;
    };
    const std::string problem = "Problem opening device " + key.second + " for " + direction_word(direction);
    uint32_t mask = static_cast<uint32_t>(format.channel_mask);
    const int32_t bits_in_mask = count_channel_mask_bits(mask);
    // Catches a stream with neither channels nor mask bits. Zero channels with a non-empty mask
    // falls to the mismatch check below and is refused there.
    if (bits_in_mask == format.channels && format.channels == 0)
        return refuse(problem + ". channels == 0", ERROR_sound_invalid_channel_count);
    // The channel count is trusted over the mask, but just for counts that have a default layout.
    // Two channels with mask 0x3F, which has six bits, go on with mask 0x3. Three channels with
    // mask 0x3 are refused, while three channels with a three-bit mask never get here.
    if (bits_in_mask != format.channels) {
        const int32_t ch = format.channels;
        if (ch == 1 || ch == 2 || ch == 4 || ch == 6 || ch == 8) {
            log(problem + " channel mask and channel count mismatch.  " + std::to_string(mask) + " vs " +
                    std::to_string(ch) + ". Fixed by setting default for " + std::to_string(ch) + " channel(s)",
                logging::LogLevel_WARNING);
            mask = default_channel_mask(ch);
        } else {
            return refuse(problem + " channel mask and channel count mismatch. " + std::to_string(mask) + " vs " +
                              std::to_string(ch),
                          ERROR_sound_channel_mask_mismatch);
        }
    }
    // The converters know 8, 16, 24 and 32 bits; a stream in any other depth cannot be served.
    const int32_t bits = format.bits_per_sample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refuse(problem + ". unsupported bits per sample " + std::to_string(bits), could_not_open(direction));
    info.setModeInfo(direction, static_cast<int32_t>(open_id), format.sample_rate, mask, bits);
    return 0;
}

// Stops the stream, clears the open state and then closes the device. Does nothing for a device
// that is not open, nor for a custom one, whose id lives until unregisterCustomDevice. The backend
// may finish closing later, which is why code that opens again at once calls waitForClosedDevices
// first. Needs m_mutex held exclusively.
void Sound_Device_Manager::closeDeviceInstance(const Device_Ident& key, Play_Or_Cap direction,
                                               SoundDeviceManagerInfo& info)
{
    if (!info.isOpen(direction) || info.isCustom()) return;
    // Read before clearModeInfo, since closing and releasing still need the id afterwards.
    const int32_t open_id = info.getOpenId(direction);
    SoundBackendInterface* backend = backendOf(key.first);
    const int32_t type = device_type_of(direction);
    if (backend) backend->stopDevice(type, key.second, open_id);
    info.clearModeInfo(direction);
    if (backend) backend->closeDevice(type, key.second, open_id);
    releaseOpenId(static_cast<uint32_t>(open_id));
}

// Starts an opened device, and must be called without m_mutex because it takes the lock itself.
// With restore_echo it first pairs capture and playback again: a reopened capture device has a new
// open id, and the backend pairs by that id. Returns 0 if the mode or its backend is gone by now.
int32_t Sound_Device_Manager::startDeviceInstance(const Device_Ident& key, Play_Or_Cap direction, int32_t open_id,
                                                  bool restore_echo)
{
    if (restore_echo) {
        // Pairing writes the capture device's echo state, which the data paths read under the shared lock.
        std::unique_lock lock(m_mutex);
        if (!m_sound_device_modes.count(key.first)) return 0;
        // A capture device is looked up with a single connection, so there is one pairing to
        // renew. A playback device may serve many connections, so the other branch renews the
        // pairing of each one that also captures in the same mode with echo cancelling on.
        if (direction == MODE_CAPTURE) {
            I_Connection_Audio* connection = m_capture_manager->connection_of_device(key.first, key.second);
            SoundDeviceManagerInfo* capture_info = findDevice(key.first, key.second);
            if (connection && capture_info && m_capture_manager->uses_echo_canceling(connection)) {
                const Connection_Device playback = m_playback_manager->get_connection_device(connection);
                if (playback.error == 0 && playback.ident.first == key.first)
                    associateEcho(key, key.second, playback.ident.second, *capture_info);
            }
        } else {
            const auto playing = m_playback_manager->connections_of_device(key.first, key.second);
            const auto capturing = m_capture_manager->connections_capturing();
            for (I_Connection_Audio* connection : playing) {
                if (!capturing.count(connection) || !m_capture_manager->uses_echo_canceling(connection)) continue;
                const Connection_Device capture = m_capture_manager->get_connection_device(connection);
                if (capture.error != 0 || capture.ident.first != key.first) continue;
                if (SoundDeviceManagerInfo* capture_info = findDevice(key.first, capture.ident.second))
                    associateEcho(capture.ident, capture.ident.second, key.second, *capture_info);
            }
        }
    }
    // Shared, not exclusive, so that data callbacks on other threads can look up their device
    // while the backend is starting.
    std::shared_lock lock(m_mutex);
    SoundBackendInterface* backend = backendOf(key.first);
    if (!backend) return 0;
    return backend->startDevice(device_type_of(direction), key.second, open_id);
}

// Asks the backend to deliver the playback device's signal along with the capture stream, and sets
// up the echo state for its format. Whenever the backend or the format fails, the old echo state
// is dropped, so no state stays behind for a pairing that does not exist. Needs the capture device
// open and m_mutex held exclusively.
uint32_t Sound_Device_Manager::associateEcho(const Device_Ident& key, const std::string& capture_id,
                                             const std::string& playback_id, SoundDeviceManagerInfo& capture_info)
{
    // Custom devices have no backend that could pair them, so this counts as success and not as an
    // error.
    if (key.first == kCustomMode) return 0;
    if (!capture_info.isOpen(MODE_CAPTURE)) return ERROR_sound_no_capture_device_available;
    SoundBackendInterface* backend = backendOf(key.first);
    if (!backend) return ERROR_undefined;
    const auto paired = backend->associateAECDevice(capture_id, playback_id, capture_info.getOpenId(MODE_CAPTURE));
    if (!paired.ok()) {
        capture_info.setEchoState(nullptr);
        return ERROR_undefined;
    }
    // Without a playback device the call has just undone a pairing. There is no echo format to
    // read from the result, so the state is simply removed.
    if (playback_id.empty()) {
        capture_info.setEchoState(nullptr);
        return 0;
    }
    const BackendStreamFormat& f = paired.value;
    auto echo = SoundDeviceManagerInfo::initEchoState(f.channels, f.sample_rate, f.bits_per_sample, f.channel_mask);
    if (!echo) {
        log("Echo stream of " + capture_id + " has an unsupported format", logging::LogLevel_ERROR);
        capture_info.setEchoState(nullptr);
        return ERROR_undefined;
    }
    capture_info.setEchoState(std::move(echo));
    return 0;
}

// ---- Connections ---------------------------------------------------------------------------------------------

uint32_t Sound_Device_Manager::openForConnection(
    Play_Or_Cap direction, I_Connection_Audio* connection, const std::string& mode_id, const std::string& device_id,
    const std::function<uint32_t(const std::string&, int32_t, int32_t)>& attach)
{
    std::unique_lock lock(m_mutex);
    const std::string mode = resolveMode(direction, mode_id);
    if (!m_sound_device_modes.count(mode)) return ERROR_sound_unknown_device;
    std::string id = device_id;
    if (id.empty()) {
        const SoundDeviceManagerInfo* fallback = findDefaultDevice(mode, direction);
        if (fallback) id = fallback->id();
    }
    if (id.empty()) return ERROR_sound_unknown_device;
    const Device_Ident key{mode, id};
    SoundDeviceManagerInfo* info = findDevice(mode, id);
    // Some backends take device ids that they do not enumerate. Such an id gets an entry marked as
    // a default entry, which keeps it out of getDeviceList.
    if (!info) {
        SoundBackendInterface* backend = backendOf(mode);
        if (!backend || !backend->acceptsUnlistedDevices()) return ERROR_sound_unknown_device;
        addDeviceToMode(key, {id, "Custom " + id}, direction, false, true);
        info = findDevice(mode, id);
        if (!info) return ERROR_sound_unknown_device;
    }
    // Remembers whether this call opened the device. Only then may it close the device after a
    // failed attach, or start it at the end; otherwise other connections are already using it.
    bool opened = false;
    if (!info->isOpen(direction)) {
        if (!info->isSupported(direction)) return could_not_open(direction);
        const uint32_t code = openDeviceInstance(key, direction, *info);
        if (code != 0) return code;
        opened = true;
    }
    // The pipelines are given at most two channels: a 6-channel device attaches as 2, a mono one
    // as 1. The callback runs with m_mutex held, so it must not take that lock.
    const uint32_t attached = attach(id, info->getSampleRate(direction), std::min(info->getChannels(direction), 2));
    if (attached != 0) {
        if (opened) closeDeviceInstance(key, direction, *info);
        return attached;
    }
    if (connection) {
        // Pairing needs both ends in the same mode, because one backend has to drive both devices.
        // Whichever direction opens second makes the pair. The outcome does not affect the return
        // value, so a connection keeps its sound even if pairing fails.
        if (direction == MODE_PLAYBACK) {
            if (m_capture_manager->uses_echo_canceling(connection) &&
                m_capture_manager->capture_device_is_open(connection)) {
                const Connection_Device capture = m_capture_manager->get_connection_device(connection);
                SoundDeviceManagerInfo* capture_info =
                    capture.error == 0 && capture.ident.first == mode ? findDevice(mode, capture.ident.second) : nullptr;
                if (capture_info) associateEcho(capture.ident, capture.ident.second, id, *capture_info);
            }
        } else if (m_capture_manager->uses_echo_canceling(connection)) {
            const Connection_Device playback = m_playback_manager->get_connection_device(connection);
            if (playback.error == 0 && playback.ident.first == mode) associateEcho(key, id, playback.ident.second, *info);
        }
    }
    // Copied while the lock is held: after the unlock the entry behind info may be removed by
    // another thread. The unlock itself is needed because startDeviceInstance locks m_mutex.
    const int32_t open_id = opened ? info->getOpenId(direction) : 0;
    lock.unlock();
    if (opened) startDeviceInstance(key, direction, open_id, false);
    return 0;
}

uint32_t Sound_Device_Manager::openPlaybackForConnection(I_Playback*& playback, I_Decode_Manager*& decode_manager,
                                                         I_Connection_Audio& connection, const std::string& mode_id,
                                                         const std::string& device_id)
{
    // Remembered from the caller's argument, because the callback receives the resolved id and
    // could no longer tell a default choice from a named one. defaultDeviceChanged relies on this
    // difference to decide whether the old device can be closed.
    const bool follows_default = device_id.empty();
    return openForConnection(MODE_PLAYBACK, &connection, mode_id, device_id,
                             [&](const std::string& id, int32_t, int32_t) {
                                 // Resolving the mode again gives the same answer as in
                                 // openForConnection, since m_mutex has been held throughout.
                                 return m_playback_manager->add_connection(playback, decode_manager, &connection,
                                                                           resolveMode(MODE_PLAYBACK, mode_id), id,
                                                                           follows_default);
                             });
}

uint32_t Sound_Device_Manager::openCaptureForConnection(I_PreProcessor*& preprocessor, I_Encoder*& encoder,
                                                        I_Connection_Audio& connection, int32_t codec,
                                                        uint32_t quality, const std::string& mode_id,
                                                        const std::string& device_id)
{
    const bool follows_default = device_id.empty();
    return openForConnection(MODE_CAPTURE, &connection, mode_id, device_id,
                             [&](const std::string& id, int32_t rate, int32_t channels) {
                                 return m_capture_manager->add_connection(
                                     preprocessor, encoder, &connection, codec, static_cast<int32_t>(quality),
                                     resolveMode(MODE_CAPTURE, mode_id), id, rate, channels, follows_default);
                             });
}

// Detaches the connection from its pipeline and closes the device once nobody else uses it. A
// connection that had no device yields an empty key and the call succeeds. Example: with two
// connections playing on one device, the first close just detaches and the second one stops the
// device.
uint32_t Sound_Device_Manager::closeForConnection(Play_Or_Cap direction, I_Connection_Audio* connection)
{
    const Device_Ident key = pipelineOf(direction).remove_connection(connection);
    if (key.first.empty() || key.second.empty()) return 0;
    std::unique_lock lock(m_mutex);
    // Asked under the exclusive lock, so openForConnection cannot attach a new user between this
    // answer and the close below.
    if (pipelineOf(direction).is_device_used(key)) return 0;
    SDM_ASSERT(m_sound_device_modes.count(key.first), "sdmm != m_sound_device_modes.end()");
    SoundDeviceManagerInfo* info = findDevice(key.first, key.second);
    if (!info) return 0;
    // If the connection still captures in the same mode, the echo association of its capture
    // device is updated while the playback device is still open, so before the close below.
    if (direction == MODE_PLAYBACK && m_capture_manager->capture_device_is_open(connection)) {
        const Connection_Device capture = m_capture_manager->get_connection_device(connection);
        SoundDeviceManagerInfo* capture_info = capture.error == 0 && capture.ident.first == key.first
                                                   ? findDevice(key.first, capture.ident.second)
                                                   : nullptr;
        if (capture_info) associateEcho(capture.ident, capture.ident.second, "", *capture_info);
    }
    closeDeviceInstance(key, direction, *info);
    return 0;
}

uint32_t Sound_Device_Manager::closePlaybackForConnection(I_Connection_Audio& connection)
{
    return closeForConnection(MODE_PLAYBACK, &connection);
}

uint32_t Sound_Device_Manager::closeCaptureForConnection(I_Connection_Audio& connection)
{
    return closeForConnection(MODE_CAPTURE, &connection);
}

uint32_t Sound_Device_Manager::setEchoPlaybackDevice(const std::string& mode_id, const std::string& capture_device_id,
                                                     const std::string& playback_device_id)
{
    SDM_ASSERT(!(mode_id.empty() || capture_device_id.empty()), "!(mode_id.empty() || capture_device_id.empty())");
    std::unique_lock lock(m_mutex);
    if (!m_sound_device_modes.count(mode_id)) return ERROR_sound_unknown_device;
    SoundDeviceManagerInfo* info = findDevice(mode_id, capture_device_id);
    if (!info) return ERROR_sound_invalid_capture_device;
    return associateEcho({mode_id, capture_device_id}, capture_device_id, playback_device_id, *info);
}

void Sound_Device_Manager::waitForAllClosedDevices()
{
    // Works on a copy of the list, so no manager lock is taken for the wait itself.
    for (SoundBackendInterface* backend : backends()) backend->waitForClosedDevices();
}

// ---- Custom devices ------------------------------------------------------------------------------------------

uint32_t Sound_Device_Manager::registerCustomDevice(const std::string& device_id, const std::string& name,
                                                    int32_t capture_rate, uint32_t capture_mask,
                                                    int32_t playback_rate, uint32_t playback_mask)
{
    if (device_id.empty() || name.empty()) return ERROR_parameter_invalid;
    if (!is_custom_rate(capture_rate) || !is_custom_rate(playback_rate)) return ERROR_sound_unsupported_frequency;
    std::unique_lock lock(m_mutex);
    const uint32_t open_id = allocateOpenId();
    auto info = std::make_unique<SoundDeviceManagerInfo>(device_id, name, static_cast<int32_t>(open_id), capture_rate,
                                                         capture_mask, playback_rate, playback_mask);
    auto mode = m_sound_device_modes.find(kCustomMode);
    if (mode != m_sound_device_modes.end()) {
        if (mode->second.count(device_id)) {
            releaseOpenId(open_id);
            return ERROR_sound_device_already_registerred;
        }
        mode->second.emplace(device_id, std::move(info));
        return 0;
    }
    m_sound_device_modes[kCustomMode].emplace(device_id, std::move(info));
    // The first custom device brings the mode into being. Rank -1 beats any backend ranked 0 or
    // higher in resolveMode, so an empty mode id then leads to the custom mode.
    m_mode_ranks[MODE_PLAYBACK][kCustomMode] = -1;
    m_mode_ranks[MODE_CAPTURE][kCustomMode] = -1;
    return 0;
}

// Refuses while a connection still uses the device in a direction it supports; the caller has to
// close those connections first.
uint32_t Sound_Device_Manager::unregisterCustomDevice(const std::string& device_id)
{
    std::unique_lock lock(m_mutex);
    auto mode = m_sound_device_modes.find(kCustomMode);
    if (mode == m_sound_device_modes.end()) return ERROR_sound_unknown_device;
    auto device = mode->second.find(device_id);
    if (device == mode->second.end()) return ERROR_sound_unknown_device;
    const Device_Ident key{kCustomMode, device_id};
    if ((device->second->isSupported(MODE_CAPTURE) && m_capture_manager->is_device_used(key)) ||
        (device->second->isSupported(MODE_PLAYBACK) && m_playback_manager->is_device_used(key)))
        return ERROR_sound_device_in_use;
    // Must come before the erase, which destroys the entry that holds the id.
    releaseOpenId(static_cast<uint32_t>(device->second->getCustomOpenId()));
    mode->second.erase(device);
    // The mode goes away with its last device. If its rank stayed behind, resolveMode would keep
    // picking a mode that has no devices.
    if (mode->second.empty()) {
        m_sound_device_modes.erase(mode);
        m_mode_ranks[MODE_PLAYBACK].erase(kCustomMode);
        m_mode_ranks[MODE_CAPTURE].erase(kCustomMode);
    }
    return 0;
}

// Feeds application samples through the same delivery path as backend audio, without an echo
// buffer. The DSP locks are held for the whole call, while m_mutex covers just the lookup, so
// encoding does not block changes to the registry. Any failure comes back as an error code.
uint32_t Sound_Device_Manager::processCustomCaptureData(const std::string& device_id, const int16_t* samples,
                                                        int32_t frames)
{
    Sound_Device_Lock_Guard dsp(*this);
    Capture_States states;
    {
        std::shared_lock lock(m_mutex);
        const SoundDeviceManagerInfo* info = findDevice(kCustomMode, device_id);
        if (!info) return ERROR_sound_unknown_device;
        if (!info->isSupported(MODE_CAPTURE)) return ERROR_sound_invalid_capture_device;
        states = info->getCaptureStates();
    }
    if (!states.instance) return ERROR_sound_invalid_capture_device;
    BackendAudioBuffer buffer{};
    buffer.stream_id = states.instance->m_open_id;
    // The buffer type is shared with playback, which writes to it, so its pointer is not const.
    // The buffer is passed on as capture input.
    buffer.samples = const_cast<int16_t*>(samples);
    buffer.frames = frames;
    return SoundDeviceManagerInfo::deliverCaptureData(*m_capture_manager, kCustomMode, device_id, buffer, nullptr,
                                                      states);
}

// Fills the application's buffer with mixed playback sound. The buffer must have room for frames
// times the device's channel count in 16-bit samples.
uint32_t Sound_Device_Manager::acquireCustomPlaybackData(const std::string& device_id, int16_t* samples,
                                                         int32_t frames)
{
    Sound_Device_Lock_Guard dsp(*this);
    Playback_States states;
    {
        std::shared_lock lock(m_mutex);
        const SoundDeviceManagerInfo* info = findDevice(kCustomMode, device_id);
        if (!info) return ERROR_sound_unknown_device;
        if (!info->isSupported(MODE_PLAYBACK)) return ERROR_sound_invalid_playback_device;
        states = info->getPlaybackStates();
    }
    if (!states.instance) return ERROR_sound_invalid_playback_device;
    BackendAudioBuffer buffer{};
    buffer.stream_id = states.instance->m_open_id;
    buffer.samples = samples;
    buffer.frames = frames;
    const uint32_t code =
        SoundDeviceManagerInfo::acquirePlaybackData(*m_playback_manager, kCustomMode, device_id, buffer, states);
    // With nothing to play, the buffer is still filled with silence, so the caller never plays
    // leftovers, and the code tells it why. Size in bytes: 480 frames in stereo take 480 * 2 * 2 =
    // 1920.
    if (code == ERROR_sound_no_data && samples && frames > 0)
        std::memset(samples, 0, static_cast<size_t>(frames) * states.instance->m_channels * 2);
    return code;
}

// ---- Lists and announcements ---------------------------------------------------------------------------------

std::vector<BackendDevice> Sound_Device_Manager::getDeviceList(int32_t play_or_cap, const std::string& mode_id)
{
    ASSERT_DIRECTION(play_or_cap);
    const auto direction = static_cast<Play_Or_Cap>(play_or_cap);
    std::shared_lock lock(m_mutex);
    std::vector<BackendDevice> result;
    const auto mode = m_sound_device_modes.find(resolveMode(play_or_cap, mode_id));
    if (mode == m_sound_device_modes.end()) return result;
    // Default entries and unlisted devices opened by id are left out here, though they can still
    // be opened and can still be returned by getModeDefaultDevice.
    for (const auto& [id, info] : mode->second)
        if (info->isSupported(direction) && !info->isDefaultEntry()) result.push_back({id, info->getDeviceName()});
    return result;
}

std::vector<std::string> Sound_Device_Manager::getModeList(int32_t play_or_cap)
{
    ASSERT_DIRECTION(play_or_cap);
    std::vector<std::pair<std::string, int32_t>> modes;
    {
        std::shared_lock lock(m_mutex);
        // Copied under the lock so that sorting and moving the names happens outside it.
        modes.assign(m_mode_ranks[play_or_cap].begin(), m_mode_ranks[play_or_cap].end());
    }
    // Highest rank first: ranks 5, -1 and 10 come out as 10, 5, -1. The stable sort keeps equal
    // ranks in map order.
    std::stable_sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> result;
    for (auto& entry : modes) result.push_back(std::move(entry.first));
    return result;
}

BackendDevice Sound_Device_Manager::getModeDefaultDevice(int32_t play_or_cap, const std::string& mode_id)
{
    ASSERT_DIRECTION(play_or_cap);
    std::shared_lock lock(m_mutex);
    const SoundDeviceManagerInfo* info =
        findDefaultDevice(resolveMode(play_or_cap, mode_id), static_cast<Play_Or_Cap>(play_or_cap));
    return info ? BackendDevice{info->id(), info->getDeviceName()} : BackendDevice{};
}

std::string Sound_Device_Manager::getDefaultMode(int32_t play_or_cap)
{
    if (!valid_direction(play_or_cap)) return {};
    std::shared_lock lock(m_mutex);
    return resolveMode(play_or_cap, {});
}

// Builds the message for one direction and mode. The two getters lock m_mutex separately, so it
// must not be held here, and a change between the calls can show up in just one of the two parts.
// A mode without a default yields a default device with empty id and name.
std::string Sound_Device_Manager::deviceListJson(int32_t play_or_cap, const std::string& mode_id)
{
    nlohmann::json devices = nlohmann::json::array();
    for (const BackendDevice& device : getDeviceList(play_or_cap, mode_id)) devices.push_back(device_json(device));
    nlohmann::json payload;
    payload["defaultDevice"] = {{"device", device_json(getModeDefaultDevice(play_or_cap, mode_id))}, {"error", 0}};
    payload["deviceListInfo"] = {{"devices", std::move(devices)}, {"error", 0}};
    payload["io"] = play_or_cap;
    payload["mode"] = mode_id;
    // The library turns a braced list into an object when each element is a pair that starts with
    // a string, so these nested braces become an object and not an array.
    return dump({{"payload", std::move(payload)}, {"type", "soundDeviceListChanged"}});
}

std::string Sound_Device_Manager::modesJson()
{
    nlohmann::json payload = nlohmann::json::array();
    for (int32_t direction : {MODE_PLAYBACK, MODE_CAPTURE})
        payload.push_back(
            {{"defaultMode", getDefaultMode(direction)}, {"io", direction}, {"modes", getModeList(direction)}});
    return dump({{"payload", std::move(payload)}, {"type", "audioDeviceModes"}});
}

// Tells both listeners about one list, the plain callback first. Either callback may be unset, and
// the JSON is built only if somebody wants it. Call without m_mutex, which building the JSON
// takes. The text lives in a local, so the callback has to copy it if it wants to keep it.
void Sound_Device_Manager::SoundDeviceList(int32_t play_or_cap, const std::string& mode_id)
{
    if (m_device_list_changed_callback) m_device_list_changed_callback(mode_id.c_str(), play_or_cap);
    if (m_device_list_json_callback) {
        const std::string text = deviceListJson(play_or_cap, mode_id);
        log("SoundDeviceList: " + text, logging::LogLevel_DEVEL);
        m_device_list_json_callback(text.c_str());
    }
}

void Sound_Device_Manager::announceModes()
{
    if (!m_device_list_json_callback) return;
    const std::string text = modesJson();
    log("SoundDeviceList (Modes): " + text, logging::LogLevel_DEBUG);
    m_device_list_json_callback(text.c_str());
}

void Sound_Device_Manager::announceAllDeviceLists()
{
    for (int32_t direction : {MODE_PLAYBACK, MODE_CAPTURE})
        for (const std::string& mode : getModeList(direction)) SoundDeviceList(direction, mode);
}

// ---- Diagnostics ---------------------------------------------------------------------------------------------

bool Sound_Device_Manager::deviceSnapshot(const std::string& mode_id, const std::string& device_id,
                                          Device_Snapshot& out)
{
    std::shared_lock lock(m_mutex);
    const SoundDeviceManagerInfo* info = findDevice(mode_id, device_id);
    // An unknown device leaves out as the caller passed it; the reset comes after this check.
    if (!info) return false;
    out = {};
    out.name = info->getDeviceName();
    for (Play_Or_Cap d : {MODE_PLAYBACK, MODE_CAPTURE}) {
        out.supported[d] = info->isSupported(d);
        out.is_default[d] = info->isDefault(d);
        out.open[d] = info->isOpen(d);
        out.open_id[d] = info->isOpen(d) ? info->getOpenId(d) : 0;
    }
    out.is_default_entry = info->isDefaultEntry();
    out.has_echo = info->hasEchoState();
    return true;
}

std::set<uint32_t> Sound_Device_Manager::openIds()
{
    std::shared_lock lock(m_mutex);
    return m_open_ids;
}

// ---- Backend notifications -----------------------------------------------------------------------------------

void Sound_Device_Manager::onDeviceNotify(const std::string& mode_id, int32_t kind, const std::string& device_id,
                                          int32_t value)
{
    const Device_Ident key{mode_id, device_id};
    List_Flags flags;
    Notices notices;
    // Each of these may remake capture paths: the capture lock comes before the sound device locks.
    std::unique_lock capture(m_capture_manager->capture_lock(), std::defer_lock);
    if (kind == NOTIFY_DEVICESTATECHANGED) {
        if (value == DEVICESTATE_AVAILABLE) {
            log(mode_id + " - Device added: " + device_id, logging::LogLevel_INFO);
            capture.lock();
            Sound_Device_Lock_Guard dsp(*this);
            flags = deviceAdded(key, notices);
        } else if (value == DEVICESTATE_UNPLUGGED || value == DEVICESTATE_UNAVAILABLE) {
            log(mode_id + " - Device removed" + device_id, logging::LogLevel_INFO);
            capture.lock();
            Sound_Device_Lock_Guard dsp(*this);
            flags = deviceRemoved(key, notices);
        } else if (value == DEVICESTATE_NEED_REOPEN) {
            log(mode_id + " - Device needs reopening" + device_id, logging::LogLevel_INFO);
            capture.lock();
            Sound_Device_Lock_Guard dsp(*this);
            reopenDevice(key, true, notices);
        } else {
            return;
        }
    } else if (kind == NOTIFY_DEFAULTDEVICECHANGED) {
        if (value != DEVICETYPE_PLAYBACK && value != DEVICETYPE_CAPTURE) {
            log(mode_id + " - Default device change for unknown device type " + std::to_string(value) + " ignored: " +
                    device_id,
                logging::LogLevel_WARNING);
            return;
        }
        log(mode_id + " - " + (value == DEVICETYPE_PLAYBACK ? "DEVICETYPE_PLAYBACK" : "DEVICETYPE_CAPTURE") +
                " - Default device changed: " + device_id,
            logging::LogLevel_INFO);
        const auto direction = static_cast<Play_Or_Cap>(value - 1);
        {
            capture.lock();
            Sound_Device_Lock_Guard dsp(*this);
            defaultDeviceChanged(key, direction, notices);
        }
        // Set whatever the outcome, so listeners get the list again even if the default device
        // stayed the same or the new one was unknown.
        flags.changed[direction] = true;
    } else {
        return;
    }
    // Released by hand before the connections are called. The DSP guards have already ended with
    // their own blocks, so the calls below run without any lock from this function.
    if (capture.owns_lock()) capture.unlock();
    notices.deliver();
    if (flags.changed[MODE_PLAYBACK]) SoundDeviceList(MODE_PLAYBACK, mode_id);
    if (flags.changed[MODE_CAPTURE]) SoundDeviceList(MODE_CAPTURE, mode_id);
}

Sound_Device_Manager::List_Flags Sound_Device_Manager::deviceAdded(const Device_Ident& key, Notices& notices)
{
    List_Flags flags;
    {
        std::unique_lock lock(m_mutex);
        SoundBackendInterface* backend = backendOf(key.first);
        if (!backend) return flags;
        // The notice carries just an id, so the backend is asked again for the name and for the
        // directions the device supports.
        for (Play_Or_Cap direction : {MODE_PLAYBACK, MODE_CAPTURE}) {
            const auto listed = backend->enumDevices(device_type_of(direction));
            if (!listed.ok()) continue;
            for (const BackendDevice& device : listed.value)
                if (device.id == key.second)
                    flags.changed[direction] = addDeviceToMode(key, device, direction, false, false);
        }
    }
    // Connections stay attached to a device that was unplugged. If some still wait for this id,
    // the device is opened and started again and they are told to resume. The lock above had to
    // end first, because reopenDevice takes it.
    reopenDevice(key, false, notices);
    return flags;
}

// Closes the device in both directions, suspends its connections and then removes the entry. The
// connections stay attached to their pipelines, which is what lets deviceAdded bring them back.
// Custom devices are left alone. The flags name the directions that the device supported, so lists
// that never contained it are not announced.
Sound_Device_Manager::List_Flags Sound_Device_Manager::deviceRemoved(const Device_Ident& key, Notices& notices)
{
    List_Flags flags;
    for (Play_Or_Cap direction : {MODE_PLAYBACK, MODE_CAPTURE}) {
        bool closed = false;
        {
            std::unique_lock lock(m_mutex);
            SoundDeviceManagerInfo* info = findDevice(key.first, key.second);
            if (info && info->isOpen(direction) && !info->isCustom()) {
                closeDeviceInstance(key, direction, *info);
                closed = true;
            }
        }
        if (closed) {
            waitForAllClosedDevices();
            reportDeviceLost(key, direction, notices);
        }
    }
    std::unique_lock lock(m_mutex);
    // Looked up again because the lock was dropped in between, and another thread may have changed
    // the registry meanwhile.
    auto mode = m_sound_device_modes.find(key.first);
    if (mode == m_sound_device_modes.end()) return flags;
    auto device = mode->second.find(key.second);
    if (device == mode->second.end() || device->second->isCustom()) return flags;
    flags.changed[MODE_PLAYBACK] = device->second->isSupported(MODE_PLAYBACK);
    flags.changed[MODE_CAPTURE] = device->second->isSupported(MODE_CAPTURE);
    mode->second.erase(device);
    return flags;
}

// Closes and opens a device again so that a changed format takes effect. An open device is cycled
// whatever the reopen flag says. A closed one is opened just when the flag is false and
// connections still wait for it, which is the case after plugging it back in. Each direction is
// handled on its own.
void Sound_Device_Manager::reopenDevice(const Device_Ident& key, bool reopen, Notices& notices)
{
    for (Play_Or_Cap direction : {MODE_PLAYBACK, MODE_CAPTURE}) {
        std::unique_lock lock(m_mutex);
        SoundDeviceManagerInfo* info = findDevice(key.first, key.second);
        if (!info || info->isCustom()) continue;
        const bool was_open = info->isOpen(direction);
        const bool wanted = !reopen && !was_open && pipelineOf(direction).is_device_used(key);
        if (!was_open && !wanted) continue;
        if (was_open) {
            closeDeviceInstance(key, direction, *info);
            // The old stream has to be completely gone before the same device is opened again.
            for (SoundBackendInterface* backend : backends()) backend->waitForClosedDevices();
        }
        if (openDeviceInstance(key, direction, *info) != 0) {
            lock.unlock();
            // If the device was closed before, its users are already suspended and need no second
            // notice.
            if (was_open) reportDeviceLost(key, direction, notices);
            continue;
        }
        // The device may come back with another sample rate or channel count, so the capture side
        // has to learn the new format before data arrives.
        if (direction == MODE_CAPTURE)
            m_capture_manager->update_device_format(key.first, key.second, info->getSampleRate(direction),
                                                    std::min(info->getChannels(direction), 2));
        const int32_t open_id = info->getOpenId(direction);
        lock.unlock();
        // Echo is restored because the new stream has a new open id, and the earlier pairing was
        // made for the old one.
        startDeviceInstance(key, direction, open_id, true);
        if (!was_open) reportDeviceBack(key, direction, notices);
    }
}

// Moves the default flag to the new device and takes the connections that follow the default along
// with it. Connections that chose the old device by name keep it. The order matters: the old
// device is released first, then the new one is opened, then the pipelines are switched, and the
// device is started last, outside the lock.
void Sound_Device_Manager::defaultDeviceChanged(const Device_Ident& key, Play_Or_Cap direction, Notices& notices)
{
    std::unique_lock lock(m_mutex);
    if (!m_sound_device_modes.count(key.first)) {
        log("Default device change: Mode not found.", logging::LogLevel_ERROR);
        return;
    }
    SoundDeviceManagerInfo* old_default = findDefaultDevice(key.first, direction);
    const std::string old_id = old_default ? old_default->id() : std::string();
    // A change to the device that is already the default is taken as a sign that its settings
    // changed, so it is just reopened. The lock is released first since reopenDevice takes it.
    if (old_default && old_id == key.second) {
        lock.unlock();
        reopenDevice(key, true, notices);
        return;
    }
    if (old_default) old_default->setDefault(direction, false);
    SoundDeviceManagerInfo* fresh = findDevice(key.first, key.second);
    if (!fresh) {
        log("Default device switched to an unknown device.", logging::LogLevel_ERROR);
        // The flag was cleared a few lines above; putting it back keeps the mode from being left
        // without a default.
        if (old_default) old_default->setDefault(direction, true);
        return;
    }
    fresh->setDefault(direction, true);

    Device_Users users;
    if (old_default) {
        const Device_Ident old_key{key.first, old_id};
        users = pipelineOf(direction).get_device_users(old_key);
        // Closed just when its users all follow the default. One connection that picked it by name
        // is enough to keep it running.
        if (users.follows_default && !users.named) {
            closeDeviceInstance(old_key, direction, *old_default);
            for (SoundBackendInterface* backend : backends()) backend->waitForClosedDevices();
        }
    }
    bool opened = false;
    // Opened only if the old default was in use; otherwise the switch changes flags, and the
    // device is opened when a connection asks for it. A device that is already open for other
    // users is simply joined.
    if (!fresh->isOpen(direction) && old_default && (users.follows_default || users.named)) {
        // A device that just became the default is often still held by whoever switched it: retry briefly.
        for (int attempt = 1; attempt <= kBusyAttempts; ++attempt) {
            const uint32_t code = openDeviceInstance(key, direction, *fresh);
            if (code == 0) {
                opened = true;
                break;
            }
            if (code != ERROR_sound_device_busy) break;
            if (attempt == kBusyAttempts) {
                log("Could not open busy device", logging::LogLevel_ERROR);
                break;
            }
            std::this_thread::sleep_for(kBusyRetryPause);
        }
    }
    I_Connection_Audio* failed = nullptr;
    if (direction == MODE_CAPTURE) {
        // If the new device could not be opened there is no rate to read, so 48000 stands in for
        // it. The channel count is kept within 1 and 2: 0 becomes 1 and 6 becomes 2.
        const int32_t rate = fresh->isOpen(MODE_CAPTURE) ? fresh->getSampleRate(MODE_CAPTURE) : 48000;
        const int32_t channels = std::clamp(fresh->getChannels(MODE_CAPTURE), 1, 2);
        m_capture_manager->switch_default_device(key.first, key.second, old_id, failed, rate, channels);
    } else {
        m_playback_manager->switch_default_device(key.first, key.second);
    }
    const bool open_now = fresh->isOpen(direction);
    const int32_t open_id = open_now ? fresh->getOpenId(direction) : 0;
    lock.unlock();
    // The capture pipeline may name one connection that it could not move. It is told that its
    // capture device has closed.
    if (failed) notices.capture_lost.push_back(failed);
    if (open_now)
        reportDeviceBack(key, direction, notices);
    else
        reportDeviceLost(key, direction, notices);
    // Just a device opened by this call needs a start. One that was open before is already running
    // for its other users.
    if (opened) startDeviceInstance(key, direction, open_id, true);
}

// Suspends the device in its pipeline and collects the connections to tell. Nothing is called back
// here, because callers still hold the capture and DSP locks; Notices::deliver does it later. The
// last argument of suspend_device is false for a loss and true for a return. Capture yields at
// most one connection, playback a list.
void Sound_Device_Manager::reportDeviceLost(const Device_Ident& key, Play_Or_Cap direction, Notices& notices)
{
    if (direction == MODE_CAPTURE) {
        if (I_Connection_Audio* connection = m_capture_manager->suspend_device(key.first, key.second, false))
            notices.capture_lost.push_back(connection);
    } else {
        for (I_Connection_Audio* connection : m_playback_manager->suspend_device(key.first, key.second, false))
            notices.playback_lost.push_back(connection);
    }
}

void Sound_Device_Manager::reportDeviceBack(const Device_Ident& key, Play_Or_Cap direction, Notices& notices)
{
    if (direction == MODE_CAPTURE) {
        if (I_Connection_Audio* connection = m_capture_manager->suspend_device(key.first, key.second, true))
            notices.capture_back.push_back(connection);
    } else {
        for (I_Connection_Audio* connection : m_playback_manager->suspend_device(key.first, key.second, true))
            notices.playback_back.push_back(connection);
    }
}

// ---- Data and log callbacks ----------------------------------------------------------------------------------

int32_t Sound_Device_Manager::onPlaybackData(const std::string& mode_id, const std::string& device_id,
                                             BackendAudioBuffer* buffer)
{
    if (!buffer) return 0;
    Playback_States states;
    {
        std::shared_lock lock(m_mutex);
        const SoundDeviceManagerInfo* info = findDevice(mode_id, device_id);
        if (!info || !info->isOpen(MODE_PLAYBACK)) return 0;
        states = info->getPlaybackStates();
    }
    const uint32_t code =
        SoundDeviceManagerInfo::acquirePlaybackData(*m_playback_manager, mode_id, device_id, *buffer, states);
    return code == 0 ? buffer->frames : 0;
}

void Sound_Device_Manager::onCaptureData(const std::string& mode_id, const std::string& device_id,
                                         const BackendAudioBuffer* capture, const BackendAudioBuffer* echo)
{
    if (!capture) return;
    Capture_States states;
    {
        std::shared_lock lock(m_mutex);
        const SoundDeviceManagerInfo* info = findDevice(mode_id, device_id);
        // Data can still arrive while a device is being closed. Once clearModeInfo has run, it is
        // dropped here.
        if (!info || !info->isOpen(MODE_CAPTURE)) return;
        states = info->getCaptureStates();
    }
    SoundDeviceManagerInfo::deliverCaptureData(*m_capture_manager, mode_id, device_id, *capture, echo, states);
}

void Sound_Device_Manager::onBackendLog(const std::string& mode_id, const char* device_id, const std::string& message,
                                        int32_t level)
{
    std::string text = message;
    if (device_id) text += std::string(" - ") + device_id;
    // A plug-in's line never ends the client: critical and unknown levels are written as errors.
    const int32_t written = level >= logging::LogLevel_ERROR && level <= logging::LogLevel_DEVEL
                                ? level
                                : static_cast<int32_t>(logging::LogLevel_ERROR);
    // Logged under the backend's mode id and not under this manager's own channel, so lines can be
    // told apart by backend.
    logging::logMessage(text, written, mode_id, 0);
}

}  // namespace com::velmora::audio
