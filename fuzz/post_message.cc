// Fuzz target for the interface message dispatcher: the input is one posted message, dispatched on a library
// with one connection that has not connected (so connection messages read their payloads and answer the send
// refusal at once) and a recording screen-share manager with an unpublished and a published session. Every message gets a dispatch result; every reply written is one compact JSON object; the
// process never ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/clientlib_private.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/tests/mock/recording_screenshare.h"
#include "velmora_client_lib/tests/mock/recording_stream_commands.h"
#include "velmlog/src/lib/log.h"

using namespace com::velmora;

namespace {

std::shared_ptr<client_test::Recording_Screenshare> screenshare()
{
    static auto manager = std::make_shared<client_test::Recording_Screenshare>();
    return manager;
}

clientlib::ClientLibPrivate* library()
{
    static clientlib::ClientLibPrivate* instance = [] {
        logging::setLogLevel(logging::LogLevel_CRITICAL);
        static ClientUIFunctions ui{};
        static ClientUIFunctionsRare rare{};
        clientlib::Client_Lib_Neighbours neighbours;
        neighbours.screenshare = screenshare();
        neighbours.streamCommands = std::make_shared<client_test::Recording_Stream_Commands>();
        screenshare()->addOutbound(4);
        screenshare()->addOutbound(5, video::StreamIdentifierServer{1, "s5"});
        if (clientlib::init_client_lib(&ui, &rare, 0, nullptr, nullptr, std::move(neighbours)) != 0) std::abort();
        uint64_t id = 0;
        if (vl3client_createServerConnectionHandler(0, &id) != 0 || id != 1) std::abort();
        return clientlib::library_instance();
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string message(reinterpret_cast<const char*>(data), size);
    int replies = 0;
    const uint32_t result = library()->post_message(message, [&replies](const std::string& reply) {
        ++replies;
        const auto parsed = nlohmann::json::parse(reply, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("err") || parsed.dump() != reply) {
            std::abort();
        }
    });
    screenshare()->journal.take();
    if (replies > 1) std::abort();
    if (result != 0 && replies != 0) std::abort();  // only a dispatched message is answered
    return 0;
}
