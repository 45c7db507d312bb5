/*
 * Puts two kinds of sound backend behind one interface: one built into the program and reached
 * through I_Sound_Backend, and one loaded from a shared library and reached through C function
 * pointers. Calls go down from the host to the backend, whose result codes come back with the
 * values. Device notices, audio data and log lines come up through the callback table, whose
 * context pointer leads back to the interface object and on to its owner. The create functions
 * hand out an object only when its backend was found usable; a plug-in then still needs
 * initialize() before any device call.
 */
#include "velm_audio/velm_audio/private/sound_backend_interface.h"

#include <dlfcn.h>

#include <cstring>
#include <system_error>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_backend.h"
#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/strings/local_encoding.h"

namespace com::velmora::audio {

namespace {

const char* const kChannel = "SoundBckndIntf";

void log_line(const std::string& text, int32_t level)
{
    logging::logMessage(text, level, kChannel, 0);
}

// Copies by the stated length and does not look for a terminator. A length of 255 is cut to 248,
// while 20 is taken as it is.
std::string counted(const char* text, uint8_t length)
{
    return std::string(text, std::min<size_t>(length, 248));
}

}  // namespace

// ---- Base: the callback table --------------------------------------------------------------------------------

SoundBackendInterface::SoundBackendInterface(SoundBackendNotifyInterface* owner)
    : m_owner(owner), m_callbacks{this, &on_device_notify, &on_playback_data, &on_capture_data, &on_log}
{
}

// Hands the code back unchanged so that a backend call can be wrapped in it; zero logs nothing.
int32_t SoundBackendInterface::logBackendError(int32_t code)
{
    if (code != 0) log_line(getName() + " error: " + getErrorString(code), logging::LogLevel_ERROR);
    return code;
}

// The context is the `this` stored in the table by the constructor. It is used unchecked, so the
// object and its owner must outlive the last callback. A null device id reaches the owner as an
// empty string, here and in the other callbacks.
void SoundBackendInterface::on_device_notify(void* context, int32_t kind, const char* device_id, int32_t value)
{
    auto* self = static_cast<SoundBackendInterface*>(context);
    self->m_owner->onDeviceNotify(self->getName(), kind, device_id ? device_id : "", value);
}

// The owner's return value goes back to the backend as it is, and the buffer is passed on without
// a copy.
int32_t SoundBackendInterface::on_playback_data(void* context, const char* device_id, BackendAudioBuffer* buffer)
{
    auto* self = static_cast<SoundBackendInterface*>(context);
    return self->m_owner->onPlaybackData(self->getName(), device_id ? device_id : "", buffer);
}

// Both buffer pointers are forwarded as received, so the owner must handle a null echo itself.
void SoundBackendInterface::on_capture_data(void* context, const char* device_id, const BackendAudioBuffer* capture,
                                            const BackendAudioBuffer* echo)
{
    auto* self = static_cast<SoundBackendInterface*>(context);
    self->m_owner->onCaptureData(self->getName(), device_id ? device_id : "", capture, echo);
}

void SoundBackendInterface::on_log(void* context, const char* device_id, const char* message, int32_t level)
{
    auto* self = static_cast<SoundBackendInterface*>(context);
    self->m_owner->onBackendLog(self->getName(), device_id ? device_id : "", message ? message : "", level);
}

// ---- Built-in binding ----------------------------------------------------------------------------------------

Builtin_Backend_Factory platform_builtin_backend_factory()
{
    // The factory's code is returned untouched, because the static binding's constructor tells an
    // absent backend from a failed one by it.
    return [](const BackendCallbacks* callbacks, std::unique_ptr<I_Sound_Backend>& backend) -> int32_t {
        return pulse::createPulseAudioBackend(callbacks, backend);
    };
}

SoundBackendInterface_Static::SoundBackendInterface_Static(SoundBackendNotifyInterface* owner,
                                                           const Builtin_Backend_Factory& factory)
    : SoundBackendInterface(owner)
{
    // Filled by the factory but moved into m_backend only on success. Anything a failing factory
    // left here is destroyed when the constructor returns.
    std::unique_ptr<I_Sound_Backend> backend;
    // An empty factory counts as a backend the system does not have.
    const int32_t code = factory ? factory(&m_callbacks, backend) : SOUNDBACKEND_NOTSUPPORTED;
    if (code == 0 && backend) {
        m_backend = std::move(backend);
        return;
    }
    // Absence is an ordinary condition and logged at INFO; other failures are errors. In both
    // cases m_backend stays null, and the device methods below use it unchecked, so ready() has to
    // be asked first.
    if (code == SOUNDBACKEND_NOTSUPPORTED)
        log_line(std::string(kBuiltinBackendName) + " not present on system, skipping.", logging::LogLevel_INFO);
    else
        log_line(std::string(kBuiltinBackendName) + " error: " + sound_backend_error_name(code),
                 logging::LogLevel_ERROR);
}

// Passes the result on without logging a failure, as openDevice does too; the remaining device
// calls of this binding log theirs.
Backend_Result<std::vector<BackendDevice>> SoundBackendInterface_Static::enumDevices(int32_t device_type)
{
    return m_backend->enumDevices(device_type);
}

Backend_Result<BackendDevice> SoundBackendInterface_Static::getDefaultDevice(int32_t device_type)
{
    // The code is logged but stays in the result, so the caller still has to check it before using
    // the device.
    auto result = m_backend->getDefaultDevice(device_type);
    logBackendError(result.code);
    return result;
}

Backend_Result<BackendStreamFormat> SoundBackendInterface_Static::openDevice(int32_t device_type,
                                                                             const std::string& device_id,
                                                                             int32_t open_id)
{
    return m_backend->openDevice(device_type, device_id, open_id);
}

int32_t SoundBackendInterface_Static::closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_backend->closeDevice(device_type, device_id, open_id));
}

