/*
 * Puts a small numbered badge on a window's taskbar button and asks for attention by flashing that
 * button. set_taskbar_badge maps the count to a cell of the sprite strip, DrawBadge copies that
 * cell onto a clear bitmap, and the bitmap is encoded as PNG so that an icon can be built from its
 * bytes. The icon then goes to the caller's setter or to set_taskbar_overlay. GDI+ runs only
 * between the start and the shutdown in set_taskbar_badge, so DrawBadge must not let a GDI+ object
 * outlive its own call.
 */
#include "windows/desktop/taskbar_badge.h"

#include <objidl.h>
#include <gdiplus.h>
#include <shobjidl.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "windows/desktop/common/taskbar_badge_rules.h"

namespace com::velmora::client::ui {

namespace {

const wchar_t kDescription[] = L"Unread Counter";
const int kStripResource = 103;
// The PNG encoder of the drawing library.
const CLSID kPngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

// The strip's bytes in a movable block with a stream on it (the stream does not own the block); both stay until
// the drawing is done.
struct Strip_Stream {
  HGLOBAL block = nullptr;
  IStream* stream = nullptr;
  // Any step that fails leaves `stream` null, the one thing DrawBadge tests; a block allocated by
  // then is still freed by the destructor.
  Strip_Stream() {
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(kStripResource), L"RT_RCDATA");
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(module, found) : 0;
    if (bytes == nullptr || size == 0) return;
    // The resource's memory is no movable global block, which the stream needs, hence the copy.
    block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* copy = block ? GlobalLock(block) : nullptr;
    if (copy == nullptr) return;
    memcpy(copy, bytes, size);
    GlobalUnlock(block);
    if (CreateStreamOnHGlobal(block, FALSE, &stream) != S_OK) stream = nullptr;
  }
  ~Strip_Stream() {
    // The stream goes first, since it still refers to the block; FALSE at its creation left
    // freeing the block to this destructor.
    if (stream) stream->Release();
    if (block) GlobalFree(block);
  }
};

// The encoded PNG of the bitmap; empty when encoding failed.
std::vector<BYTE> EncodePng(Gdiplus::Bitmap& bitmap) {
  std::vector<BYTE> out;
  IStream* stream = nullptr;
  // With TRUE the stream owns its memory and frees it on Release, so the bytes are copied out
  // before that.
  if (CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK) return out;
  STATSTG stat{};
  HGLOBAL memory = nullptr;
  if (bitmap.Save(stream, &kPngEncoder, nullptr) == Gdiplus::Ok && stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
      GetHGlobalFromStream(stream, &memory) == S_OK) {
    if (const auto* bytes = static_cast<const BYTE*>(GlobalLock(memory))) {
      // The length comes from Stat because the global block can be larger than the PNG written
      // into it.
      out.assign(bytes, bytes + stat.cbSize.QuadPart);
      GlobalUnlock(memory);
    }
  }
  stream->Release();
  return out;
}

// The 16 by 16 overlay of the strip's cell; null when it could not be made.
HICON DrawBadge(int cell) {
  std::vector<BYTE> png;
  {
    Gdiplus::Bitmap badge(16, 16, PixelFormat32bppARGB);
    {
      // The inner scope ends the Graphics before the bitmap is encoded.
      Gdiplus::Graphics graphics(&badge);
      graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
      Strip_Stream strip;
      if (strip.stream != nullptr) {
        // Declared after `strip` and so destroyed before it: GDI+ may read from the stream for as
        // long as the image lives.
        std::unique_ptr<Gdiplus::Bitmap> sprites(Gdiplus::Bitmap::FromStream(strip.stream));
        if (sprites && sprites->GetLastStatus() == Gdiplus::Ok) {
          const Badge_Source source = BadgeSource(cell);
          graphics.DrawImage(sprites.get(), Gdiplus::Rect(0, 0, 16, 16), source.x, source.y, source.width,
                             source.height, Gdiplus::UnitPixel);
        }
      }
    }
    png = EncodePng(badge);
  }
  if (png.empty()) return nullptr;
  return CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE, 0x30000, 16, 16,
                                  LR_DEFAULTCOLOR);
}

}  // namespace

HRESULT set_taskbar_overlay(HWND window, HICON icon, const wchar_t* description) {
  ITaskbarList3* list = nullptr;
  const HRESULT made = CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                        reinterpret_cast<void**>(&list));
  if (FAILED(made)) return made;
  const HRESULT set = list->SetOverlayIcon(window, icon, description);
  list->Release();
  return set;
}

void set_taskbar_badge(HWND window, int32_t count, int32_t& badge_count, const Badge_Overlay_Setter& set_overlay) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) throw std::runtime_error("GdiplusStartup");
  // No cell means no icon, and a null icon removes the overlay.
  const std::optional<int> cell = BadgeCell(count);
  HICON icon = cell ? DrawBadge(*cell) : nullptr;
  if (set_overlay)
    set_overlay(window, icon, kDescription);
  else
    set_taskbar_overlay(window, icon, kDescription);
  // The icon is destroyed as soon as the setter returns, so a custom setter that needs it longer
  // must copy it.
  if (icon != nullptr) DestroyIcon(icon);
  badge_count = count;
  Gdiplus::GdiplusShutdown(token);
}

void flash_taskbar_button(HWND window) {
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  flash.uCount = 3;
  flash.dwTimeout = 1000;
  FlashWindowEx(&flash);
}

}  // namespace com::velmora::client::ui
