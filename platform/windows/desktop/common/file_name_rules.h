// Whether a file may be created under a name on Windows: the characters the file system forbids, the device
// names it reserves, and the trailing dots and blanks it strips.
#pragma once

#include <string_view>

namespace com::velmora::client::ui {

// False for the empty name, a name holding one of < > : " / \ | ? *, a name whose part before its first dot
// is one of the 22 reserved device names in upper case (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9; "con.txt"
// passes, as the check is case-sensitive) and a name ending in a dot or a blank; true otherwise. The name
// is UTF-8; only its ASCII characters matter.
bool IsValidFileName(std::string_view name);

}  // namespace com::velmora::client::ui
