/*
 * Every operation ends in the same throwing helper, so a caller that relies on the controller for
 * state or cancellation fails at once instead of reading a made-up answer.
 */
#include "velmcloud_sync_lib/src/lib/rpc_controller.h"

#include <stdexcept>

namespace com::velmora::rpc {

namespace {

// [[noreturn]] lets the bool and string methods below end without a return statement.
[[noreturn]] void not_implemented()
{
    throw std::logic_error("The method or operation is not implemented.");
}

}  // namespace

void RpcController::Reset() { not_implemented(); }
bool RpcController::Failed() const { not_implemented(); }
std::string RpcController::ErrorText() const { not_implemented(); }
void RpcController::StartCancel() { not_implemented(); }
void RpcController::SetFailed(const std::string&) { not_implemented(); }
bool RpcController::IsCanceled() const { not_implemented(); }
void RpcController::NotifyOnCancel(google::protobuf::Closure*) { not_implemented(); }

}  // namespace com::velmora::rpc
