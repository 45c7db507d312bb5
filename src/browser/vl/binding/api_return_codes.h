// The binding object's table of voice-server requests waiting for their answer, keyed by return code:
// every continuation gets the answer's error code, its message and its result map.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/variant_type.h"
#include "velmora_client_lib/src/return_code_manager.h"

namespace com::velmora::client::ui {

using ApiReturnCodeManager = ::com::velmora::clientlib::ReturnCodeManager<std::function, uint32_t, std::string, PropertyMap>;
using ReturnCodeContinuation = ApiReturnCodeManager::Function;

}  // namespace com::velmora::client::ui
