// Small steps the tests of the velmora window share: waiting on a condition, X tools on the session's
// display, and the client windows the window manager manages.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cef/webkit/web_process_end.h"
#include "desktop_session.h"
#include "file_bytes.h"
#include "test_tools.h"

namespace velmora_e2e {

// A desktop with a session bus of its own, as the client's programs run on it.
inline std::unique_ptr<velmora_test::Desktop_Session> desktop_with_bus() {
  velmora_test::Desktop_Session::Options options;
  options.session_bus = true;
  return std::make_unique<velmora_test::Desktop_Session>(options);
}

// A server password as a voice server checks it (Base64 of its SHA-1), made by Python's hashlib.
inline std::string python_password_hash(const std::string& password) {
  auto r = velmora_test::run_python(
      "import base64,hashlib,sys; print(base64.b64encode(hashlib.sha1(sys.argv[1].encode()).digest()).decode())",
      {password});
  std::string out = r.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The client's logs folder in a home (the default profile).
inline std::filesystem::path client_logs(const std::filesystem::path& home) {
  return home / ".cache" / "Velmora" / "Default" / "logs";
}

// The lines saying that a web process of a program on `desktop` ended: those of the profiles' logs in its home,
// or those the programs started there wrote to their output (a program without a log file writes its log there),
// whichever are more.
inline std::vector<std::string> web_process_endings(const velmora_test::Desktop_Session& desktop) {
  using com::velmora::cef::webkit::kWebProcessEnded;
  const auto take = [](const std::string& text, std::vector<std::string>& into) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find(kWebProcessEnded) != std::string::npos) into.push_back(line);
  };
  std::vector<std::string> logged, said;
  std::error_code error;
  for (const auto& profile : std::filesystem::directory_iterator(desktop.home() / ".cache" / "Velmora", error)) {
    std::error_code unread;
    for (const auto& file : std::filesystem::directory_iterator(profile.path() / "logs", unread))
      if (file.is_regular_file()) take(velmora_test::read_file(file.path()), logged);
  }
  for (const auto& file : desktop.output_files()) take(velmora_test::read_file(file), said);
  return logged.size() >= said.size() ? logged : said;
}

// What a test's end says when the programs on `desktop` logged the end of more web processes than the test ended
// on purpose (`on_purpose`): each end with its reason; empty when none did. A test fails on it (EXPECT_EQ with ""):
// the program loads the page again, and the steps' long waits carry a test through the reload, but a person met a
// page that went blank and lost what they had typed.
inline std::string unplanned_web_process_ends(const velmora_test::Desktop_Session& desktop, int on_purpose) {
  const std::vector<std::string> endings = web_process_endings(desktop);
  const size_t allowed = static_cast<size_t>(std::max(on_purpose, 0));
  if (endings.size() <= allowed) return "";
  std::string said = std::to_string(endings.size()) + " web process(es) of the program ended, " +
                     std::to_string(allowed) + " by the test on purpose:";
  for (const auto& line : endings) said += "\n  " + line;
  return said;
}

// The steps of a test that act on the page until it changes (clicks, types, presses a key), with their tries: a page
// that drops a person's first click every time still passes through the retries, and is seen in the line print()
// writes at the test's end.
class Counted_Steps {
 public:
  // `step` names the step and what it acted on; `why` says what the step saw before it tried again.
  void count(const std::string& step, int tries, const std::string& why = "") {
    ++m_counted;
    if (tries <= 1) return;
    m_retried.push_back(step + ": " + std::to_string(tries) + " tries" + (why.empty() ? "" : " (" + why + ")"));
  }
  void print() const {
    std::string list;
    for (const auto& step : m_retried) list += (list.empty() ? "" : "; ") + step;
    std::cout << "steps tried more than once: " << (list.empty() ? "none" : list) << " (of " << m_counted
              << " counted)" << std::endl;
  }

 private:
  std::vector<std::string> m_retried;
  int m_counted = 0;
};

// True once `done` holds, polled every 100 ms; false when `limit` passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The desktop's keyring (secrets only, unlocked), once it owns its bus name (at most 30 s); null when it
// did not come up. The program keeps its records' secret there.
inline std::unique_ptr<velmora_test::Desktop_Session::Program> start_unlocked_keyring(velmora_test::Desktop_Session& desktop) {
  auto keyring = desktop.start({"sh", "-c",
                                "exec gnome-keyring-daemon --foreground --unlock --components=secrets <<EOF\n"
                                "test-login-password\nEOF\n"});
  const bool up = eventually(
      [&] {
        auto r = velmora_test::run_process({"dbus-send", "--bus=" + desktop.bus_address(), "--print-reply",
                                            "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                                            "string:org.freedesktop.secrets"},
                                           "", std::chrono::seconds(10));
        return r.out.find("boolean true") != std::string::npos;
      },
      std::chrono::seconds(30));
  return up ? std::move(keyring) : nullptr;
}

// The standard output of an X tool run on the session's display (at most 20 s).
inline std::string x_tool(const velmora_test::Desktop_Session& desktop, const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + desktop.display()};
  full.insert(full.end(), argv.begin(), argv.end());
  return velmora_test::run_process(full, {}, std::chrono::seconds(20)).out;
}

// The client windows the window manager manages.
inline std::vector<unsigned long> client_windows(const velmora_test::Desktop_Session& desktop) {
  std::vector<unsigned long> out;
  const std::string list = x_tool(desktop, {"xprop", "-root", "_NET_CLIENT_LIST"});
  // Each window id is written "0x" and hexadecimal digits.
  for (size_t at = list.find("0x"); at != std::string::npos; at = list.find("0x", at + 2)) {
    const size_t end = list.find_first_not_of("0123456789abcdef", at + 2);
    if (end == at + 2) continue;
    out.push_back(std::stoul(list.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2), nullptr, 16));
  }
  return out;
}

// Asks the window manager to close `window` as a taskbar or pager does: the "_NET_CLOSE_WINDOW" client message to
// the root window (source: a pager), sent through libX11 from Python.
inline void ask_window_manager_to_close(const velmora_test::Desktop_Session& desktop, unsigned long window) {
  static const char* kScript = R"(import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class Message(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]
display = x.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit(1)
event = Message(type=33, send_event=1, display=display, window=int(sys.argv[2]), format=32,
                message_type=x.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0))
event.data[0] = 0
event.data[1] = 2
x.XSendEvent(display, x.XDefaultRootWindow(display), 0, (1 << 19) | (1 << 20), ctypes.byref(event))
x.XFlush(display)
x.XCloseDisplay(display)
)";
  velmora_test::run_python(kScript, {desktop.display(), std::to_string(window)});
}

// The velmora window among them (its class "Velmora"); 0 while there is none.
inline unsigned long velmora_window(const velmora_test::Desktop_Session& desktop) {
  for (unsigned long w : client_windows(desktop)) {
    if (x_tool(desktop, {"xprop", "-id", std::to_string(w), "WM_CLASS"}).find("\"Velmora\"") != std::string::npos) return w;
  }
  return 0;
}

// The detail a fixture page gave with its report of `check` in the API shell's output ("page: <check> true
// <JSON>"), read as JSON; null while it has not come.
inline nlohmann::json page_detail(const std::string& shell_output, const std::string& check) {
  std::istringstream in(shell_output);
  const std::string prefix = "page: " + check + " true ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return nlohmann::json::parse(line.substr(prefix.size()), nullptr, false);
  }
  return nullptr;
}

}  // namespace velmora_e2e
