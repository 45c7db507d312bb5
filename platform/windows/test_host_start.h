// The line each Wine test host (the cross-built scenario programs the Linux tree's tests run under Wine) prints
// the moment its main begins, before any work. The tests' runner (wine_host.h) starts a program again only when a
// start printed nothing at all: with this line first, that is a start Wine ended before the host ran, never a
// host that crashed before its first line of its own, whose end is the test's to judge.
#pragma once

#include <cstdio>

namespace velmora_test {

// One field (no tab), so the tests' readers of tagged lines pass over it.
inline constexpr char kHostStarted[] = "host started";

inline void say_host_started() {
  std::printf("%s\n", kHostStarted);
  std::fflush(stdout);
}

}  // namespace velmora_test
