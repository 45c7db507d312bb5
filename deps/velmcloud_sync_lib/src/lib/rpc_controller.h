// The controller every cloud call hands its stub: the channel reports every outcome through the completion
// object and never consults it, so each of its operations refuses with std::logic_error.
#pragma once

#include <google/protobuf/service.h>

#include <string>

namespace com::velmora::rpc {

class RpcController final : public google::protobuf::RpcController {
public:
    void Reset() override;
    bool Failed() const override;
    std::string ErrorText() const override;
    void StartCancel() override;
    void SetFailed(const std::string& reason) override;
    bool IsCanceled() const override;
    void NotifyOnCancel(google::protobuf::Closure* callback) override;
};

}  // namespace com::velmora::rpc
