// What the interface-side sync tells the page about a finished sync run.
#pragma once

#include <cstdint>

namespace com::velmora::client::ui {

enum class Sync_Ui_State : uint32_t {
    idle = 0,                          // the run ended with the sync side idle
    unable_to_decrypt_remote_data = 1,
};

}  // namespace com::velmora::client::ui
