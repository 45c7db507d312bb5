// The two interfaces through which the forwarders of the voice library's callback tables report events: the
// common table's to Events_Base_Core, the rarer table's to Events_Base. One sink object implements both (see
// events.h); the operations and their parameters are the rows of events_operations.h.
#pragma once

#include "voice_bridge/events_operations.h"

namespace com::velmora::client::ui::clientlib {

#define VL_PURE_EVENT_OPERATION(result, name, params, args) virtual result name params = 0;

// Receives the events of ClientUIFunctions. Operations run on whichever library thread raised the event.
class Events_Base_Core {
 public:
  virtual ~Events_Base_Core() = default;
  VL_CORE_EVENT_OPERATIONS(VL_PURE_EVENT_OPERATION)
};

// Receives the events of ClientUIFunctionsRare.
class Events_Base {
 public:
  virtual ~Events_Base() = default;
  VL_EXTENDED_EVENT_OPERATIONS(VL_PURE_EVENT_OPERATION)
};

#undef VL_PURE_EVENT_OPERATION

}  // namespace com::velmora::client::ui::clientlib
