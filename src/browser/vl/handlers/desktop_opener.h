// Hands a URL or a path to the desktop's opener ("xdg-open", found on PATH), started directly with the one
// argument and no shell. It never waits on the calling thread: the start and the wait for the opener's end
// run on an I/O context (the main context's worker), the child is reaped there, and the result goes to
// the completion on that thread.
#pragma once

#include <functional>
#include <string>

namespace boost::asio {
class io_context;
}

namespace com::velmora::client::ui {

class DesktopOpener {
 public:
  // Called with true when the opener exited with status 0; false when it failed or could not be started.
  using Done = std::function<void(bool opened)>;
  // What the desktop showed of a downloaded file: the file, only its folder, or nothing at all.
  enum class Shown { File, Folder, Nothing };
  using Outcome = std::function<void(Shown shown)>;

  explicit DesktopOpener(boost::asio::io_context& io) : m_io(io) {}

  // Starts the opener for `argument` on the I/O context; `done` (may be empty) follows its end there.
  void Open(std::string argument, Done done = {});
  // Opens the folder that holds `path`; `done` (may be empty) as for Open().
  void OpenContainingFolder(const std::string& path, Done done = {});
  // Opens `path`; when that fails, its folder. `outcome` (may be empty) follows on the I/O context.
  void OpenOrShowFolder(const std::string& path, Outcome outcome = {});

 private:
  boost::asio::io_context& m_io;
};

}  // namespace com::velmora::client::ui
