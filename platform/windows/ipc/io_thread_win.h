// The pipe library's I/O thread on Windows, and the named pipe whose name the client hands to its helper.
#pragma once

#include <string>

#include "windows/ipc/owned_handle.h"

namespace com::velmora::ipc {

// Starts the thread running the process's pump, unless it runs; throws std::system_error ("thread constructor
// failed") when no thread can be made.
void StartIOThread();
// Quits the pump and joins the thread when one runs; it can be started again.
void StopIOThread();

struct ChannelPair {
  OwnedHandle server;  // the end this process keeps
  OwnedHandle client;  // stays empty: the helper opens the pipe by its name
  std::string name;
};

// A duplex byte-stream pipe "\\.\pipe\vlipc.<process>.<thread>.<thread>" for one client, overlapped, 4096-byte
// buffers, 5 s default time-out, open only to this user (and the system). The server end is empty when
// creation failed.
ChannelPair CreateServerPipe();
ChannelPair CreateChannelPair();
// The helper's end: the pipe `name` opened for overlapped reading and writing; empty when it cannot be opened.
OwnedHandle OpenClientPipe(const std::string& name);

}  // namespace com::velmora::ipc
