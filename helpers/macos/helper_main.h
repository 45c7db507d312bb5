// The entry of the helper program in which the embedded browser runs its subprocesses on macOS (renderers,
// GPU, utilities): it starts the browser's sandbox, loads the browser framework from the application bundle,
// picks the application object for the subprocess's kind and hands over to the browser's process entry.
// The three platform steps come in through Helper_Platform, so the entry itself is portable.
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "cef/app.h"
#include "cef/command_line.h"
#include "cef/process.h"

namespace com::velmora::helper {

namespace cef = com::velmora::cef;

// Something a platform step set up; destroying it ends that (the sandbox context released, the framework
// unloaded).
class Platform_Resource {
 public:
  virtual ~Platform_Resource() = default;
};

struct Helper_Platform {
  // Starts the sandbox from the process arguments; null when it cannot.
  std::function<std::unique_ptr<Platform_Resource>(int argc, char** argv)> start_sandbox;
  // Loads the browser framework in helper mode (from "../../.." of the helper's own folder); null when it
  // cannot.
  std::function<std::unique_ptr<Platform_Resource>()> load_framework;
  // The browser's process entry; its result is the process's exit code.
  std::function<int(const cef::Main_Args& args, cef::Ref_Ptr<cef::App> app)> execute_process;
};

// The kind of subprocess the switch "type" names: 0 without it (no application object), 1 "renderer", 3 any
// other value. Unlike the browser program there is no zygote on macOS.
int HelperProcessKind(const cef::Command_Line& command_line);

// Runs the helper: 1 with "Failed to initialize CEF sandbox!" or "Failed to load CEF framework library!" (and
// a line break) on `errors` when a set-up step fails, otherwise the result of the process entry. Everything
// set up is released before it returns, in reverse order: application object, framework, sandbox.
int helper_main(int argc, char** argv, const Helper_Platform& platform, std::ostream& errors);

}  // namespace com::velmora::helper
