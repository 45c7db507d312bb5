// The model host stand-in's one out-of-line member, which makes this file the home of its operations' code.
#include "velmora_client_lib/tests/mock/recording_model_host.h"

namespace velmora_test {

Recording_Model_Host::~Recording_Model_Host() = default;

}  // namespace velmora_test
