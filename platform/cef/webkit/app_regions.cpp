#include "cef/webkit/app_regions.h"

#include <cmath>
#include <limits>

namespace com::velmora::cef::webkit {

// Reports where the value of --app-region changes (custom properties inherit, so the descendants of a
// marked element carry its value too): in document order, each element whose value is "drag" or
// "no-drag" and differs from its parent's. The report goes out only when it changed.
const char kAppRegionScript[] = R"JS((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.velmoraAppRegions;
  if (!handler) return;
  let last = null;
  let scheduled = false;
  function collect() {
    scheduled = false;
    const values = new Map();
    const out = [];
    for (const el of document.querySelectorAll('*')) {
      const v = getComputedStyle(el).getPropertyValue('--app-region').trim();
      values.set(el, v);
      const parent = el.parentElement ? values.get(el.parentElement) : '';
      if ((v === 'drag' || v === 'no-drag') && v !== parent) {
        const r = el.getBoundingClientRect();
        if (r.width > 0 && r.height > 0) {
          out.push([Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height), v === 'drag']);
        }
      }
    }
    const text = JSON.stringify(out);
    if (text === last) return;
    last = text;
    handler.postMessage(out);
  }
  function schedule() {
    if (scheduled) return;
    scheduled = true;
    setTimeout(collect, 0);
  }
  new MutationObserver(schedule).observe(document, {subtree: true, childList: true, attributes: true});
  window.addEventListener('resize', schedule);
  window.addEventListener('scroll', schedule, true);
  window.addEventListener('load', schedule);
  schedule();
})();
)JS";

namespace {

bool to_int(JSCValue* v, int& out) {
    if (!jsc_value_is_number(v)) return false;
    double d = jsc_value_to_double(v);
    if (!std::isfinite(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return false;
    out = static_cast<int>(d);
    return true;
}

JSCValue* element(JSCValue* array, unsigned index) { return jsc_value_object_get_property_at_index(array, index); }

int length_of(JSCValue* array) {
    JSCValue* length = jsc_value_object_get_property(array, "length");
    int n = -1;
    if (!to_int(length, n)) n = -1;
    g_object_unref(length);
    return n;
}

}  // namespace

std::optional<std::vector<Draggable_Region>> regions_from_script(JSCValue* value) {
    if (!value || !jsc_value_is_array(value)) return std::nullopt;
    int n = length_of(value);
    if (n < 0 || static_cast<unsigned>(n) > kMaxAppRegions) return std::nullopt;
    std::vector<Draggable_Region> regions;
    for (int i = 0; i < n; ++i) {
        JSCValue* item = element(value, static_cast<unsigned>(i));
        bool ok = jsc_value_is_array(item) && length_of(item) == 5;
        Draggable_Region r;
        int* fields[4] = {&r.bounds.x, &r.bounds.y, &r.bounds.width, &r.bounds.height};
        for (unsigned f = 0; ok && f < 5; ++f) {
            JSCValue* part = element(item, f);
            if (f < 4) {
                ok = to_int(part, *fields[f]);
            } else {
                ok = jsc_value_is_boolean(part);
                r.draggable = ok && jsc_value_to_boolean(part);
            }
            g_object_unref(part);
        }
        g_object_unref(item);
        if (!ok || r.bounds.width < 0 || r.bounds.height < 0) return std::nullopt;
        regions.push_back(r);
    }
    return regions;
}

bool in_drag_area(const std::vector<Draggable_Region>& regions, Point point) {
    bool drag = false;
    for (auto& r : regions) {
        const Rect& b = r.bounds;
        // 64-bit sums: a rectangle at the edge of the int range must not wrap around.
        bool inside = point.x >= b.x && point.y >= b.y && int64_t(point.x) < int64_t(b.x) + b.width &&
                      int64_t(point.y) < int64_t(b.y) + b.height;
        if (inside) drag = r.draggable;
    }
    return drag;
}

}  // namespace com::velmora::cef::webkit

namespace com::velmora::cef::webkit {

std::optional<GdkWindowEdge> resize_edge_at(Size size, Point point) {
    if (point.x < 0 || point.y < 0 || point.x >= size.width || point.y >= size.height) return std::nullopt;
    const bool left = point.x < kResizeBorder, right = point.x >= size.width - kResizeBorder;
    const bool top = point.y < kResizeBorder, bottom = point.y >= size.height - kResizeBorder;
    if (!left && !right && !top && !bottom) return std::nullopt;
    // Near a corner, a press on either of its edges takes the corner.
    const bool near_left = point.x < kResizeCorner, near_right = point.x >= size.width - kResizeCorner;
    const bool near_top = point.y < kResizeCorner, near_bottom = point.y >= size.height - kResizeCorner;
    if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
    if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
    if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

}  // namespace com::velmora::cef::webkit
