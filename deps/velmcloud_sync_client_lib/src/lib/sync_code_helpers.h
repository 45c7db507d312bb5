// Stateless helpers of the sync library: a walk over the nine real item types and the mapping of a sync
// reply's status code to Sync_Error_Type.
#pragma once

#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"

#include <cstdint>

namespace com::velmora::sync {

// A walk: for (int32_t p = item_type_begin(); p != item_type_end(); item_type_next(p)) use item_type_value(p).
// It yields bookmark (0) to contacts (8) in ascending order and never unknown (9).

// 0, the position of bookmark.
int32_t item_type_begin();
// 9, the position after contacts.
int32_t item_type_end();
// Advances `position` by one; no bound test.
void item_type_next(int32_t& position);
// The item type at `position`: the same number, unchecked.
Item_Type item_type_value(int32_t position);

// The library's result for the status of a sync reply: 100-103 give unknown_method..critical, 300-304 give
// in_sync..overlimit, every other number (0, undeclared and negative ones included) gives unknown.
Sync_Error_Type sync_error_type_from_status(int32_t status);

}  // namespace com::velmora::sync
