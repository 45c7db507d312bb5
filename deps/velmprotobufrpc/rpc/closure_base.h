// The done closure every RPC call hands to a Channel: the channel writes the outcome (0 and an empty text on
// success) into it before it runs it, and destroys it afterwards.
#pragma once

#include <google/protobuf/stubs/callback.h>

#include <cstdint>
#include <string>

namespace com::velmora::rpc {

class ClosureBase : public google::protobuf::Closure {
public:
    ~ClosureBase() override = default;
    // Reads the outcome; called once, by the channel.
    void Run() override = 0;

    uint32_t m_status_code = 0;  // 0 success, else the channel's or the status check's code
    std::string m_error_text;
};

}  // namespace com::velmora::rpc
