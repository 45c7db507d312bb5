// Opening an FFmpeg hardware device of one type, trying the VA-API drivers one after another. The driver is
// named in the attempt's options, never set in the process environment (other threads read it); callers take
// turns through one process-wide lock all the same.
#pragma once

#include <string>

struct AVBufferRef;
struct AVDictionary;

namespace com::velmora::video::codec {

// FFmpeg's hardware device types the opening treats apart.
constexpr int kHwDeviceTypeVaapi = 3;
constexpr int kHwDeviceTypeQsv = 5;
constexpr int kHwDeviceTypeDrm = 8;

// A new reference to a device of `device_type`, or null when no attempt opened one. VA-API and Quick Sync try
// the driver of the environment (LIBVA_DRIVER_NAME or libva's choice), then "iHD", then "i915" (the option
// "driver" of the attempt); DRM opens "/dev/dri/renderD128"; the rest FFmpeg's default device.
AVBufferRef* create_hw_device(int device_type);

// A new frames context of `format` surfaces holding `sw_format` pictures over `device` (pool of 8), or null;
// `init_failed` tells a refused initialisation from a failed allocation.
AVBufferRef* create_hw_frames_context(AVBufferRef* device, int format, int sw_format, int width, int height,
                                      bool* init_failed = nullptr);

// The first offered format (a list ended by -1) that is a hardware surface format, or -1.
int first_hw_pixel_format(const int* offered);

// The function the opening calls, FFmpeg's av_hwdevice_ctx_create unless a test replaced it; an empty
// function puts FFmpeg's back.
using HwDeviceCreateFunction = int (*)(AVBufferRef** device, int type, const char* path, AVDictionary* options,
                                       int flags);
void set_hw_device_create_for_testing(HwDeviceCreateFunction create);

}  // namespace com::velmora::video::codec
