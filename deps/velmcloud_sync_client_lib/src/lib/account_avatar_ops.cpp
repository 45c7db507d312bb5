// The account manager's avatar operations.
#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmora_common_lib/src/time/customtime.h"

namespace com::velmora::account {

bool Account_Manager_Impl::check_avatar(const std::string& data, const std::string& myvlid, const std::string& chain)
{
    return account::check_avatar(data, myvlid, chain, identity_root(),
                                 static_cast<uint64_t>(std::max<int64_t>(0, now_seconds())));
}

}  // namespace com::velmora::account
