// The test voice server's C++ launcher, built into this test program as well (it lives with the common
// library's tests).
#include "velmora_common_lib/tests/tools/voice_server_process.cpp"
