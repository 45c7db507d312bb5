#include "velmcloud_sync_client_lib/src/lib/sync_code_helpers.h"

namespace com::velmora::sync {

int32_t item_type_begin()
{
    return static_cast<int32_t>(Item_Type::bookmark);
}

int32_t item_type_end()
{
    return static_cast<int32_t>(Item_Type::unknown);
}

void item_type_next(int32_t& position)
{
    ++position;
}

Item_Type item_type_value(int32_t position)
{
    return static_cast<Item_Type>(position);
}

Sync_Error_Type sync_error_type_from_status(int32_t status)
{
    // The service's codes come in two dense runs: 100-103 (request errors) and 300-304 (sync states).
    if (status >= 100 && status <= 103)
        return static_cast<Sync_Error_Type>(status - 100);
    if (status >= 300 && status <= 304)
        return static_cast<Sync_Error_Type>(status - 296);
    return Sync_Error_Type::unknown;
}

}  // namespace com::velmora::sync
