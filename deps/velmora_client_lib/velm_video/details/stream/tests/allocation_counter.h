// What the calling thread allocates with operator new while a piece of code runs: the stream tests' program
// replaces the global operator new with one that counts, on the threads that asked for it, and otherwise
// allocates as the library would.
#pragma once

#include <cstddef>
#include <functional>

namespace stream_test {

// The bytes operator new gave the calling thread while `run` ran (other threads' are not counted).
size_t BytesAllocatedDuring(const std::function<void()>& run);

}  // namespace stream_test
