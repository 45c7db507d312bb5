// Requests of the page that wait for the voice library's answer under a return code: the API domains register a
// callback before they send the request, the event handlers complete it when the answer arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "shell/variant_type.h"
#include "velmora_client_lib/src/return_code_manager.h"

namespace com::velmora::client::ui::clientlib {

// Return code -> the callbacks waiting under it, each taking (error, message, result).
using ReturnCodeManager =
    com::velmora::clientlib::ReturnCodeManager<std::function, uint32_t, std::string, PropertyMap>;

// Completes `returnCode` once: every callback registered under it runs, in registration order, with its own copy
// of the values (the last one with `result` itself: a caller that moves a long list in has it copied for none
// but the earlier callbacks), and the code is forgotten. The callbacks run after the manager's lock is released,
// so they may register or complete other requests. A code nobody registered changes nothing.
inline void completePendingRequest(ReturnCodeManager& manager, const std::string& returnCode, uint32_t error,
                                   const std::string& message, PropertyMap result) {
  manager.complete(returnCode, error, message, std::move(result));
}

}  // namespace com::velmora::client::ui::clientlib
