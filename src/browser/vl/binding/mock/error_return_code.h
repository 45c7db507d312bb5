// Stands in for the account service's generated error enumeration (a plain enumeration with numbers) until
// the service schemas are generated.
#pragma once

namespace com::velmora::myvelmora::proto::user {
enum ErrorReturnCode : int { OK = 0, INVALID_SESSION = 9, NOT_FOUND = 17 };
}  // namespace com::velmora::myvelmora::proto::user
