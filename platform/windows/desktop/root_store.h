// Reading the system's store of trusted root certificates ("ROOT"), which the TLS contexts add to their
// default verification paths.
#pragma once

#include "windows/desktop/common/root_store_contents.h"

namespace com::velmora::client::ui {

// Every certificate of the store in its enumeration order, read afresh on each call; `opened` false with the
// system's text when the store cannot be opened.
Root_Store_Contents read_system_root_store();

}  // namespace com::velmora::client::ui
