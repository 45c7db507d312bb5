// The taskbar badge and the main window's Windows parts under Wine, run by the Linux tree's tests. "badge": a
// window of its own gets the badge of each count given; each call to the taskbar is reported with the strip
// cell the overlay shows (found by comparing its pixels with every cell of the strip built into this program),
// its description and the taskbar's answer, and the count stored afterwards. "main-window": a window given the
// native style, a saved placement and the subclass, then minimized, restored, sent Alt+F4 and the taskbar
// button's creation, with a recording shell. Values are hex-encoded (host_output.h).
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host_output.h"
#include "plain_window.h"
#include "windows/desktop/common/taskbar_badge_rules.h"
#include "windows/desktop/main_window.h"
#include "windows/desktop/taskbar_badge.h"
#include "windows/desktop/wide_text.h"
#include "windows/test_host_start.h"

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

  RegisterPlainWindowClass(L"VL Badge Test");
  HWND window = CreateWindowExW(0, L"VL Badge Test", L"Badge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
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


// The shell as the subclass sees it, with the preferences and the root window's kind set by the scenario; its
// calls are noted.
struct Recording_Shell : Main_Window_Shell {
  HWND window = nullptr;
  bool minimize_to_tray = false;
  bool ignore_exit_request = false;
  std::optional<bool> main_window = true;
  std::string calls;
  bool BoolPreference(const char* name) override {
    const std::string key = name;
    if (key == "application.minimize_to_tray") return minimize_to_tray;
    if (key == "application.ignore_exit_request") return ignore_exit_request;
    return false;
  }
  std::optional<bool> IsMainWindow() override { return main_window; }
  void HideToTray() override {
    calls += "hide;";
    ShowWindow(window, SW_HIDE);
  }
  void ShowMinimized() override { calls += "show_minimized;"; }
  void SetExitRequested() override { calls += "exit;"; }
  // The calls since the last look, with the window's (visible, minimized) state.
  std::string Take() {
    std::string out = calls + ":" + std::to_string(IsWindowVisible(window) != FALSE) + ":" +
                      std::to_string(IsIconic(window) != FALSE);
    calls.clear();
    return out;
  }
};

std::string PlacementText(const std::optional<WindowPlacement>& p) {
  if (!p) return "none";
  const com::velmora::cef::Rect& r = p->normal_bounds;
  return std::to_string(p->show_state) + ":" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
         std::to_string(r.width) + "," + std::to_string(r.height) + ":" +
         std::to_string(p->minimized_position.has_value()) + std::to_string(p->maximized_position.has_value());
}

int MainWindow() {
  RegisterPlainWindowClass(L"VL Main Window Test");
  HWND window = CreateWindowExW(0, L"VL Main Window Test", L"Velmora", WS_POPUP, 50, 50, 300, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 4;
  const auto [width, height] = get_screen_size();
  Line("screen", Hex(std::to_string(width) + ":" + std::to_string(height)));

  Recording_Shell shell;
  shell.window = window;
  Main_Window_State state;
  state.shell = &shell;
  std::string overlays;
  state.overlay = [&](HWND, HICON icon, const wchar_t*) {
    overlays += std::to_string(icon != nullptr) + ";";
    return S_OK;
  };

  set_native_window_style(window);
  // The system adds sibling clipping to every top-level window.
  Line("style", Hex(std::to_string(GetWindowLongW(window, GWL_STYLE) & ~(WS_VISIBLE | WS_CLIPSIBLINGS))));
  ShowWindow(window, SW_SHOW);
  WindowPlacement saved;
  saved.normal_bounds = {100, 120, 640, 480};
  saved.show_state = SW_SHOWMAXIMIZED;
  install_native_window(state, window, saved);
  Line("placed", Hex(std::to_string(IsZoomed(window) != FALSE) + ":" + std::to_string(IsWindowVisible(window) != FALSE)));
  Line("read", Hex(PlacementText(read_native_placement(window))));
  ShowWindow(window, SW_RESTORE);
  Line("restored", Hex(PlacementText(read_native_placement(window))));

  // Minimize to the tray off, on for a window that is not the main one, on where the root window is not found.
  const auto minimize_and_back = [&](const std::string& tag) {
    ShowWindow(window, SW_MINIMIZE);
    Line(tag, Hex(shell.Take()));
    ShowWindow(window, SW_RESTORE);
    shell.calls.clear();
  };
  minimize_and_back("off");
  shell.minimize_to_tray = true;
  shell.main_window = false;
  minimize_and_back("other");
  shell.main_window = std::nullopt;
  minimize_and_back("unfound");

  // The main window: hidden instead of minimized; a restore at once hides it again, a later one restores.
  shell.main_window = true;
  ShowWindow(window, SW_MINIMIZE);
  Line("main", Hex(shell.Take()));
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  Line("quick_restore", Hex(shell.Take()));
  Sleep(600);
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  Line("late_restore", Hex(shell.Take()));

  // Alt+F4 without and with the preference.
  SendMessageW(window, WM_SYSKEYDOWN, VK_F4, 0);
  shell.ignore_exit_request = true;
  SendMessageW(window, WM_SYSKEYDOWN, VK_F4, 0);
  SendMessageW(window, WM_SYSKEYDOWN, VK_F5, 0);
  Line("alt_f4", Hex(shell.calls));

  // The badge set, then set again with the remembered count when the taskbar button is created anew.
  set_window_badge(state, window, 12);
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  set_window_badge(state, window, 0);
  SendMessageW(window, RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  Line("badge", Hex(overlays + ":" + std::to_string(state.badge_count)));
  DestroyWindow(window);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  velmora_test::say_host_started();
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "badge") {
    std::vector<int32_t> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    return Badge(counts);
  }
  if (scenario == "main-window") return MainWindow();
  std::fprintf(stderr, "unknown scenario\n");
  return 2;
}
