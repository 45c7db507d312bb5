#include "velm_audio/velm_audio/private/pulseaudio/pulse_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "velmlog/src/lib/log.h"

namespace com::velmora::audio::pulse {

#define VELMORA_PULSE_DEFINE(name) decltype(&::name) name = nullptr;
VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_DEFINE)
#undef VELMORA_PULSE_DEFINE

namespace {

struct Bound {
#define VELMORA_PULSE_FIELD(name) decltype(&::name) name = nullptr;
    VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_FIELD)
#undef VELMORA_PULSE_FIELD
};

constexpr int32_t k_count = 0
#define VELMORA_PULSE_COUNT(name) +1
    VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_COUNT)
#undef VELMORA_PULSE_COUNT
    ;

static_assert(k_count == 51, "the list names every function the backend and its streams call");

// Backends may be created from more than one thread over the process's life.
std::mutex g_bind_mutex;
// Set once the pointers are published. Later bindings find the same addresses and leave the pointers
// alone, so threads of an earlier backend never read a pointer while it is written.
bool g_published = false;

}  // namespace

int32_t pulseFunctionCount()
{
    return k_count;
}

int32_t loadPulseAudioLibrary(bool verbose, const char* library)
{
    std::lock_guard<std::mutex> lock(g_bind_mutex);
    void* handle = ::dlopen(library, RTLD_LAZY);
    if (handle == nullptr) {
        if (verbose) {
            const char* error = ::dlerror();
            std::fprintf(stderr, "%s\n", error != nullptr ? error : "");
        }
        return 1;
    }
    ::dlerror();
    Bound bound;
    const char* missing = nullptr;
#define VELMORA_PULSE_LOOKUP(name)                                                         \
    bound.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));              \
    if (const char* error = ::dlerror(); error != nullptr && verbose)                      \
        std::fprintf(stderr, "%s\n", error);                                               \
    if (bound.name == nullptr && missing == nullptr)                                       \
        missing = #name;
    VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_LOOKUP)
#undef VELMORA_PULSE_LOOKUP

    if (missing != nullptr) {
        // A library without a function we call would crash us later: treat it as no library at all.
        logging::logMessage(std::string("PulseAudio library lacks ") + missing + ", not using it",
                            logging::LogLevel_INFO, "SoundBckndIntf", 0);
        ::dlclose(handle);
        return 1;
    }
    if (!g_published) {
#define VELMORA_PULSE_PUBLISH(name) name = bound.name;
        VELMORA_PULSE_FUNCTIONS(VELMORA_PULSE_PUBLISH)
#undef VELMORA_PULSE_PUBLISH
        g_published = true;
    }
    return 0;
}

}  // namespace com::velmora::audio::pulse
