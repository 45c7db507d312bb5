// Messages of the page to the voice library's dispatcher, answered with the command's reply map.
#include <optional>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "api/client_domain.h"
#include "api/return_code_request.h"
#include "binding/vl_binding_browser.h"
#include "velmora_client_lib/src/vl3client_interface.h"

namespace com::velmora::client::ui {
namespace {

// The connection a message names, at its top or in its payload: a whole non-negative number.
std::optional<uint64_t> namedConnection(const PropertyMap& message) {
  const auto read = [](const PropertyMap& map) -> std::optional<uint64_t> {
    const auto it = map.find("connectionId");
    if (it == map.end()) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::optional<uint64_t> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            return std::nullopt;
          } else if constexpr (std::is_integral_v<T>) {
            if (v < 0) return std::nullopt;
            return static_cast<uint64_t>(v);
          } else if constexpr (std::is_same_v<T, double>) {
            if (!(v >= 0 && v < 18446744073709551616.0) || v != static_cast<double>(static_cast<uint64_t>(v))) {
              return std::nullopt;
            }
            return static_cast<uint64_t>(v);
          } else {
            return std::nullopt;
          }
        },
        it->second.base());
  };
  if (auto top = read(message)) return top;
  const auto payload = message.find("payload");
  if (payload == message.end()) return std::nullopt;
  const auto* inner = std::get_if<PropertyMap>(&payload->second.base());
  return inner ? read(*inner) : std::nullopt;
}

}  // namespace

void VLBindingBrowserClient::postMessage(PropertyMap message, Callback<PropertyMap> done) {
  const std::string text =
      nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  ApiReturnCodeManager& codes = m_core->getReturnCodeManager();
  const std::string code = freeReturnCode(codes);
  // Every command's reply carries its error number under "err", which the page reads: a refusal of the library
  // (or the connection gone before the reply) is answered the same way, never as an empty map that reads as
  // success.
  ReturnCodeContinuation answer = [done](uint32_t error, const std::string&, const PropertyMap& reply) {
    if (error == 0 || !reply.empty()) return done(reply);
    PropertyMap refused;
    refused.emplace("err", static_cast<int32_t>(error));
    done(refused);
  };
  // Registered before the library call: a command may reply during it. A message for one connection is that
  // connection's, so its loss answers it (with the loss's error).
  if (const auto connection = namedConnection(message)) {
    codes.add(std::move(answer), code, *connection);
  } else {
    codes.add(std::move(answer), code);
  }
  const uint32_t error = vl3client_postMessage(text.c_str(), code.c_str());
  if (error != 0) codes.complete(code, error, std::string(), PropertyMap());
}

}  // namespace com::velmora::client::ui
