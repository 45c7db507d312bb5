// Name texts of the account and sync libraries' enumerations (for log lines and the events handed to the web
// interface), the two mappings of the service's numeric codes, and the item-class conversions.
// Every name function answers "***invalid***" for a value past its last one.
#pragma once

#include <cstdint>
#include <optional>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"
#include "velmora_common_lib/src/time/customtime.h"  // now_seconds: the wall clock in whole seconds

namespace com::velmora {

const char* sync_item_error_name(uint32_t value);
const char* item_change_name(uint32_t value);
const char* sync_error_type_name(uint32_t value);
const char* sync_status_name(uint32_t value);
const char* collision_decision_name(uint32_t value);
const char* item_type_name(uint32_t value);
const char* item_event_name(uint32_t value);
const char* password_change_error_name(uint32_t value);
const char* account_error_name(uint32_t value);
const char* signing_obstacle_name(uint32_t value);
const char* error_common_name(uint32_t value);
const char* account_status_name(uint32_t value);
const char* management_error_name(uint32_t value);
const char* password_strength_name(uint32_t value);
const char* service_error_name(uint32_t value);
const char* badges_request_error_name(uint32_t value);

// The service's ErrorCommon code as a login or session outcome; codes without a counterpart give unknown.
account::Error_Common to_error_common(uint32_t code);
// The user service's ErrorReturnCode as a management result; codes without a counterpart give unknown.
account::Management_Error to_management_error(uint32_t code);

// Class numbers 0-8 stay, every other number is unknown.
sync::Item_Type clamp_item_type(uint32_t item_class);
// Class numbers 0-8 as an item type, every other number (9 included) as nothing.
std::optional<sync::Item_Type> to_optional_item_type(uint32_t item_class);

}  // namespace com::velmora
