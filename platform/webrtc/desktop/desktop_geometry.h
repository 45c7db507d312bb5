// Points, sizes and rectangles of the desktop, in pixels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace webrtc {

// A point or an offset. `add` and `subtract` return a new vector and leave both operands
// unchanged; coordinates may be negative.
class DesktopVector {
public:
    DesktopVector() = default;
    DesktopVector(int32_t x, int32_t y) : x_(x), y_(y) {}
    int32_t x() const { return x_; }
    int32_t y() const { return y_; }
    void set(int32_t x, int32_t y) { x_ = x; y_ = y; }
    bool is_zero() const { return x_ == 0 && y_ == 0; }
    bool equals(const DesktopVector& o) const { return x_ == o.x_ && y_ == o.y_; }
    DesktopVector add(const DesktopVector& o) const { return {x_ + o.x_, y_ + o.y_}; }
    DesktopVector subtract(const DesktopVector& o) const { return {x_ - o.x_, y_ - o.y_}; }

private:
    int32_t x_ = 0, y_ = 0;
};

class DesktopSize {
public:
    DesktopSize() = default;
    DesktopSize(int32_t w, int32_t h) : w_(w), h_(h) {}
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    // Sides are stored as given, so a negative one is possible and counts as empty, just like
    // zero.
    bool is_empty() const { return w_ <= 0 || h_ <= 0; }
    bool equals(const DesktopSize& o) const { return w_ == o.w_ && h_ == o.h_; }
    void set(int32_t w, int32_t h) { w_ = w; h_ = h; }

private:
    int32_t w_ = 0, h_ = 0;
};

// Left and top inclusive, right and bottom exclusive.
class DesktopRect {
public:
    DesktopRect() = default;
    static DesktopRect MakeSize(const DesktopSize& s) { return DesktopRect(0, 0, s.width(), s.height()); }
    static DesktopRect MakeWH(int32_t w, int32_t h) { return DesktopRect(0, 0, w, h); }
    // Turns a size into exclusive edges: (10, 20, 30, 40) gives right 40 and bottom 60. The sums
    // must fit in int32_t.
    static DesktopRect MakeXYWH(int32_t x, int32_t y, int32_t w, int32_t h) { return DesktopRect(x, y, x + w, y + h); }
    static DesktopRect MakeLTRB(int32_t l, int32_t t, int32_t r, int32_t b) { return DesktopRect(l, t, r, b); }
    static DesktopRect MakeOriginSize(const DesktopVector& o, const DesktopSize& s) { return MakeXYWH(o.x(), o.y(), s.width(), s.height()); }
    int32_t left() const { return l_; }
    int32_t top() const { return t_; }
    int32_t right() const { return r_; }
    int32_t bottom() const { return b_; }
    // Negative when the edges are inverted, which `MakeLTRB` does not prevent; `is_empty` covers
    // that case.
    int32_t width() const { return r_ - l_; }
    int32_t height() const { return b_ - t_; }
    DesktopVector top_left() const { return {l_, t_}; }
    DesktopSize size() const { return {width(), height()}; }
    bool is_empty() const { return l_ >= r_ || t_ >= b_; }
    bool equals(const DesktopRect& o) const { return l_ == o.l_ && t_ == o.t_ && r_ == o.r_ && b_ == o.b_; }
    // With edges 0 and 100, x = 99 is inside and x = 100 is not. An empty rectangle contains no
    // point.
    bool Contains(const DesktopVector& p) const { return p.x() >= l_ && p.x() < r_ && p.y() >= t_ && p.y() < b_; }
    // Compares edges only, so an empty rectangle lying within the edges, even on the right or
    // bottom one, counts as contained.
    bool ContainsRect(const DesktopRect& o) const { return o.l_ >= l_ && o.t_ >= t_ && o.r_ <= r_ && o.b_ <= b_; }
    // This rectangle cut to `o` (empty when they do not overlap).
    void IntersectWith(const DesktopRect& o) {
        l_ = std::max(l_, o.l_);
        t_ = std::max(t_, o.t_);
        r_ = std::min(r_, o.r_);
        b_ = std::min(b_, o.b_);
        // Without overlap the edges cross: 0..10 cut to 20..30 leaves left 20 and right 10.
        // Zeroing them all keeps width and height from going negative.
        if (is_empty()) l_ = t_ = r_ = b_ = 0;
    }
    // The smallest rectangle holding both.
    void UnionWith(const DesktopRect& o) {
        // An empty rectangle must not take part: a default one would pull the union's corner to
        // (0, 0).
        if (o.is_empty()) return;
        if (is_empty()) {
            *this = o;
            return;
        }
        // The gap between the two is included: 0..10 and 20..30 become 0..30.
        l_ = std::min(l_, o.l_);
        t_ = std::min(t_, o.t_);
        r_ = std::max(r_, o.r_);
        b_ = std::max(b_, o.b_);
    }
    // Both edges of each axis move by the same amount, so the size is kept; the moved edges must
    // still fit in int32_t.
    void Translate(int32_t dx, int32_t dy) {
        l_ += dx;
        r_ += dx;
        t_ += dy;
        b_ += dy;
    }
    void Translate(const DesktopVector& d) { Translate(d.x(), d.y()); }

private:
    // Private, so callers go through the named factories, which tell whether the last two numbers
    // are a size or edges.
    DesktopRect(int32_t l, int32_t t, int32_t r, int32_t b) : l_(l), t_(t), r_(r), b_(b) {}
    int32_t l_ = 0, t_ = 0, r_ = 0, b_ = 0;
};

}  // namespace webrtc
