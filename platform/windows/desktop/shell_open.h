// Handing links and files to the Windows shell: opening a URL or a path with the program the system
// associates with it, and showing a file selected in its folder. Both report only whether the shell took the
// request, and log nothing.
#pragma once

#include <string>

namespace com::velmora::client::ui {

// True when the shell started opening `target` (a URL, or a file or folder path). On Windows 10 and later a
// target that is no folder and no web or mail link must have an associated program and a registered
// extension first; otherwise false without asking the shell.
bool open_url_in_browser(const std::wstring& target);
// True when Explorer was asked to show the file `path` selected in its folder; false for a path the shell
// cannot parse (a missing file among them).
bool show_file_in_folder(const std::wstring& path);

}  // namespace com::velmora::client::ui
