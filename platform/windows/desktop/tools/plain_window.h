// The window class of the test hosts' own windows: nothing but the default window procedure.
#pragma once

#include <windows.h>

inline bool RegisterPlainWindowClass(const wchar_t* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0;
}