int32_t SoundBackendInterface_Static::startDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_backend->startDevice(device_type, device_id, open_id));
}

int32_t SoundBackendInterface_Static::stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_backend->stopDevice(device_type, device_id, open_id));
}

Backend_Result<BackendStreamFormat> SoundBackendInterface_Static::associateAECDevice(
    const std::string& capture_device_id, const std::string& echo_device_id, int32_t capture_open_id)
{
    auto result = m_backend->associateAECDevice(capture_device_id, echo_device_id, capture_open_id);
    logBackendError(result.code);
    return result;
}

std::unique_ptr<SoundBackendInterface> createStaticBackend(SoundBackendNotifyInterface* owner,
                                                           const Builtin_Backend_Factory& factory)
{
    auto backend = std::make_unique<SoundBackendInterface_Static>(owner, factory);
    // The rejected object dies here, after its constructor has already logged the reason.
    if (!backend->ready()) return nullptr;
    return backend;
}

// ---- Plug-in library -----------------------------------------------------------------------------------------

BackendLibrary::~BackendLibrary()
{
    // Null when the functions were bound through a resolver alone, without load(); then there is
    // no handle to close.
    if (library) dlclose(library);
}

// Takes the lookup as a function, so binding does not depend on dlopen. The returned object does
// not own a library handle yet; load() adds it afterwards.
std::unique_ptr<BackendLibrary> BackendLibrary::bind(const std::string& path, const Symbol_Resolver& resolve)
{
    auto lib = std::make_unique<BackendLibrary>();
    lib->path = path;
    // Resolved in this order; the first missing name is the one reported.
    const struct {
        const char* name;
        // Address of a function pointer member inside *lib. Writing an object pointer through it
        // relies on both pointer kinds having the same representation, as POSIX dlsym requires.
        void** slot;
    } symbols[] = {
        {"vl3soundbackend_isSupported", reinterpret_cast<void**>(&lib->isSupported)},
        {"vl3soundbackend_getInfo", reinterpret_cast<void**>(&lib->getInfo)},
        {"vl3soundbackend_lockDSP", reinterpret_cast<void**>(&lib->lockDSP)},
        {"vl3soundbackend_unlockDSP", reinterpret_cast<void**>(&lib->unlockDSP)},
        {"vl3soundbackend_initialize", reinterpret_cast<void**>(&lib->initialize)},
        {"vl3soundbackend_finalize", reinterpret_cast<void**>(&lib->finalize)},
        {"vl3soundbackend_enumDevices", reinterpret_cast<void**>(&lib->enumDevices)},
        {"vl3soundbackend_getDefaultDevice", reinterpret_cast<void**>(&lib->getDefaultDevice)},
        {"vl3soundbackend_getErrorString", reinterpret_cast<void**>(&lib->getErrorString)},
        {"vl3soundbackend_openDevice", reinterpret_cast<void**>(&lib->openDevice)},
        {"vl3soundbackend_closeDevice", reinterpret_cast<void**>(&lib->closeDevice)},
        {"vl3soundbackend_startDevice", reinterpret_cast<void**>(&lib->startDevice)},
        {"vl3soundbackend_stopDevice", reinterpret_cast<void**>(&lib->stopDevice)},
        {"vl3soundbackend_associateAECDevice", reinterpret_cast<void**>(&lib->associateAECDevice)},
        {"vl3soundbackend_waitForClosedDevices", reinterpret_cast<void**>(&lib->waitForClosedDevices)},
    };
    for (const auto& symbol : symbols) {
        *symbol.slot = resolve(symbol.name);
        // Every entry is required. One missing name rejects the whole library, so the callers of
        // these pointers need no null checks.
        if (!*symbol.slot) {
            log_line(std::string("Could not load \"") + symbol.name + "\" from backend dynamic library",
                     logging::LogLevel_ERROR);
            return nullptr;
        }
    }
    return lib;
}

