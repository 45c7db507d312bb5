// The process-wide I/O thread of the pipe library, and the socket ends it serves.
#pragma once

#include <string>

#include "input/ipc/message_pump_io.h"
#include "input/ipc/scoped_descriptor.h"

namespace com::velmora::ipc {

// The one pump of the process, made on first use.
MessagePumpForIO* GetIOPump();
// Starts the I/O thread running the pump, unless it runs; throws std::system_error ("thread constructor
// failed") when no thread can be made.
void StartIOThread();
// Quits the pump and joins the thread when one runs (nothing else without one); it can be started again.
void StopIOThread();

// A connected AF_UNIX stream pair, both ends non-blocking and close-on-exec (the caller clears that flag on
// the end a child keeps). Both ends empty when socketpair fails.
SocketPair CreateSocketPair();
// The second end's number in decimal.
std::string DescriptorToString(const SocketPair& pair);
// A base-10 32-bit number as the descriptor it names; empty for an empty or unparsable text.
ScopedDescriptor DescriptorFromString(const std::string& text);

}  // namespace com::velmora::ipc
