// The owned end of the pipe library's link to the other process: a socket descriptor on Linux, a pipe handle
// on Windows.
#pragma once

#ifdef _WIN32
#include "windows/ipc/owned_handle.h"
#else
#include "input/ipc/scoped_descriptor.h"
#endif

namespace com::velmora::ipc {

#ifdef _WIN32
using PlatformHandle = OwnedHandle;
#else
using PlatformHandle = ScopedDescriptor;
#endif

}  // namespace com::velmora::ipc
