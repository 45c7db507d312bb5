// Whether the machine has a GPU to draw with, read from its device folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cef/webkit/webkit_engine.h"

namespace {

using com::velmora::cef::webkit::gpu_device_present;

TEST(GpuDevice, OnlyARenderNodeOrNvidiasOwnDeviceCounts) {
    struct Case {
        std::vector<std::string> files;
        bool present;
    };
    const Case cases[] = {
        {{}, false},                                  // no dri folder at all: a container or a virtual machine
        {{"dri/"}, false},                            // an empty one
        {{"dri/card0"}, false},                       // a display-only driver (no GL of its own)
        {{"dri/card0", "dri/renderD128"}, true},
        {{"nvidiactl"}, true},
        {{"dri/by-path/"}, false},
    };
    const auto root = std::filesystem::temp_directory_path() / ("gpu-device-test-" + std::to_string(getpid()));
    for (const auto& c : cases) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::string listed;
        for (const auto& f : c.files) {
            listed += f + " ";
            if (f.back() == '/') {
                std::filesystem::create_directories(root / f);
            } else {
                std::filesystem::create_directories((root / f).parent_path());
                std::ofstream(root / f).put(0);
            }
        }
        EXPECT_EQ(gpu_device_present(root), c.present) << "with " << listed;
    }
    std::filesystem::remove_all(root);
}

}  // namespace
