// What a person sees on a test's X display: the pixels of a window (or the whole screen) as read back from
// the X server, written as a PNG the test keeps in its output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora_test {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;   // row after row, three bytes a pixel

    bool empty() const { return rgb.empty(); }
    // How many pixels have exactly this colour (0xRRGGBB).
    size_t count(uint32_t color) const;
    // The colour (0xRRGGBB) at that pixel; 0 outside the picture.
    uint32_t at(int x, int y) const;
    // Writes the pixels as PNG; false when it cannot.
    bool save_png(const std::filesystem::path& path) const;
};

// The window's pixels (0: the root window, the whole screen) on `display` (":N"); empty when it cannot be
// read (no display, no such window, an unmapped window).
Screenshot take_screenshot(const std::string& display, unsigned long window = 0);

// Where a test keeps what it wants looked at later (screenshots): VELMORA_TEST_OUTPUT_DIR when set, else
// "test-output" in the working directory; created when missing.
std::filesystem::path test_output_dir();

}  // namespace velmora_test
