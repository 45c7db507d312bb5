// What the benchmarks of the whole program on a desktop of their own share: the watch for the first title a
// mapped window gets (a page's load listener sets it), and readings of a process from /proc.
#pragma once

#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace velmora_bench {

using Clock = std::chrono::steady_clock;

// Watches the display for the first _NET_WM_NAME write to a window after that window was mapped.
class Title_Watch {
 public:
  explicit Title_Watch(const std::string& display) {
    m_display = XOpenDisplay(display.c_str());
    if (!m_display) return;
    m_name = XInternAtom(m_display, "_NET_WM_NAME", False);
    XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
    XSync(m_display, False);
  }
  ~Title_Watch() {
    if (m_display) XCloseDisplay(m_display);
  }
  bool ok() const { return m_display != nullptr; }

  // Waits until a mapped window's title is written; the time it was seen, or none after `limit`.
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int fd = ConnectionNumber(m_display);
    while (Clock::now() < deadline) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == CreateNotify) {
          XSelectInput(m_display, event.xcreatewindow.window, PropertyChangeMask | StructureNotifyMask);
        } else if (event.type == MapNotify) {
          m_mapped[event.xmap.window] = true;
        } else if (event.type == PropertyNotify && event.xproperty.atom == m_name &&
                   event.xproperty.state == PropertyNewValue && m_mapped[event.xproperty.window]) {
          return Clock::now();
        }
      }
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{0, 20000};
      select(fd + 1, &set, nullptr, nullptr, &tv);
    }
    return std::nullopt;
  }

 private:
  Display* m_display = nullptr;
  Atom m_name = 0;
  std::map<Window, bool> m_mapped;
};

// Kilobytes of a /proc status line ("VmRSS:") or of smaps_rollup's "Pss:".
inline long kilobytes(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// Wake-ups and CPU time of one process so far: the context switches of all its threads (each one a thread
// that went to sleep or was put off the core), and its user plus system time.
struct Process_Activity {
  uint64_t switches = 0;
  double cpu_seconds = 0;
  std::map<std::string, uint64_t> switches_by_thread;   // by thread name, threads of one name summed
};

inline Process_Activity activity_of(int pid) {
  Process_Activity out;
  const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    uint64_t switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.find("ctxt_switches:") != std::string::npos) switches += std::stoull(line.substr(line.find(':') + 1));
    }
    out.switches += switches;
    out.switches_by_thread[name] += switches;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command's closing parenthesis: utime and stime are the 12th and 13th of them.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  uint64_t ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12 || i == 13) ticks += std::stoull(field);
  }
  out.cpu_seconds = static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return out;
}

}  // namespace velmora_bench
