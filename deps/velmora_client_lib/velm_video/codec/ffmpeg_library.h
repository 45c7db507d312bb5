// FFmpeg's libraries (libavcodec, libavutil, libswscale), opened on first use instead of being needed by the
// program. The dynamic loader's symbol lookups walk every library the program needs, and the codec libraries
// bring dozens of their own, yet they are wanted only once video runs. ffmpeg_library.cpp defines every FFmpeg
// function the video layer calls, with the header's own declaration, as a forwarder: its first call finds the
// function in its library, and a library or function that cannot be loaded answers a failure value instead.
#pragma once

#include <cerrno>
#include <mutex>
#include <string>
#include <type_traits>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace com::velmora::video::codec::ffmpeg_library {

// One shared library, opened by its soname (RTLD_NOW | RTLD_LOCAL) when the first symbol is asked for, and
// then kept open for the life of the process: the coders keep pointers into it.
class Library {
public:
    explicit Library(std::string soname) : soname_(std::move(soname)) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& soname() const { return soname_; }

    // The address of `name` in the library; null when the library or the symbol cannot be loaded. The first
    // call opens the library (thread-safe, once); a library that does not open logs one error line with the
    // loader's reason, a symbol it lacks one line each time it is asked for (each forwarder asks once).
    void* symbol(const char* name);

private:
    std::string soname_;
    std::once_flag open_once_;
    void* handle_ = nullptr;
};

// The process's three libraries, by the major versions of the headers the program was built with.
Library& avcodec();
Library& avutil();
Library& swscale();

// What a forwarder answers when its function could not be loaded: nothing, a null pointer, AVERROR(ENOSYS)
// for a signed integer, "none" for a pixel or sample format, and a value-initialised answer otherwise.
template <typename R>
R failure_value()
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, AVPixelFormat>)
        return AV_PIX_FMT_NONE;
    else if constexpr (std::is_same_v<R, AVSampleFormat>)
        return AV_SAMPLE_FMT_NONE;
    else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>)
        return AVERROR(ENOSYS);
    else
        return R{};
}

// `function(args...)`, or the failure value when `function` is null.
template <typename R, typename... A>
R call(R (*function)(A...), std::type_identity_t<A>... args)
{
    if (!function) return failure_value<R>();
    return function(args...);
}

}  // namespace com::velmora::video::codec::ffmpeg_library
