// The system's message text for the calling thread's last error.
#pragma once

#include <string>

namespace com::velmora::client::ui {

// The text for GetLastError() as the system gives it (its line break included); empty when the system has
// no message for that code.
std::string GetLastErrorText();

}  // namespace com::velmora::client::ui
