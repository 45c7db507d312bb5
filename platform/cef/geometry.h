// Points, sizes and rectangles in pixels, as the window calls take them.
#pragma once

namespace com::velmora::cef {

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A part of the page by which the frameless window may be dragged (or, when not draggable, may not).
struct Draggable_Region {
    Rect bounds;
    bool draggable = false;
    friend bool operator==(const Draggable_Region&, const Draggable_Region&) = default;
};

}  // namespace com::velmora::cef
