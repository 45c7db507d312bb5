// The texts a voice server, a stream peer and a chat room hand the stream side: the ten stream notifications
// (each word's parse function on the input as a command text), the signalling text between the ends of a
// stream, and a chat room's event batch with its call states. Nothing crashes or runs off the stack, whatever
// the nesting; a signalling text that reads writes back into one that reads again, and the notification of a
// signalling text refuses what the bounded reader refuses.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <variant>

#include "velmora_client_lib/velm_video/details/bridge/stream_notifications.h"
#include "velmora_client_lib/velm_video/records/chat_call_events.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/parameterparser.h"

using namespace com::velmora;
using namespace com::velmora::video;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto message = payload::read_signaling_text(text)) {
        const std::string written = payload::signaling_text(*message);
        if (!payload::read_signaling_text(written)) __builtin_trap();
        (void)payload::without_ice_passwords(written);
    }

    bool ok = false;
    for (const payload::Notify_Word& word : payload::kStreamNotifyWords) {
        ParameterParser command(text, ok);
        if (!ok) break;
        (void)word.parse(command, 3);
    }
    // The same text as the "json" of a signalling notification (command texts carry no NUL byte).
    CommandBuilder signaling("notifystreamsignaling");
    signaling.addParam("clid", uint16_t{7});
    signaling.addParam("id", "s1", false);
    signaling.addParam("json", text, true);
    ParameterParser notification(signaling.toString(), ok);
    if (ok && text.find('\0') == std::string::npos) {
        const auto result = payload::parse_stream_signaling(notification, 3);
        const bool refused = std::holds_alternative<std::error_code>(result);
        const auto read = payload::read_bounded_json(text, payload::kMaxSignalingTextBytes, payload::kMaxSignalingDepth);
        if (refused == (read && read->is_object())) __builtin_trap();
    }

    if (auto batch = payload::read_bounded_json(text, kMaxChatBatchBytes, kMaxChatEventDepth)) {
        try {
            for (const Chat_Event& event : read_chat_event_batch(*batch).events) {
                if (event.args.is_string()) continue;
                try {
                    (void)read_room_call_state(event.args);
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception&) {
        }
    }
    return 0;
}
