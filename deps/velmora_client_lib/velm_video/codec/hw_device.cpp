/*
 * Opens hardware devices, builds frames contexts over them and picks hardware formats from
 * FFmpeg's lists. Device creation goes through a replaceable function pointer, which shares one
 * lock with the attempts that use it. The references returned belong to the caller, and failure is
 * a null reference or AV_PIX_FMT_NONE.
 */
#include "velmora_client_lib/velm_video/codec/hw_device.h"

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace com::velmora::video::codec {

namespace {

// Gives av_hwdevice_ctx_create the plain-int signature of HwDeviceCreateFunction, so that the
// header needs no FFmpeg enum.
int ffmpeg_create(AVBufferRef** device, int type, const char* path, AVDictionary* options, int flags)
{
    return av_hwdevice_ctx_create(device, static_cast<AVHWDeviceType>(type), path, options, flags);
}

std::mutex& device_lock()
{
    static std::mutex lock;
    return lock;
}

HwDeviceCreateFunction create_function = ffmpeg_create;  // read and written under device_lock()

}  // namespace

AVBufferRef* create_hw_device(int device_type)
{
    const char* path = device_type == kHwDeviceTypeDrm ? "/dev/dri/renderD128" : nullptr;
    std::vector<std::string> drivers{""};
    if (device_type == kHwDeviceTypeVaapi || device_type == kHwDeviceTypeQsv) drivers = {"", "iHD", "i915"};

    // Held over all attempts, so the function cannot be swapped between two drivers. The lock is
    // not recursive: a replacement function must not call back into create_hw_device.
    std::lock_guard guard(device_lock());
    for (const auto& driver : drivers) {
        // The driver goes with the attempt ("driver": libva's vaSetDriverName), never through the process
        // environment: other threads read that environment while this runs, and a setenv that grows it frees
        // the array under them. Without it libva takes LIBVA_DRIVER_NAME or its own choice.
        AVDictionary* options = nullptr;
        if (!driver.empty()) av_dict_set(&options, "driver", driver.c_str(), 0);
        AVBufferRef* device = nullptr;
        // The options are passed by value and stay ours, so they are freed after each attempt,
        // whether it worked or not.
        const int result = create_function(&device, device_type, path, options, 0);
        av_dict_free(&options);
        if (result >= 0 && device) return device;
        av_buffer_unref(&device);
    }
    return nullptr;
}

AVBufferRef* create_hw_frames_context(AVBufferRef* device, int format, int sw_format, int width, int height,
                                      bool* init_failed)
{
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (!frames) return nullptr;
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = static_cast<AVPixelFormat>(format);
    context->sw_format = static_cast<AVPixelFormat>(sw_format);
    context->width = width;
    context->height = height;
    context->initial_pool_size = 8;
    // Initialisation reads the fields set above, so they must come first. On failure the unref
    // also sets `frames` to null, which is what is then returned; `init_failed` is written only
    // here, so the caller must start it at false.
    if (av_hwframe_ctx_init(frames) < 0) {
        av_buffer_unref(&frames);
        if (init_failed) *init_failed = true;
    }
    return frames;
}

int first_hw_pixel_format(const int* offered)
{
    for (const int* f = offered; f && *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(*f));
        if (descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
    }
    return AV_PIX_FMT_NONE;
}

void set_hw_device_create_for_testing(HwDeviceCreateFunction create)
{
    std::lock_guard guard(device_lock());
    create_function = create ? create : ffmpeg_create;
}

}  // namespace com::velmora::video::codec
