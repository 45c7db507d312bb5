// What the calling thread allocates with operator new while a piece of code runs: the stream tests' program
// replaces the global operator new with one that counts, on the threads that asked for it, and otherwise
// allocates as the library would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace stream_test {

// The bytes operator new gave the calling thread while `run` ran (other threads' are not counted).
size_t BytesAllocatedDuring(const std::function<void()>& run);

// A log line that carries a text of `text_bytes` is made only at a level that writes it: with the log's level at
// `dropped` the delivery `prepare` gives allocates a quarter of that at most, at `written` all of it at least.
// `prepare` runs uncounted before each delivery (it makes the message, say). The log writes everything after.
void ExpectLineMadeOnlyWhenWritten(int32_t dropped, int32_t written, size_t text_bytes,
                                   const std::function<std::function<void()>()>& prepare);

}  // namespace stream_test
