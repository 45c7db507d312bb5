#include "input/keyboard_key_name.h"

#include <dlfcn.h>

#include <cstdint>
#include <mutex>

#include "input/key_descriptions.h"

namespace com::velmora::client::ui {
namespace {

struct X_Names {
  void* display = nullptr;
  unsigned long (*keycode_to_keysym)(void*, unsigned char, int, int) = nullptr;
  char* (*keysym_to_string)(unsigned long) = nullptr;
};

// Opened on first use and kept for the process; a failed open is not tried again.
X_Names& Names() {
  static std::once_flag once;
  static X_Names names;
  std::call_once(once, [] {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
    if (!x11) return;
    auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto init_threads = reinterpret_cast<int (*)()>(dlsym(x11, "XInitThreads"));
    auto synchronize = reinterpret_cast<void* (*)(void*, int)>(dlsym(x11, "XSynchronize"));
    names.keysym_to_string = reinterpret_cast<char* (*)(unsigned long)>(dlsym(x11, "XKeysymToString"));
    names.keycode_to_keysym =
        reinterpret_cast<unsigned long (*)(void*, unsigned char, int, int)>(dlsym(x11, "XkbKeycodeToKeysym"));
    if (!open_display || !init_threads || !synchronize || !names.keysym_to_string || !names.keycode_to_keysym) {
      return;
    }
    init_threads();
    names.display = open_display(nullptr);
    if (names.display) synchronize(names.display, 1);
  });
  return names;
}

std::mutex& DisplayLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string KeyboardKeyName::Get(const std::string& key) {
  int32_t code;
  if (!ParseKeyNumber(key, code) || code > 255) return key;
  X_Names& names = Names();
  if (!names.display) return key;
  std::lock_guard<std::mutex> lock(DisplayLock());
  unsigned long keysym = names.keycode_to_keysym(names.display, static_cast<unsigned char>(code), 0, 0);
  if (keysym == 0) return "";
  const char* name = names.keysym_to_string(keysym);
  return name ? name : "";
}

}  // namespace com::velmora::client::ui
