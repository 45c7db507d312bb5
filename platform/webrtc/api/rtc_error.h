// The result of a peer-connection operation: a type and a message; OK has type NONE.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace webrtc {

enum class RTCErrorType {
    NONE,
    UNSUPPORTED_OPERATION,
    UNSUPPORTED_PARAMETER,
    INVALID_PARAMETER,
    INVALID_RANGE,
    SYNTAX_ERROR,
    INVALID_STATE,
    INVALID_MODIFICATION,
    NETWORK_ERROR,
    RESOURCE_EXHAUSTED,
    INTERNAL_ERROR,
    OPERATION_ERROR_WITH_DATA,
};

class RTCError {
public:
    RTCError() = default;
    explicit RTCError(RTCErrorType type, std::string message = {}) : type_(type), message_(std::move(message)) {}
    static RTCError OK() { return RTCError(); }
    RTCErrorType type() const { return type_; }
    const char* message() const { return message_.c_str(); }
    bool ok() const { return type_ == RTCErrorType::NONE; }

private:
    RTCErrorType type_ = RTCErrorType::NONE;
    std::string message_;
};

// "INVALID_STATE" and so on: the type's name.
const char* ToString(RTCErrorType type);

// A value or the error that kept it from being made.
template <class T>
class RTCErrorOr {
public:
    RTCErrorOr(RTCError error) : value_(std::move(error)) {}
    RTCErrorOr(T value) : value_(std::move(value)) {}
    bool ok() const { return value_.index() == 1; }
    const RTCError& error() const {
        static const RTCError kOk;
        return ok() ? kOk : std::get<0>(value_);
    }
    T& value() { return std::get<1>(value_); }
    T MoveValue() { return std::move(std::get<1>(value_)); }

private:
    std::variant<RTCError, T> value_;
};

}  // namespace webrtc
