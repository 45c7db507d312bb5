// The result lines a test program on a real window prints for the test that runs it: "ok <name>" or
// "FAIL <name>: <detail>", each flushed at once, with the failures counted for its exit code.
#pragma once

#include <cstdio>
#include <string>

namespace velmora_test {

inline int& check_failures()
{
    static int failures = 0;
    return failures;
}

inline void check(const std::string& name, bool ok, const std::string& detail = {})
{
    if (ok) {
        std::printf("ok %s\n", name.c_str());
    } else {
        ++check_failures();
        std::printf("FAIL %s: %s\n", name.c_str(), detail.c_str());
    }
    std::fflush(stdout);
}

}  // namespace velmora_test
