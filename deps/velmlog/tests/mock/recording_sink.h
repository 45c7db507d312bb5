// The recording log sink now lives with the shared test tools; this name stays for test code that includes it.
#pragma once

#include "recording_log_sink.h"
