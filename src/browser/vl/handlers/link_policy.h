// Where a new window the page asks for goes instead: a root window of the web UI, a web or mail link to the
// desktop's default application, a downloaded file or its folder, an extension's folder, a documentation
// page, a popup of the web UI's own scheme left to the engine, or nothing. The decision is a plain function
// of the target and what the client knows (web-UI origin, downloaded files, folders); the client handler
// carries it out through the desktop opener.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace com::velmora::client::ui {

// True when the whole target is a web link: "http://" or "https://", then at least one character that is
// neither ASCII white space nor "<", then one last character that is none of those nor . : , ; ] " '.
// One pass over the text, whatever its length.
bool IsWebLink(std::string_view target);

// True for a file name whose extension (after the last dot, any case) the desktop must never run or open
// directly: programs, scripts, installers, shortcuts and libraries of any desktop.
bool IsDangerousFileExtension(std::string_view extension);

// The query of a forum link without its "u=" pieces (the others, empty ones too, joined again by "&").
std::string DropForumUserPieces(std::string_view query);

struct LinkPolicyEnvironment {
  // True when the URL has the web UI's scheme, host and port.
  std::function<bool(const std::string&)> is_web_ui_target;
  std::string forum_host;
  std::filesystem::path extensions_directory;
  std::filesystem::path docs_directory;
  std::vector<std::filesystem::path> downloaded_files;
  // True for a folder that holds a valid extension; an error counts as false.
  std::function<bool(const std::filesystem::path&)> is_valid_extension;
};

struct PopupDecision {
  enum class Action {
    Nothing,              // the popup is refused and nothing opens
    Root_Window,          // a root window of the web UI for `target`
    Engine_Popup,         // the engine makes the popup itself (the web UI's scheme)
    Open,                 // the desktop opens `target`
    Open_Or_Show_Folder,  // the desktop opens the file `target`; when it fails, its folder
    Show_Folder,          // the desktop opens the folder that holds `target`
  };
  Action action = Action::Nothing;
  std::string target;
  std::string warning;   // a line for the log at warning level, or ""
};

// The decision for a new-window request of `target` (UTF-8). Reads the file system; never throws.
PopupDecision DecidePopup(const std::string& target, const LinkPolicyEnvironment& environment);

}  // namespace com::velmora::client::ui
