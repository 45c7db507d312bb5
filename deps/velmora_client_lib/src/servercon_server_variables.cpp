// The quota transforms of the server's properties and the request for the server's properties.
#include "velmora_client_lib/src/servercon_server_variables.h"

#include <limits>
#include <string_view>
#include <system_error>

#include "velmora_client_lib/src/servercon_utilities.h"
#include "velmora_client_lib/src/serverconnectionhandler.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {

constexpr const char* kServerUnlimited = "18446744073709551615";  // 2^64 - 1, the server's "no quota"
constexpr const char* kSetUnlimited = "4294967295";               // 2^32 - 1, the property set's
constexpr unsigned kMebibyteShift = 20;

bool isQuota(StringRef name)
{
    const VariablesPrototype& server = virtualServerPrototype();
    return name.view() == server.getVariableName(VIRTUALSERVER_UPLOAD_QUOTA).view() ||
           name.view() == server.getVariableName(VIRTUALSERVER_DOWNLOAD_QUOTA).view();
}

std::tuple<std::string, std::string> quotaFromServer(StringRef name, const std::string& value)
{
    if (!isQuota(name)) return {name.str(), value};
    if (value == kServerUnlimited) return {name.str(), kSetUnlimited};
    std::error_code error;
    const uint64_t bytes = textToU64(value, error, 10);
    if (error) return {name.str(), value};
    // Larger values would not fit below the property set's "unlimited".
    if (bytes >= 4503599626321920ULL) return {name.str(), "4294967294"};
    return {name.str(), std::to_string(bytes >> kMebibyteShift)};
}

std::tuple<std::string, std::string> quotaToServer(StringRef name, const std::string& value)
{
    if (!isQuota(name)) return {name.str(), value};
    if (value == kSetUnlimited) return {name.str(), kServerUnlimited};
    std::error_code error;
    const uint64_t mebibytes = textToU64(value, error, 10);
    if (error) return {name.str(), value};
    // A quota too large to express in bytes is as good as none: it must not wrap to a small one.
    if (mebibytes > (std::numeric_limits<uint64_t>::max() >> kMebibyteShift)) return {name.str(), kServerUnlimited};
    return {name.str(), std::to_string(mebibytes << kMebibyteShift)};
}

}  // namespace

VariableTransform server_variables_input_transform(int32_t protocolVersion)
{
    if (protocolVersion >= 8) return toNameValuePair;
    return quotaFromServer;
}

VariableTransform server_variables_output_transform(int32_t protocolVersion)
{
    if (protocolVersion >= 8) return toNameValuePair;
    return quotaToServer;
}

uint32_t ServerConnectionHandler::requestServerVariables()
{
    return sendCommand(CommandBuilder("servergetvariables"), nullptr, nullptr, false, false);
}

}  // namespace com::velmora
