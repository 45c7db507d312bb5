// Audio of one connection through the plain interface: wave files and the host's own sound streams on its
// playback, 3D positions, the settings of its preprocessor, encoder and playback, client volumes, the group
// whisper target, the local test mode and the recording announcement. Each is one operation of the connection,
// which checks that the device it needs is open.
#include <cstddef>
#include <string>

#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"

using namespace com::velmora;
using namespace com::velmora::clientlib;

// Stops the build if the public vector's size or field offsets drift from the expected three
// floats. With 4-byte floats x, y and z must sit at offsets 0, 4 and 8, so adding, reordering or
// padding fields of vl_vector_t fails here and not as wrong positions at run time.
static_assert(sizeof(vl_vector_t) == sizeof(audio::Vector_3D) && offsetof(vl_vector_t, x) == 0 &&
                  offsetof(vl_vector_t, y) == sizeof(float) && offsetof(vl_vector_t, z) == 2 * sizeof(float),
              "the interface's vector must have the layout of the audio layer's");

namespace {

// The braces fill the audio vector by position, not by name, so its order of x, y, z matters.
audio::Vector_3D vector_of(const vl_vector_t& v) { return {v.x, v.y, v.z}; }

// A null vector stays null (the listener keeps its stored one).
const audio::Vector_3D* optional_vector(const vl_vector_t* v, audio::Vector_3D& storage)
{
    // On null the storage is left unwritten, so callers must go by the returned pointer and never
    // read the storage directly.
    if (v == nullptr) return nullptr;
    storage = vector_of(*v);
    // The result points into the caller's storage and is valid only as long as that variable
    // lives.
    return &storage;
}

// Exact, case-sensitive match. vl3client_setPlaybackConfigValue uses it to pick the settings that
// need a refresh of the playback side, so another setting cached there would have to be added
// here.
bool names_comfort_noise(const std::string& name)
{
    return name == "comfort_noise_volume_db" || name == "comfort_noise_enabled";
}

// The two overloads let read_named serve both kinds of getter: the type of the caller's result
// pointer decides whether a number is copied or a text is handed out.
void store(float* result, float value) { *result = value; }
void store(char** result, const std::string& value) { *result = hand_out_text(value); }

// A named setting or measurement read through one of the connection's getters; stored only on 0.
template <class Value, class Result>
uint32_t read_named(uint64_t connectionId, const char* name, Result* result,
                    uint32_t (ServerConnectionHandler::*getter)(const std::string&, Value&))
{
    // Value is deduced from the getter and Result from the caller's pointer, so they may differ: a
    // text getter fills a std::string while the caller receives a char*.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Must come before the getter call, which builds a std::string from name; doing that from
        // a null pointer is undefined.
        if (name == nullptr) return ERROR_parameter_invalid;
        // The braces give a number the value zero instead of leaving it indeterminate.
        Value value{};
        const uint32_t error = (handler.*getter)(name, value);
        // On an error the caller's variable keeps its old content and no text is handed out, so
        // there is nothing new to read or release.
        if (error == ERROR_ok) store(result, value);
        return error;
    });
}

}  // namespace

extern "C" {

// ---- Wave files and streams of the host's own sound --------------------------------------------------------

uint32_t vl3client_playWaveFile(uint64_t connectionId, const char* path)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        if (path == nullptr) return ERROR_parameter_invalid;
        return handler.playWaveFile(path);
    });
}

uint32_t vl3client_playWaveFileHandle(uint64_t connectionId, const char* path, int32_t loop, uint64_t* handle)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // The output pointer is tested first and has its own code: with both pointers null the
        // caller gets ERROR_parameter_missing, not ERROR_parameter_invalid.
        if (handle == nullptr) return ERROR_parameter_missing;
        if (path == nullptr) return ERROR_parameter_invalid;
        // Any non-zero loop counts as true, so 1 and -1 act alike.
        return handler.playWaveFileHandle(path, loop != 0, handle);
    });
}

uint32_t vl3client_pauseWaveFileHandle(uint64_t connectionId, uint64_t handle, int32_t pause)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Reduces the flag to exactly 0 or 1; a caller passing 5 pauses just as with 1.
        return handler.pauseWaveFileHandle(handle, pause != 0 ? 1 : 0);
    });
}

uint32_t vl3client_closeWaveFileHandle(uint64_t connectionId, uint64_t handle)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.closeWaveFileHandle(handle);
    });
}

uint32_t vl3client_openMediaPlayback(uint64_t connectionId, uint16_t* streamId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // The id comes back through the pointer; the feed, pause and close calls then take it by
        // value.
        return handler.createPlaybackHandle(streamId);
    });
}

uint32_t vl3client_pauseMediaPlayback(uint64_t connectionId, uint16_t streamId, int32_t pause)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.pausePlaybackHandle(streamId, pause != 0 ? 1 : 0);
    });
}

uint32_t vl3client_closeMediaPlayback(uint64_t connectionId, uint16_t streamId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.closePlaybackHandle(streamId);
    });
}

uint32_t vl3client_feedMediaPlayback(uint64_t connectionId, uint16_t streamId, const float* samples, int32_t count)
{
    // A negative count would become a huge unsigned one, and null samples would be read from nowhere.
    if (count < 0 || (samples == nullptr && count != 0)) return ERROR_parameter_invalid;
    // The arguments were tested before this point, so a bad buffer is reported even when the
    // connection id is wrong too.
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // The cast cannot change the value, as count is at least 0 here; -1 would have turned into
        // 18446744073709551615. A count of 0 still reaches the handler, possibly with null
        // samples.
        return handler.feedPlaybackHandle(streamId, samples, static_cast<uint64_t>(count));
    });
}

