// Fuzz target for the JSON login's reply handler: an HTTP status and a body as the web API answered them, read
// into the code, text and LoginSession the account manager acts on. Besides not crashing: a failed reply (code 1)
// leaves the session empty, a processed reply of another status than 200 carries the service's error alone, and
// a processed 200 reply is a session that serialises and parses back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include <google/protobuf/util/message_differencer.h>

#include "velmcloud_sync_client_lib/src/lib/json_login.h"

namespace mpb = com::velmora::myvelmora::proto;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

// The statuses the handler tells apart, and any other.
int status_of(uint8_t pick, uint8_t other)
{
    switch (pick % 6) {
    case 0:
    case 1:
        return 200;
    case 2:
        return 401;
    case 3:
        return 500;
    case 4:
        return 403;
    default:
        return 100 + other * 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = status_of(data[0], data[1]);
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    mpb::LoginSession session;
    const auto [code, text] = com::velmora::account::read_json_login_reply(status, body, session);
    require(code == 0 || code == 1);
    if (code == 1) {
        require(session.ByteSizeLong() == 0);
        return 0;
    }
    if (status != 200) {
        mpb::LoginSession error_only;
        error_only.set_error(session.error());
        require(session.SerializeAsString() == error_only.SerializeAsString());
        return 0;
    }
    mpb::LoginSession again;
    require(again.ParseFromString(session.SerializeAsString()));
    require(google::protobuf::util::MessageDifferencer::Equals(again, session));
    return 0;
}
