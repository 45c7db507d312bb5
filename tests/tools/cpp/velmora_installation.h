// One installation of the velmora program as a window test drives it: the desktop it runs on (its own home
// and XDG folders), the program and the refusing secret service started there, the file the page's state
// hook writes, what the program was started with, and its window. A test with two installations keeps the
// one it does not drive now in one of these and swaps it with its fixture's. And the program folder an
// installation may run from: a private copy of the build's, with libraries the program opens from its own
// folder placed beside it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop_session.h"
#include "test_tools.h"

namespace velmora_test {

struct Velmora_Installation {
  std::unique_ptr<Desktop_Session> desktop;
  std::unique_ptr<Desktop_Session::Program> velmora;
  std::unique_ptr<Desktop_Session::Program> keyring;   // killed by pid when the installation goes
  std::filesystem::path state_file;
  std::pair<std::vector<std::string>, std::vector<std::string>> started_with;  // the program's argv, environment
  unsigned long window = 0;
  // How many of its program's web processes the test ended itself (killed, to see the page come back): the window
  // tests fail on each further one the program logs.
  int web_process_ends_on_purpose = 0;
};

// A copy of the program folder `program_dir` at `to` (which must not exist yet) with the files `beside` copied
// into it. The folder's files are hard-linked: the program replaces its files and never changes them in
// place, so the build's own stay as they are. Empty when the copy could not be made (`why` says why).
inline std::filesystem::path program_copy(const std::filesystem::path& program_dir, const std::filesystem::path& to,
                                          const std::vector<std::filesystem::path>& beside, std::string& why) {
  const Process_Result linked = run_process({"cp", "-al", program_dir.string(), to.string()});
  if (linked.exit_code != 0) {
    why = "cp -al " + program_dir.string() + ": " + linked.err;
    return {};
  }
  for (const auto& file : beside) {
    // A file of that name in the copy is a link to the build's: removed, never written through.
    std::error_code error;
    std::filesystem::remove(to / file.filename(), error);
    if (!error) std::filesystem::copy_file(file, to / file.filename(), error);
    if (error) {
      why = file.string() + ": " + error.message();
      return {};
    }
  }
  return to;
}

}  // namespace velmora_test
