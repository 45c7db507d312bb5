// The rules of handing a link or a path to the Windows shell that need no system call: which targets are
// checked before the open (an association must exist on Windows 10 and later, except for web and mail links
// and folders), and the extension whose registration the check looks for.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora::client::ui {

// True when `target` must have an associated program before the shell is asked to open it: it is no folder,
// the system's major version is 10 or later, and it does not begin with "http://", "https://" or "mailto:"
// (compared unit by unit, so a scheme in capitals is checked).
bool NeedsOpenChecks(const std::wstring& target, bool is_folder, uint32_t major_version);

// The text from the last "." to the end (the dot included); empty when there is no dot. A dot in a folder
// name counts too, so "C:\a.b\file" gives ".b\file", which names no registered extension.
std::wstring OpenTargetExtension(const std::wstring& target);

}  // namespace com::velmora::client::ui
