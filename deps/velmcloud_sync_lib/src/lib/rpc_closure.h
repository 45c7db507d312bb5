// The completion object of one cloud call: it shares the request and the response for as long as the call
// lives and, when the channel runs it, hands the call's status code and error text to the caller's callback.
// The channel owns it from the call on and deletes it after running it once; Run itself deletes nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "velmprotobufrpc/rpc/closure_base.h"

namespace com::velmora::rpc {

template <class RequestPtr, class ResponsePtr, class Result>
class Closure;

template <class Request, class Response>
class Closure<std::shared_ptr<Request>, std::shared_ptr<Response>, void> final : public ClosureBase {
public:
    using Callback = std::function<void(unsigned int, const std::string&)>;

    Closure(std::shared_ptr<Request> request, std::shared_ptr<Response> response, Callback callback)
        : m_request(std::move(request)), m_response(std::move(response)), m_callback(std::move(callback))
    {
    }
    ~Closure() override
    {
        m_callback = nullptr;
        m_response.reset();
        m_request.reset();
    }

    // Calls the callback with the outcome the channel wrote (an empty callback throws bad_function_call, which
    // the channel catches and logs).
    void Run() override { m_callback(m_status_code, m_error_text); }

private:
    std::shared_ptr<Request> m_request;
    std::shared_ptr<Response> m_response;
    Callback m_callback;
};

}  // namespace com::velmora::rpc
