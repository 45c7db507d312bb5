/*
 * Reads a window's pixels from the X server into a packed RGB buffer that tests can inspect or
 * save. take_screenshot() fills the size and the pixels together or returns an empty Screenshot,
 * which is how it tells a failure. The methods of Screenshot work on that copy alone, after the
 * display connection has closed.
 */
#include "x_screenshot.h"

#include <cstdlib>

#include <stb_image_write.h>

// Last: X11's headers define macros (None, Bool) that other headers' names clash with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmora_test {

size_t Screenshot::count(uint32_t color) const {
    size_t n = 0;
    uint8_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
    // Each comparison adds 0 or 1; for 0xFF8000 a pixel must hold 255, 128, 0.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb[i] == r && rgb[i + 1] == g && rgb[i + 2] == b;
    return n;
}

uint32_t Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // In a picture 100 wide, pixel (2, 1) starts at byte (1 * 100 + 2) * 3 = 306.
    const size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    if (i + 2 >= rgb.size()) return 0;
    return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

bool Screenshot::save_png(const std::filesystem::path& path) const {
    if (empty()) return false;
    return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

Screenshot take_screenshot(const std::string& display_name, unsigned long window) {
    Screenshot shot;
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) return shot;
    Window target = window ? window : DefaultRootWindow(display);
    XWindowAttributes attributes;
    // XGetImage on an unmapped window raises an X error, and Xlib's default handler ends the
    // program.
    if (XGetWindowAttributes(display, target, &attributes) && attributes.map_state == IsViewable) {
        XImage* image = XGetImage(display, target, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image) {
            shot.width = image->width;
            shot.height = image->height;
            shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
            for (int y = 0; y < shot.height; ++y) {
                for (int x = 0; x < shot.width; ++x) {
                    unsigned long pixel = XGetPixel(image, x, y);
                    size_t at = (static_cast<size_t>(y) * shot.width + x) * 3;
                    // The shifts fit the masks 0xFF0000, 0xFF00 and 0xFF: pixel 0x336699 gives
                    // 0x33, 0x66, 0x99.
                    shot.rgb[at] = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
                    shot.rgb[at + 1] = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
                    shot.rgb[at + 2] = static_cast<uint8_t>(pixel & image->blue_mask);
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return shot;
}

std::filesystem::path test_output_dir() {
    const char* dir = std::getenv("VELMORA_TEST_OUTPUT_DIR");
    // An empty variable counts as not set.
    std::filesystem::path path = dir && *dir ? dir : std::filesystem::current_path() / "test-output";
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace velmora_test
