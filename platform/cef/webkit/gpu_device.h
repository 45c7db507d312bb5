// Whether the machine has a GPU to draw with. Header only: the window tests ask it too, to know which road
// the program takes on the machine they run on, without linking WebKit.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace com::velmora::cef::webkit {

// Whether the machine has a GPU that GL can draw with: a render node under `devices`/dri, or the device of
// NVIDIA's own driver. Without one, GL is a software rasteriser: composited pages then cost more CPU than
// pages drawn on it directly, and WebKit's painting threads crash in it on a loaded machine.
inline bool gpu_device_present(const std::filesystem::path& devices = "/dev") {
    std::error_code error;
    for (std::filesystem::directory_iterator it(devices / "dri", error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return std::filesystem::exists(devices / "nvidiactl", error);
}

}  // namespace com::velmora::cef::webkit
