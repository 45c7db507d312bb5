// The taskbar badge under Wine, run by the Linux tree's tests: a window of its own gets the badge of each count
// given; each call to the taskbar is reported with the strip cell the overlay shows (found by comparing its
// pixels with every cell of the strip built into this program), its description and the taskbar's answer, and
// the count stored afterwards. Values are hex-encoded (host_output.h).
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_output.h"
#include "windows/desktop/common/taskbar_badge_rules.h"
#include "windows/desktop/taskbar_badge.h"
#include "windows/desktop/wide_text.h"

using namespace com::velmora::client::ui;

namespace {

using Pixels = std::vector<uint32_t>;  // 16 by 16, top row first, BGRA in memory

// The strip's cells as the drawing library reads them from this program's resource.
std::vector<Pixels> StripCells() {
  std::vector<Pixels> cells;
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(103), L"RT_RCDATA");
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const auto* bytes = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  IStream* stream = bytes ? SHCreateMemStream(bytes, SizeofResource(nullptr, found)) : nullptr;
  if (stream == nullptr) return cells;
  {
    Gdiplus::Bitmap strip(stream);
    for (int cell = 0; cell < 10 && strip.GetLastStatus() == Gdiplus::Ok; ++cell) {
      const Badge_Source source = BadgeSource(cell);
      Gdiplus::Rect rect(source.x, source.y, source.width, source.height);
      Gdiplus::BitmapData data{};
      if (strip.LockBits(&rect, Gdiplus::ImageLockModeRead, PixelFormat32bppARGB, &data) != Gdiplus::Ok) break;
      Pixels pixels;
      for (int y = 0; y < 16; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(data.Scan0) + y * data.Stride);
        pixels.insert(pixels.end(), row, row + 16);
      }
      strip.UnlockBits(&data);
      cells.push_back(pixels);
    }
  }
  stream->Release();
  return cells;
}

// The colour pixels of an icon.
Pixels IconPixels(HICON icon) {
  ICONINFO info{};
  Pixels pixels(16 * 16);
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 16;
  format.bmiHeader.biHeight = -16;  // top row first
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  const int rows = info.hbmColor ? GetDIBits(screen, info.hbmColor, 0, 16, pixels.data(), &format, DIB_RGB_COLORS) : 0;
  ReleaseDC(nullptr, screen);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return rows == 16 ? pixels : Pixels();
}

// "none" without an icon, the index of the strip cell whose pixels the icon has, or "other".
std::string CellOf(HICON icon, const std::vector<Pixels>& cells) {
  if (icon == nullptr) return "none";
  const Pixels pixels = IconPixels(icon);
  for (size_t cell = 0; cell < cells.size(); ++cell)
    if (pixels == cells[cell]) return std::to_string(cell);
  return "other";
}

int Badge(const std::vector<int32_t>& counts) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 3;
  const std::vector<Pixels> cells = StripCells();
  Line("cells", Hex(std::to_string(cells.size())));

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"VL Badge Test";
  RegisterClassExW(&window_class);
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Badge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                200, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (window == nullptr) return 4;

  int32_t stored = -100;
  for (int32_t count : counts) {
    std::string seen = "not called";
    set_taskbar_badge(window, count, stored, [&](HWND target, HICON icon, const wchar_t* description) {
      const HRESULT result = set_taskbar_overlay(target, icon, description);
      char code[16];
      std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(result));
      seen = std::to_string(target == window) + ":" + CellOf(icon, cells) + ":" +
             com::velmora::windows_text::wideToUtf8(description, lstrlenW(description)) + ":" + code;
      return result;
    });
    Line("badge", Hex(std::to_string(count) + ":" + seen + ":" + std::to_string(stored)));
  }
  DestroyWindow(window);
  Gdiplus::GdiplusShutdown(token);
  CoUninitialize();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "badge") {
    std::vector<int32_t> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    return Badge(counts);
  }
  std::fprintf(stderr, "unknown scenario\n");
  return 2;
}
