// The machine identifier from which the server API derives a voice connection's hardware identifier.
#pragma once

#include "windows/desktop/common/machine_identifier_rules.h"

namespace com::velmora::client::ui {

// The system's product identifier and the chosen adapter's hardware address; never fails as a whole: each
// part is empty when it cannot be read.
Machine_Identifier get_machine_identifier();

}  // namespace com::velmora::client::ui
