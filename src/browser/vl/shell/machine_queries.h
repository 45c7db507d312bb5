// Questions about the Linux machine and its display: the first network interface's hardware address, the
// default screen's size, and whether a name is a plain file name. No state; failures give empty answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace com::velmora::client::ui {

// Twelve upper-case hexadecimal digits of the first interface (in the kernel's order of interfaces with an
// IPv4 address) other than "lo" whose hardware address can be read; empty when there is none.
std::string GetHardwareAddress();

// (width, height) of the default screen of the display the environment names; (0, 0) without one.
std::pair<int32_t, int32_t> GetDefaultScreenSize();

// True for a non-empty name without "/" that is neither "." nor ".." (it can be joined to a folder
// without leaving it).
bool IsPlainFileName(const std::string& name);

}  // namespace com::velmora::client::ui
