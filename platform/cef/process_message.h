// A named message between the browser process and a renderer, with a list of argument values; and the
// byte form in which messages cross between the two sides.
#pragma once

#include <cstddef>
#include <string>

#include "cef/values.h"

namespace com::velmora::cef {

enum class Process_Id { Browser = 0, Renderer = 1 };

class Process_Message : public virtual Ref_Counted {
public:
    static Ref_Ptr<Process_Message> create(std::string name);

    const std::string& name() const { return m_name; }
    // The argument list; never empty, owned by the message (changes to it change the message).
    Ref_Ptr<List_Value> argument_list() const { return m_args; }
    // Deep copy: name and arguments.
    Ref_Ptr<Process_Message> copy() const;

private:
    explicit Process_Message(std::string name) : m_name(std::move(name)), m_args(List_Value::create()) {}
    std::string m_name;
    Ref_Ptr<List_Value> m_args;
};

// Limits on a message in its byte form. Messages from a renderer are untrusted: one nested deeper than
// max_depth containers, or longer than max_bytes, is dropped with a warning in the log.
struct Message_Limits {
    int max_depth = 64;
    size_t max_bytes = 32u * 1024 * 1024;
};

// The limits that encode and decode use unless given others (process-wide; set before messages flow).
Message_Limits default_message_limits();
void set_default_message_limits(const Message_Limits& limits);

// The one rule on a message's size and nesting, which every engine applies before a message leaves: no
// container nested deeper than max_depth (the argument list counts as depth 1) and no more than max_bytes
// bytes in the byte form below (name and framing included). Code that must know in advance whether the
// layer will carry a message (rather than drop it with a warning) asks the same question. The walk stops
// as soon as a limit breaks, so even a tree of shared sub-lists costs at most max_bytes steps. `failure`,
// when given, receives the broken limit's description.
bool within_message_limits(const Process_Message& message, const Message_Limits& limits,
                           const char** failure = nullptr);

// Byte form of a message. Empty text when the message breaks the limits (logged as a warning).
std::string encode_process_message(const Process_Message& message, const Message_Limits& limits);
std::string encode_process_message(const Process_Message& message);

// The message back from its byte form; empty when the bytes are not a well-formed message or break the
// limits (logged as a warning). Never reads past the bytes, never fails the process.
Ref_Ptr<Process_Message> decode_process_message(const std::string& bytes, const Message_Limits& limits);
Ref_Ptr<Process_Message> decode_process_message(const std::string& bytes);

}  // namespace com::velmora::cef