std::unique_ptr<BackendLibrary> BackendLibrary::load(const std::string& path)
{
    std::error_code ec;
    // The path arrives as UTF-8, while dlopen gets it in the local encoding. The library object
    // keeps the UTF-8 form.
    const std::string local = strings::utf8_to_local_string(path, ec);
    if (ec) {
        log_line("Could not convert library name to local encoding", logging::LogLevel_ERROR);
        return nullptr;
    }
    // RTLD_NOW makes a plug-in with unresolved functions fail here, with a message, and not in the
    // middle of a later call.
    void* handle = dlopen(local.c_str(), RTLD_NOW);
    if (!handle) {
        const char* error = dlerror();
        log_line(error ? error : "dlopen failed", logging::LogLevel_ERROR);
        return nullptr;
    }
    auto lib = bind(path, [handle](const char* name) { return dlsym(handle, name); });
    if (!lib) {
        // The half-bound object was destroyed with its handle still null, so this is the one place
        // that closes the library on this path.
        dlclose(handle);
        return nullptr;
    }
    // From here on the destructor of BackendLibrary closes the handle.
    lib->library = handle;
    return lib;
}

// ---- Plug-in binding -----------------------------------------------------------------------------------------

SoundBackendInterface_Dynamic::SoundBackendInterface_Dynamic(SoundBackendNotifyInterface* owner,
                                                             const std::string& path)
    : SoundBackendInterface(owner), m_library(BackendLibrary::load(path))
{
    // Each early return leaves m_ready unset, which makes createDynamicBackend discard the object.
    if (!m_library) return;
    // The info record stays in the plug-in's hands and only the pointer is kept, so it can be read
    // no longer than m_library lives.
    m_info = m_library->getInfo();
    if (!m_info || m_info->api_version != 1 || !m_info->name) return;
    // Zero means supported, as with the other result codes.
    if (m_library->isSupported() != 0) {
        log_line(path + " reports no support", logging::LogLevel_DEBUG);
        return;
    }
    m_ready = true;
}

SoundBackendInterface_Dynamic::~SoundBackendInterface_Dynamic()
{
    // Runs before the members are destroyed, so the plug-in's code is still loaded when finalize
    // is called, and m_info is still there for callbacks that ask for the name. Without an
    // initialize() that stored a handle there is nothing to finalize.
    if (m_handle) {
        m_library->finalize(m_handle);
        m_handle = nullptr;
    }
}

std::string SoundBackendInterface_Dynamic::getErrorString(int32_t code)
{
    const char* text = nullptr;
    m_library->getErrorString(code, &text);
    // A plug-in that stores no text breaks the interface; its lines still name the code.
    return text ? std::string(text) : sound_backend_error_name(code);
}

std::string SoundBackendInterface_Dynamic::getName()
{
    // Reads m_info unchecked, so it needs an object that passed the constructor's checks.
    return m_info->name;
}

