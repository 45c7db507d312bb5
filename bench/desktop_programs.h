// What the benchmarks of the whole program on a desktop of their own share: the watch for the first title a
// mapped window gets (a page's load listener sets it), and readings of a process from /proc.
#pragma once

#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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

  // Waits until a mapped window's title is written; the time it was seen, or none after `limit`, or none as
  // soon as `ended` answers true (the program that was to set it is gone: nothing will come).
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit, const std::function<bool()>& ended = {}) {
    auto deadline = Clock::now() + limit;
    int fd = ConnectionNumber(m_display);
    while (Clock::now() < deadline) {
      if (auto seen = take_events()) return seen;
      if (ended && ended()) {
        // What the program wrote before it went may still be on its way: one round trip brings it in.
        XSync(m_display, False);
        return take_events();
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
  // Handles the events that arrived; the time the title was seen when one of them wrote it.
  std::optional<Clock::time_point> take_events() {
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
    return std::nullopt;
  }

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

// Wake-ups and CPU time of a process and all its descendants so far (the program's web processes and helpers
// are its cost too): a wake-up is a voluntary context switch (a thread that slept and was woken again), and
// preemptions (involuntary switches, which the machine's other load makes) are counted apart; the CPU time is
// user plus system time. Threads are named "process/thread" (process and thread names as the kernel keeps
// them), threads of one name summed.
// A snapshot of a process tree's threads, by thread id (ids are not reused within a measurement's seconds);
// since() gives the counts between two snapshots over the threads and processes still there at the second,
// so one that ended meanwhile takes nothing away.
struct Process_Activity {
  struct Thread {
    std::string name;   // "<command>/<thread name>"
    uint64_t switches = 0;
    uint64_t preemptions = 0;
  };
  std::map<int, Thread> threads;
  std::map<int, double> cpu_seconds_by_process;

  struct Delta {
    uint64_t switches = 0;
    uint64_t preemptions = 0;
    double cpu_seconds = 0;
    std::map<std::string, uint64_t> switches_by_thread;
  };
  Delta since(const Process_Activity& before) const {
    Delta delta;
    for (const auto& [tid, thread] : threads) {
      const auto it = before.threads.find(tid);
      const uint64_t switches = it == before.threads.end() ? 0 : it->second.switches;
      const uint64_t preemptions = it == before.threads.end() ? 0 : it->second.preemptions;
      const uint64_t woken = thread.switches >= switches ? thread.switches - switches : 0;
      delta.switches += woken;
      delta.preemptions += thread.preemptions >= preemptions ? thread.preemptions - preemptions : 0;
      delta.switches_by_thread[thread.name] += woken;
    }
    for (const auto& [pid, cpu] : cpu_seconds_by_process) {
      const auto it = before.cpu_seconds_by_process.find(pid);
      delta.cpu_seconds += std::max(0.0, cpu - (it == before.cpu_seconds_by_process.end() ? 0.0 : it->second));
    }
    return delta;
  }
};

namespace detail {

// The fields of /proc/<pid>/stat after the command's closing parenthesis, and the command.
inline bool stat_fields(int pid, std::string& command, std::vector<std::string>& fields) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  command = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  fields.clear();
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields.size() > 13;
}

// `pid` and every process below it.
inline std::vector<int> process_tree(int pid) {
  std::map<int, std::vector<int>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command;
    std::vector<std::string> fields;
    if (stat_fields(std::stoi(name), command, fields)) children[std::stoi(fields[1])].push_back(std::stoi(name));
  }
  std::vector<int> tree{pid};
  for (size_t i = 0; i < tree.size(); ++i) {
    for (int child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

}  // namespace detail

inline Process_Activity activity_of(int root) {
  Process_Activity out;
  for (const int pid : detail::process_tree(root)) {
    std::string command;
    std::vector<std::string> fields;
    if (!detail::stat_fields(pid, command, fields)) continue;   // ended meanwhile
    // utime and stime are the 12th and 13th fields after the command, for the whole process.
    out.cpu_seconds_by_process[pid] = static_cast<double>(std::stoull(fields[11]) + std::stoull(fields[12])) /
                                      static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::filesystem::path task = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(task, error)) {
      std::ifstream status(entry.path() / "status");
      std::string line, name;
      uint64_t voluntary = 0, preempted = 0;
      while (std::getline(status, line)) {
        if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) voluntary = std::stoull(line.substr(line.find(':') + 1));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) preempted = std::stoull(line.substr(line.find(':') + 1));
      }
      const std::string tid = entry.path().filename().string();
      if (tid.empty() || tid.find_first_not_of("0123456789") != std::string::npos) continue;
      out.threads[std::stoi(tid)] = {command + "/" + name, voluntary, preempted};
    }
  }
  return out;
}

}  // namespace velmora_bench