// ---- 3D ----------------------------------------------------------------------------------------------------

uint32_t vl3client_set3DListenerAttributes(uint64_t connectionId, const vl_vector_t* position,
                                          const vl_vector_t* forward, const vl_vector_t* up)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Room for the converted vectors, living only until this operation returns, so the
        // pointers passed below must not be used after it. Each argument is optional by itself:
        // with only a position given, the handler gets a pointer to p and two nulls.
        audio::Vector_3D p, f, u;
        return handler.set3DListenerAttributes(optional_vector(position, p), optional_vector(forward, f),
                                               optional_vector(up, u));
    });
}

uint32_t vl3client_set3DWaveAttributes(uint64_t connectionId, uint64_t handle, const vl_vector_t* position)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Unlike the listener's vectors, a null position is an error here, since the vector is
        // passed on by value.
        if (position == nullptr) return ERROR_parameter_invalid;
        return handler.set3DWaveAttributes(handle, vector_of(*position));
    });
}

uint32_t vl3client_set3DSettings(uint64_t connectionId, float distanceFactor, float rolloffScale)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.set3DSettings(distanceFactor, rolloffScale);
    });
}

uint32_t vl3client_set3DClientAttributes(uint64_t connectionId, uint16_t clientId, const vl_vector_t* position)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        if (position == nullptr) return ERROR_parameter_invalid;
        return handler.set3DClientAttributes(clientId, vector_of(*position));
    });
}

// ---- Settings of the preprocessor, encoder and playback ----------------------------------------------------

uint32_t vl3client_getPreProcessorInfoValue(uint64_t connectionId, const char* name, float* result)
{
    return read_named(connectionId, name, result, &ServerConnectionHandler::getPreProcessorInfoValue);
}

uint32_t vl3client_getPreProcessorConfigValue(uint64_t connectionId, const char* name, char** result)
{
    return read_named(connectionId, name, result, &ServerConnectionHandler::getPreProcessorConfigValue);
}

uint32_t vl3client_setPreProcessorConfigValue(uint64_t connectionId, const char* name, const char* value)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // Only null is refused; an empty text goes on to the handler.
        if (name == nullptr || value == nullptr) return ERROR_parameter_invalid;
        return handler.setPreProcessorConfigValue(name, value);
    });
}

uint32_t vl3client_getEncodeConfigValue(uint64_t connectionId, const char* name, char** result)
{
    return read_named(connectionId, name, result, &ServerConnectionHandler::getEncodeConfigValue);
}

uint32_t vl3client_getPlaybackConfigValue(uint64_t connectionId, const char* name, float* result)
{
    return read_named(connectionId, name, result, &ServerConnectionHandler::getPlaybackConfigValue);
}

uint32_t vl3client_setPlaybackConfigValue(uint64_t connectionId, const char* name, const char* value)
{
    // Tested ahead of the connection, whereas the preprocessor's setter tests inside its
    // operation. With a null name and an unknown connection this one reports the parameter.
    if (name == nullptr || value == nullptr) return ERROR_parameter_invalid;
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        // One string serves the setter, the name comparison and the refresh.
        const std::string ident(name);
        const uint32_t error = handler.setPlaybackConfigValue(ident, value);
        // The playback side keeps its comfort noise per connection from these two settings: let it read them
        // again once the playback took the new value.
        if (error == ERROR_ok && names_comfort_noise(ident)) {
            // The library, its audio layer and the playback side may each be absent. The refresh
            // is then skipped and the call still succeeds, because the setting itself was
            // accepted.
            ClientLibPrivate* library = library_instance();
            audio::I_Audio* audio = library ? library->audio() : nullptr;
            if (audio::I_Playback_Side* side = audio ? audio->playbackSide() : nullptr) {
                side->refreshDeviceOption(ident, handler);
            }
        }
        // This is the setter's own result; the refresh does not alter it.
        return error;
    });
}

uint32_t vl3client_setClientVolumeModifier(uint64_t connectionId, uint16_t clientId, float value)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.setClientVolumeModifier(clientId, value);
    });
}

// ---- Voice sender ------------------------------------------------------------------------------------------

uint32_t vl3client_setGroupWhisperTarget(uint64_t connectionId, uint8_t type, uint8_t targetMode, uint64_t targetId)
{
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        return handler.setGroupWhisper(type, targetMode, targetId);
    });
}

uint32_t vl3client_setLocalTestMode(uint64_t connectionId, uint32_t mode)
{
    // Accepts 0 to 3. The parameter is unsigned, so a caller's -1 arrives as 4294967295 and this
    // one test refuses it as well.
    if (mode > 3) return ERROR_parameter_invalid;
    return with_connection(connectionId, [&](ServerConnectionHandler& handler) -> uint32_t {
        handler.setLocalTestMode(static_cast<int32_t>(mode));
        // The mode setter's outcome is not consulted: once the operation runs, the call reports
        // success.
        return ERROR_ok;
    });
}

uint32_t vl3client_startVoiceRecording(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        // Start and stop differ only in this flag, and no count is kept here: two starts and one
        // stop pass true, true, false to the handler.
        return handler.sendClientRecording(true);
    });
}

uint32_t vl3client_stopVoiceRecording(uint64_t connectionId)
{
    return with_connection(connectionId, [](ServerConnectionHandler& handler) -> uint32_t {
        return handler.sendClientRecording(false);
    });
}

}  // extern "C"
