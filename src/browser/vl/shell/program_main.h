// The whole life of the executable in every process it serves: the command line the browser layer sees,
// the desktop integration and the interface language in every process; for the browser process the hand-over
// to a running instance, the hotkey helper, the main context and the embedded browser, the first window, the
// message loop and the orderly shutdown.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cef/app.h"

namespace com::velmora::client::ui {

// Exit code of a start whose embedded browser (or settings database) could not start.
inline constexpr int kBrowserStartFailed = 57005;
// Exit code of a start of a profile that another program holds and that neither took the hand-over nor ended
// within kEndingProgramWait (a program hung at its end, one on another computer), or whose lock cannot be
// taken at all; the start says why on screen (start_notice.h).
inline constexpr int kProfileHeldElsewhere = 3;
inline constexpr std::chrono::seconds kEndingProgramWait{10};

// What differs between the program and its tests.
struct ProgramParts {
  // Installs the engine before the layer starts.
  std::function<void()> install_engine;
  // The application object of renderer and zygote processes.
  std::function<com::velmora::cef::Ref_Ptr<com::velmora::cef::App>()> renderer_app;
  // Runs on the UI thread once the first window was asked for, before the message loop (tests drive the
  // client from here).
  std::function<void()> on_running;
};

// The switches every process appends to its own arguments, before the language and after the first two.
extern const std::vector<std::string> kFixedSwitches;

// The process's exit code: 0 for a normal end, a hand-over to a running instance or a handed-off update;
// kBrowserStartFailed when the browser could not start; kProfileHeldElsewhere when the profile's program took no
// hand-over and did not end; a subprocess's own result.
int program_main(int argc, char** argv, const ProgramParts& parts);

// The interface language as a switch value: "de" gives "de-DE", a text with "-" stays as it is.
std::string NormalizeLanguage(const std::string& language);

}  // namespace com::velmora::client::ui
