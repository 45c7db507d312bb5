// What the browser process and the web-process module say to each other: the names of their user
// messages, process messages as GVariants, and the start data the module gets. Both sides use it; what
// arrives from the web process is untrusted, so every reader checks the shape before it reads.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cef/log.h"
#include "cef/process_message.h"

namespace com::velmora::cef::webkit {

// User message names. Each carries the GVariant shape named beside it.
inline constexpr const char kProcessMessage[] = "velmora:message";     // (tsav): frame id, name, arguments
inline constexpr const char kFrameAnnounced[] = "velmora:frame";       // (tbs): frame id, is main, URL
inline constexpr const char kFrameGone[] = "velmora:frame-gone";       // (t): frame id
inline constexpr const char kDescriptor[] = "velmora:descriptor";      // (ts): frame id, name; one fd in the list

// The text with every invalid UTF-8 sequence replaced by U+FFFD; NUL bytes are kept.
std::string valid_utf8(std::string_view text);

// A value as a GVariant of its own kind, so every kind survives the crossing: () null, b bool, i int32,
// d double, s text, as text holding NUL (the pieces between the NULs), ay binary, a{sv} dictionary,
// av list. Texts that are no valid UTF-8 are repaired first. Returns a new floating reference.
GVariant* value_to_variant(const Value& value);

// A message as (tsav), or null when within_message_limits refuses it (logged as a warning, as the layer's
// own encoder does). Returns a new floating reference.
GVariant* message_to_variant(uint64_t frame_id, const Process_Message& message, const Message_Limits& limits);

// The message back from (tsav). Null, with the reason in `failure`, for any other shape, a name that is
// empty or no valid UTF-8, a value of a type no kind has, or a message beyond the limits (the decoded
// message is held to within_message_limits, the rule its sender applied); never aborts.
// Texts inside are repaired (invalid UTF-8 replaced).
Ref_Ptr<Process_Message> message_from_variant(GVariant* variant, const Message_Limits& limits, uint64_t& frame_id,
                                              std::string& failure);

// message_from_variant with the default limits; a refused message is logged as dropped (warning).
Ref_Ptr<Process_Message> read_process_message(GVariant* variant, uint64_t& frame_id);

// The start data of the module: the custom schemes the browser process declared, the log threshold, the
// message limits and whether each request is asked about.
struct Start_Data {
    std::vector<std::pair<std::string, uint32_t>> schemes;
    Log_Severity log_severity = Log_Severity::Info;
    Message_Limits limits;
    bool ask_about_requests = true;
};
GVariant* start_data_to_variant(const Start_Data& data);
// False (defaults kept) when the variant has another shape.
bool start_data_from_variant(GVariant* variant, Start_Data& data);

// True when the variant has exactly that type; false (and a warning naming `what`) otherwise.
bool has_shape(GVariant* variant, const char* type, const char* what);

}  // namespace com::velmora::cef::webkit
