/*
 * Defines FFmpeg functions under their own names, so callers use the normal headers while the real
 * code is found at run time. A call enters a forwarder, whose static pointer is filled once
 * through avcodec(), avutil() or swscale() and Library::symbol; call() then passes the arguments
 * on or substitutes the failure value. The macros take the types from the headers, so a new
 * forwarder needs just its library, name and parameter count. A failed lookup is kept like a
 * successful one: that forwarder answers with the failure value until the process ends.
 */
#include "velmora_client_lib/velm_video/codec/ffmpeg_library.h"

#include <dlfcn.h>

#include <cstddef>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "velmlog/src/lib/log.h"

namespace com::velmora::video::codec::ffmpeg_library {

namespace {

// Also runs inside symbol's call_once, so it must not call a forwarder of the library being
// opened: entering the same once_flag again would deadlock.
void log_error(const std::string& text) { logging::logMessage(text, logging::LogLevel_ERROR, "", 0); }

// Has to run right after the failing dlopen or dlsym, before another loader call on this thread
// replaces the message.
std::string loader_reason()
{
    // dlerror clears the message as it returns it, so the result is kept; a second call would give
    // null, from which no std::string may be built.
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

}  // namespace

void* Library::symbol(const char* name)
{
    std::call_once(open_once_, [this] {
        // Local: the libraries' symbols stay out of the program's global lookups.
        handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A failed open still completes the call_once, so it is neither retried nor logged again;
        // handle_ just stays null.
        if (!handle_) log_error("Could not load " + soname_ + ", FFmpeg's coders are not available: " + loader_reason());
    });
    // Reading handle_ without a lock is sound here: call_once makes concurrent callers wait for
    // the open and see what it wrote.
    if (!handle_) return nullptr;
    // Drops any message left from earlier loader calls, so that the reason logged below belongs to
    // this dlsym.
    dlerror();
    void* address = dlsym(handle_, name);
    if (!address) log_error("Could not find " + std::string(name) + " in " + soname_ + ": " + loader_reason());
    return address;
}

// Never destroyed: a coder on another thread may still call in while the process ends.
Library& avcodec()
{
    // The literals join at compile time: a header major of 9 would give "libavcodec.so.9". The
    // major has to match because the program is compiled against that header's struct layouts.
    static Library& library = *new Library("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    return library;
}

// libavcodec and libswscale depend on libavutil themselves. When they name the same soname the
// loader hands back the copy already mapped, so both sides share one libavutil state.
Library& avutil()
{
    static Library& library = *new Library("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    return library;
}

// Each FFmpeg library counts its own major version, so the number here can't be taken from
// avcodec() or avutil().
Library& swscale()
{
    static Library& library = *new Library("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
    return library;
}

namespace {

// The return and parameter types of a declared function, so that each forwarder is declared exactly as its
// header declares the function: any difference is a conflicting declaration of a C function and does not build.
template <typename F>
struct Signature;
// The one specialisation matches plain function pointers; a variadic function finds only the
// undefined primary template and does not build.
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    // Counts from zero: for av_dict_set, Arg<3> is the int flags. An index past the last parameter
    // fails to compile.
    template <size_t N>
    using Arg = std::tuple_element_t<N, std::tuple<A...>>;
    // Lets the forwarder's static_assert name the function when the count given is wrong.
    static constexpr size_t arity = sizeof...(A);
};

}  // namespace

}  // namespace com::velmora::video::codec::ffmpeg_library

// The declarations' own attributes (allocation sizes, unused results) are no part of the function types
// taken apart above.
#pragma GCC diagnostic ignored "-Wignored-attributes"

#define VELM_FFMPEG_SIGNATURE(name) ::com::velmora::video::codec::ffmpeg_library::Signature<decltype(&name)>
// Going through the alias keeps the form "type name" even for a function pointer, such as
// av_log_set_callback's parameter, where C syntax would put the name inside the type.
#define VELM_FFMPEG_P(name, n) VELM_FFMPEG_SIGNATURE(name)::Arg<n> a##n
// Macros can't recurse, so each count has its own step that expands the one below and adds a
// parameter. For avcodec_open2, PARAMS_3 becomes Arg<0> a0, Arg<1> a1, Arg<2> a2.
#define VELM_FFMPEG_PARAMS_0(name)
#define VELM_FFMPEG_PARAMS_1(name) VELM_FFMPEG_P(name, 0)
#define VELM_FFMPEG_PARAMS_2(name) VELM_FFMPEG_PARAMS_1(name), VELM_FFMPEG_P(name, 1)
#define VELM_FFMPEG_PARAMS_3(name) VELM_FFMPEG_PARAMS_2(name), VELM_FFMPEG_P(name, 2)
#define VELM_FFMPEG_PARAMS_4(name) VELM_FFMPEG_PARAMS_3(name), VELM_FFMPEG_P(name, 3)
#define VELM_FFMPEG_PARAMS_5(name) VELM_FFMPEG_PARAMS_4(name), VELM_FFMPEG_P(name, 4)
#define VELM_FFMPEG_PARAMS_6(name) VELM_FFMPEG_PARAMS_5(name), VELM_FFMPEG_P(name, 5)
#define VELM_FFMPEG_PARAMS_7(name) VELM_FFMPEG_PARAMS_6(name), VELM_FFMPEG_P(name, 6)
#define VELM_FFMPEG_PARAMS_8(name) VELM_FFMPEG_PARAMS_7(name), VELM_FFMPEG_P(name, 7)
#define VELM_FFMPEG_PARAMS_9(name) VELM_FFMPEG_PARAMS_8(name), VELM_FFMPEG_P(name, 8)
// Ten is the top step, needed by sws_getContext; a longer function needs a further step both here
// and in the ARGS list.
#define VELM_FFMPEG_PARAMS_10(name) VELM_FFMPEG_PARAMS_9(name), VELM_FFMPEG_P(name, 9)
#define VELM_FFMPEG_ARGS_0
// The comma leads because the arguments follow `function` in the call: count 0 leaves
// call(function), count 2 gives call(function, a0, a1).
#define VELM_FFMPEG_ARGS_1 , a0
#define VELM_FFMPEG_ARGS_2 VELM_FFMPEG_ARGS_1, a1
#define VELM_FFMPEG_ARGS_3 VELM_FFMPEG_ARGS_2, a2
#define VELM_FFMPEG_ARGS_4 VELM_FFMPEG_ARGS_3, a3
#define VELM_FFMPEG_ARGS_5 VELM_FFMPEG_ARGS_4, a4
#define VELM_FFMPEG_ARGS_6 VELM_FFMPEG_ARGS_5, a5
#define VELM_FFMPEG_ARGS_7 VELM_FFMPEG_ARGS_6, a6
#define VELM_FFMPEG_ARGS_8 VELM_FFMPEG_ARGS_7, a7
#define VELM_FFMPEG_ARGS_9 VELM_FFMPEG_ARGS_8, a8
// The names must stay those that VELM_FFMPEG_P pastes together, a0 to a9.
#define VELM_FFMPEG_ARGS_10 VELM_FFMPEG_ARGS_9, a9

// `name` of `library` with `n` parameters. The function-local static makes the lookup thread-safe and once.
#define VELM_FFMPEG_FORWARD(library, name, n)                                                                   \
    static_assert(VELM_FFMPEG_SIGNATURE(name)::arity == n, #name " takes another number of parameters");       \
    extern "C" VELM_FFMPEG_SIGNATURE(name)::Return name(VELM_FFMPEG_PARAMS_##n(name))                         \
    {                                                                                                          \
        static const auto function =                                                                           \
            reinterpret_cast<decltype(&name)>(::com::velmora::video::codec::ffmpeg_library::library().symbol(#name)); \
        return ::com::velmora::video::codec::ffmpeg_library::call(function VELM_FFMPEG_ARGS_##n);              \
    }

// libavcodec
VELM_FFMPEG_FORWARD(avcodec, av_codec_is_decoder, 1)
VELM_FFMPEG_FORWARD(avcodec, av_codec_is_encoder, 1)
VELM_FFMPEG_FORWARD(avcodec, av_codec_iterate, 1)
VELM_FFMPEG_FORWARD(avcodec, av_packet_alloc, 0)
VELM_FFMPEG_FORWARD(avcodec, av_packet_free, 1)
VELM_FFMPEG_FORWARD(avcodec, av_packet_unref, 1)
VELM_FFMPEG_FORWARD(avcodec, av_parser_close, 1)
VELM_FFMPEG_FORWARD(avcodec, av_parser_init, 1)
VELM_FFMPEG_FORWARD(avcodec, av_parser_parse2, 9)
VELM_FFMPEG_FORWARD(avcodec, avcodec_alloc_context3, 1)
VELM_FFMPEG_FORWARD(avcodec, avcodec_find_best_pix_fmt_of_list, 4)
VELM_FFMPEG_FORWARD(avcodec, avcodec_find_decoder_by_name, 1)
VELM_FFMPEG_FORWARD(avcodec, avcodec_find_encoder_by_name, 1)
VELM_FFMPEG_FORWARD(avcodec, avcodec_free_context, 1)
VELM_FFMPEG_FORWARD(avcodec, avcodec_get_hw_config, 2)
VELM_FFMPEG_FORWARD(avcodec, avcodec_get_name, 1)
VELM_FFMPEG_FORWARD(avcodec, avcodec_license, 0)
VELM_FFMPEG_FORWARD(avcodec, avcodec_open2, 3)
VELM_FFMPEG_FORWARD(avcodec, avcodec_receive_frame, 2)
VELM_FFMPEG_FORWARD(avcodec, avcodec_receive_packet, 2)
VELM_FFMPEG_FORWARD(avcodec, avcodec_send_frame, 2)
VELM_FFMPEG_FORWARD(avcodec, avcodec_send_packet, 2)
VELM_FFMPEG_FORWARD(avcodec, avcodec_version, 0)

// libavutil
VELM_FFMPEG_FORWARD(avutil, av_buffer_create, 5)
VELM_FFMPEG_FORWARD(avutil, av_buffer_ref, 1)
VELM_FFMPEG_FORWARD(avutil, av_buffer_unref, 1)
VELM_FFMPEG_FORWARD(avutil, av_d2q, 2)
VELM_FFMPEG_FORWARD(avutil, av_dict_free, 1)
VELM_FFMPEG_FORWARD(avutil, av_dict_set, 4)
VELM_FFMPEG_FORWARD(avutil, av_frame_alloc, 0)
VELM_FFMPEG_FORWARD(avutil, av_frame_apply_cropping, 2)
VELM_FFMPEG_FORWARD(avutil, av_frame_clone, 1)
VELM_FFMPEG_FORWARD(avutil, av_frame_free, 1)
VELM_FFMPEG_FORWARD(avutil, av_frame_get_buffer, 2)
VELM_FFMPEG_FORWARD(avutil, av_frame_make_writable, 1)
VELM_FFMPEG_FORWARD(avutil, av_frame_ref, 2)
VELM_FFMPEG_FORWARD(avutil, av_frame_unref, 1)
VELM_FFMPEG_FORWARD(avutil, av_freep, 1)
VELM_FFMPEG_FORWARD(avutil, av_get_pix_fmt, 1)
VELM_FFMPEG_FORWARD(avutil, av_get_pix_fmt_name, 1)
VELM_FFMPEG_FORWARD(avutil, av_get_sample_fmt, 1)
VELM_FFMPEG_FORWARD(avutil, av_hwdevice_ctx_create, 5)
VELM_FFMPEG_FORWARD(avutil, av_hwdevice_get_type_name, 1)
VELM_FFMPEG_FORWARD(avutil, av_hwdevice_iterate_types, 1)
VELM_FFMPEG_FORWARD(avutil, av_hwframe_ctx_alloc, 1)
VELM_FFMPEG_FORWARD(avutil, av_hwframe_ctx_init, 1)
VELM_FFMPEG_FORWARD(avutil, av_hwframe_get_buffer, 3)
VELM_FFMPEG_FORWARD(avutil, av_hwframe_transfer_data, 3)
VELM_FFMPEG_FORWARD(avutil, av_image_fill_arrays, 7)
VELM_FFMPEG_FORWARD(avutil, av_image_get_buffer_size, 4)
VELM_FFMPEG_FORWARD(avutil, av_log_set_callback, 1)
VELM_FFMPEG_FORWARD(avutil, av_malloc, 1)
VELM_FFMPEG_FORWARD(avutil, av_opt_find, 5)
VELM_FFMPEG_FORWARD(avutil, av_opt_get_int, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_next, 2)
VELM_FFMPEG_FORWARD(avutil, av_opt_set, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_double, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_image_size, 5)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_int, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_pixel_fmt, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_sample_fmt, 4)
VELM_FFMPEG_FORWARD(avutil, av_opt_set_video_rate, 4)
VELM_FFMPEG_FORWARD(avutil, av_pix_fmt_desc_get, 1)
VELM_FFMPEG_FORWARD(avutil, av_strerror, 3)

// libswscale
VELM_FFMPEG_FORWARD(swscale, sws_freeContext, 1)
VELM_FFMPEG_FORWARD(swscale, sws_getContext, 10)
VELM_FFMPEG_FORWARD(swscale, sws_scale, 7)