Backend_Result<std::vector<BackendDevice>> SoundBackendInterface_Dynamic::enumDevices(int32_t device_type)
{
    Backend_Result<std::vector<BackendDevice>> result;
    // Captures nothing, so it converts to the plain function pointer the C interface takes; the
    // vector travels through `user`. Id and name are copied at once, so a record need not outlive
    // the call.
    auto collect = [](const BackendDeviceRecord* device, void* user) {
        if (!device) return;
        static_cast<std::vector<BackendDevice>*>(user)->push_back(
            {counted(device->id, device->id_length), counted(device->name, device->name_length)});
    };
    result.code = logBackendError(m_library->enumDevices(m_handle, device_type, collect, &result.value));
    // Devices collected before an error are dropped, so a failed listing never looks like a short
    // one.
    if (!result.ok()) result.value.clear();
    return result;
}

Backend_Result<BackendDevice> SoundBackendInterface_Dynamic::getDefaultDevice(int32_t device_type)
{
    Backend_Result<BackendDevice> result;
    // Room for the largest record a backend fills (the Windows backend's carries more than id and name).
    union {
        BackendDeviceRecord record;
        unsigned char room[kBackendDeviceRecordRoom];
    } buffer;
    // Zeroed lengths turn the fields of a record the plug-in leaves unfilled into empty strings.
    std::memset(&buffer, 0, sizeof buffer);
    BackendDeviceRecord& record = buffer.record;
    result.code = logBackendError(m_library->getDefaultDevice(m_handle, device_type, &record));
    if (result.ok()) result.value = {counted(record.id, record.id_length), counted(record.name, record.name_length)};
    return result;
}

Backend_Result<BackendStreamFormat> SoundBackendInterface_Dynamic::openDevice(int32_t device_type,
                                                                              const std::string& device_id,
                                                                              int32_t open_id)
{
    Backend_Result<BackendStreamFormat> result;
    BackendStreamFormat& f = result.value;
    // The plug-in writes the format straight into the result. It is not cleared on failure, so the
    // fields count only when the code is zero.
    result.code = logBackendError(m_library->openDevice(m_handle, device_type, device_id.c_str(), open_id, &f.channels,
                                                        &f.bits_per_sample, &f.sample_rate, &f.channel_mask));
    return result;
}

int32_t SoundBackendInterface_Dynamic::closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_library->closeDevice(m_handle, device_type, device_id.c_str(), open_id));
}

int32_t SoundBackendInterface_Dynamic::startDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_library->startDevice(m_handle, device_type, device_id.c_str(), open_id));
}

int32_t SoundBackendInterface_Dynamic::stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return logBackendError(m_library->stopDevice(m_handle, device_type, device_id.c_str(), open_id));
}

Backend_Result<BackendStreamFormat> SoundBackendInterface_Dynamic::associateAECDevice(
    const std::string& capture_device_id, const std::string& echo_device_id, int32_t capture_open_id)
{
    Backend_Result<BackendStreamFormat> result;
    BackendStreamFormat& f = result.value;
    // An empty echo id reaches the plug-in as a null pointer, whereas the static binding passes
    // the string on as it is.
    result.code = logBackendError(m_library->associateAECDevice(
        m_handle, capture_device_id.c_str(), echo_device_id.empty() ? nullptr : echo_device_id.c_str(),
        capture_open_id, &f.channels, &f.bits_per_sample, &f.sample_rate, &f.channel_mask));
    return result;
}

// Stores the handle that every later device call passes along, so it comes before them and should
// run once. The plug-in gets the address of m_callbacks, a member, so the object must stay where
// it is.
bool SoundBackendInterface_Dynamic::initialize()
{
    if (!isApiSupported()) return false;
    return logBackendError(m_library->initialize(&m_handle, &m_callbacks)) == 0;
}

std::unique_ptr<SoundBackendInterface> createDynamicBackend(const std::string& path,
                                                            SoundBackendNotifyInterface* owner)
{
    // The constructor loads and checks the library but does not initialize it; that is left to the
    // caller. A rejected object closes its library when it is destroyed here.
    auto backend = std::make_unique<SoundBackendInterface_Dynamic>(owner, path);
    if (!backend->ready()) return nullptr;
    return backend;
}

}  // namespace com::velmora::audio
