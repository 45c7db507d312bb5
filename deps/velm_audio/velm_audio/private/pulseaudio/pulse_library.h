// The sound server's client library, bound at run time. Nothing links against it, so the program starts on
// machines without it and the built-in sound backend is then simply not offered. Every function the backend
// and its streams call is a process-wide pointer in this namespace with the library's own name and type;
// code inside the namespace calls them like the library's functions.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>

namespace com::velmora::audio::pulse {

// The functions called, and so the ones the opened library must have.
#define VELMORA_PULSE_FUNCTIONS(X)                                                                            \
    X(pa_threaded_mainloop_new) X(pa_threaded_mainloop_free) X(pa_threaded_mainloop_start)                   \
    X(pa_threaded_mainloop_stop) X(pa_threaded_mainloop_lock) X(pa_threaded_mainloop_unlock)                 \
    X(pa_threaded_mainloop_wait) X(pa_threaded_mainloop_signal) X(pa_threaded_mainloop_get_api)              \
    X(pa_proplist_new) X(pa_proplist_sets) X(pa_proplist_gets) X(pa_proplist_free)                           \
    X(pa_context_new_with_proplist) X(pa_context_unref) X(pa_context_set_state_callback)                     \
    X(pa_context_set_subscribe_callback) X(pa_context_get_state) X(pa_context_errno) X(pa_context_connect)   \
    X(pa_context_disconnect) X(pa_context_subscribe) X(pa_context_get_server_info)                           \
    X(pa_context_get_sink_info_list) X(pa_context_get_source_info_list) X(pa_context_get_sink_info_by_index) \
    X(pa_context_get_source_info_by_index)                                                                   \
    X(pa_operation_get_state) X(pa_operation_unref)                                                          \
    X(pa_channel_map_init_mono) X(pa_channel_map_init_stereo)                                                \
    X(pa_stream_new) X(pa_stream_ref) X(pa_stream_unref) X(pa_stream_get_state) X(pa_stream_get_context)     \
    X(pa_stream_get_index) X(pa_stream_get_device_name) X(pa_stream_connect_playback)                        \
    X(pa_stream_connect_record) X(pa_stream_disconnect) X(pa_stream_set_state_callback)                      \
    X(pa_stream_set_write_callback) X(pa_stream_set_read_callback) X(pa_stream_set_underflow_callback)       \
    X(pa_stream_set_overflow_callback) X(pa_stream_write) X(pa_stream_peek) X(pa_stream_drop)                \
    X(pa_stream_cork)                                                                                        \
    X(pa_strerror)

#define VELMORA_PULSE_DECLARE(name) extern decltype(&::name) name;
VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_DECLARE)
#undef VELMORA_PULSE_DECLARE

// The number of functions in the list above.
int32_t pulseFunctionCount();

constexpr const char* k_library_name = "libpulse.so.0";

// Opens the library (lazy binding) and binds every function: 0 when it is usable, 1 when it is not. A library
// that cannot be opened (with `verbose`, the loader's complaint goes to standard error), or that lacks one of
// the functions (one INFO line on "SoundBckndIntf" names it), counts as absent, and the pointers keep their
// previous values: either all null or all bound. Binding again stores the same addresses. The library stays
// open for the life of the process. `library` is for tests; the backend opens the default.
int32_t loadPulseAudioLibrary(bool verbose, const char* library = k_library_name);

}  // namespace com::velmora::audio::pulse
