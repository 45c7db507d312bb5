// The scripted plug-in as a test drives it: a copy of one of its built variants in "<folder>/soundbackends/"
// (a fresh library instance per test), opened by dlopen of that same file so the control functions reach the
// instance the device manager loads from there.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_tools.h"

namespace velmora_test {

class Scripted_Plugin {
public:
    // `variant`: main, missing, api2, unsupported, custom or builtin_name.
    explicit Scripted_Plugin(const std::string& variant = "main", const std::string& file = "scripted_linux_amd64.so")
    {
        const auto folder = m_dir.path() / "soundbackends";
        std::filesystem::create_directories(folder);
        m_path = (folder / file).string();
        std::filesystem::copy_file(std::filesystem::path(VELM_SCRIPTED_DIR) / variant / "scripted_linux_amd64.so",
                                   m_path);
        m_handle = dlopen(m_path.c_str(), RTLD_NOW);
        if (!m_handle) throw std::runtime_error(dlerror());
#define BIND(name) name = reinterpret_cast<decltype(name)>(dlsym(m_handle, "scripted_" #name))
        BIND(reset);
        BIND(set_info);
        BIND(add_device);
        BIND(remove_device);
        BIND(set_format);
        BIND(set_default);
        BIND(fail_open);
        BIND(fail_enum);
        BIND(set_echo_format);
        BIND(notify);
        BIND(notify_on_initialize);
        BIND(log);
        BIND(take_calls);
        BIND(stream);
        BIND(playback);
        BIND(capture);
        BIND(dsp_locks);
#undef BIND
        reset();
    }
    ~Scripted_Plugin() { dlclose(m_handle); }
    Scripted_Plugin(const Scripted_Plugin&) = delete;
    Scripted_Plugin& operator=(const Scripted_Plugin&) = delete;

    // The folder to hand the device manager, and the library file itself.
    std::string folder() const { return m_dir.path().string(); }
    const std::string& path() const { return m_path; }
    void* handle() const { return m_handle; }

    // The plug-in calls recorded since the last call, one per line.
    std::string calls()
    {
        std::string text(1 << 16, '\0');
        text.resize(static_cast<size_t>(take_calls(text.data(), static_cast<int32_t>(text.size()))));
        return text;
    }
    int32_t open_id(int32_t type, const std::string& id, bool* started = nullptr)
    {
        int32_t running = 0;
        const int32_t answer = stream(type, id.c_str(), &running);
        if (started) *started = running != 0;
        return answer;
    }

    void (*reset)() = nullptr;
    void (*set_info)(int32_t rank, int32_t offers_default, int32_t accepts_unlisted) = nullptr;
    void (*add_device)(int32_t type, const char* id, const char* name, int32_t channels, int32_t bits, int32_t rate,
                       int32_t mask) = nullptr;
    void (*remove_device)(int32_t type, const char* id) = nullptr;
    void (*set_format)(int32_t type, const char* id, int32_t channels, int32_t bits, int32_t rate,
                       int32_t mask) = nullptr;
    void (*set_default)(int32_t type, const char* id, const char* name) = nullptr;
    void (*fail_open)(const char* id, int32_t code, int32_t times) = nullptr;
    void (*fail_enum)(int32_t type, int32_t code) = nullptr;
    void (*set_echo_format)(int32_t channels, int32_t bits, int32_t rate) = nullptr;
    void (*notify)(int32_t kind, const char* id, int32_t value) = nullptr;
    void (*notify_on_initialize)(int32_t kind, const char* id, int32_t value) = nullptr;
    void (*log)(const char* id, const char* message, int32_t level) = nullptr;
    int32_t (*take_calls)(char* out, int32_t size) = nullptr;
    int32_t (*stream)(int32_t type, const char* id, int32_t* started) = nullptr;
    int32_t (*playback)(const char* id, int32_t frames, void* out, int32_t stream_id) = nullptr;
    int32_t (*capture)(const char* id, const void* samples, int32_t frames, const void* echo_samples,
                       int32_t echo_frames, int32_t stream_id, int32_t echo_stream_id) = nullptr;
    int32_t (*dsp_locks)() = nullptr;

private:
    Temp_Dir m_dir;
    std::string m_path;
    void* m_handle = nullptr;
};

}  // namespace velmora_test
