// The browser process's one handle on the UI thread's message loop: the start-up runs it, the root window
// manager quits it when the last window is gone, and any component posts work to the UI thread through it.
#pragma once

#include "cef/closure.h"

namespace com::velmora::client::ui {

class MainMessageLoop {
 public:
  // Registers this object as the process's loop (Get); at most one exists at a time.
  MainMessageLoop();
  // Clears the process-wide pointer.
  virtual ~MainMessageLoop();
  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;

  // The process's loop; null before the start-up made it and after the shutdown deleted it.
  static MainMessageLoop* Get();

  // Runs the UI loop on the calling (main) thread until Quit; returns 0.
  int Run();
  // MainContext::BeforeQuit first (it releases the services that must go while the loop still runs),
  // then ends the loop. UI thread.
  void Quit();
  // Runs the task once, later, on the UI thread: never inline, also when called there. Any thread. A task
  // that the UI thread no longer takes (the layer is shutting down) is destroyed unrun.
  void PostTask(com::velmora::cef::Once_Closure task);
  // True on the UI thread.
  bool RunsTasksOnCurrentThread() const;
};

}  // namespace com::velmora::client::ui
