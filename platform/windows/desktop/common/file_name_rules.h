// Whether a file may be created under a name on Windows: the characters the file system forbids, the device
// names it reserves, and the trailing dots and blanks it strips.
#pragma once

#include <string_view>

namespace com::velmora::client::ui {

// False for the empty name, a name holding one of < > : " / \ | ? *, a control character (1 to 31) or NUL,
// a name whose part before its first dot (trailing blanks aside) is a device name in any case (CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-COM9, LPT0-LPT9 and COM and LPT with a superscript 1, 2 or 3), and a name ending in
// a dot or a blank; true otherwise. The name is UTF-8.
bool IsValidFileName(std::string_view name);

}  // namespace com::velmora::client::ui
