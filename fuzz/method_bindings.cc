// Fuzz target of the method bindings: a request's argument list, which a renderer controls, converted for
// every method of the API table. Input: a process message in its byte form. Checks: decoding and every
// conversion finish without failing the process (the sanitizers watch the number conversions: a double
// outside a type must never reach a cast), and a number read for a uint16 parameter from a double entry
// that does not fit 32 bits gives 65535.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "binding/message_binding.h"
#include "binding/vl_api_binding_base.h"
#include "cef/log.h"
#include "cef/process_message.h"

using namespace com::velmora::client::ui;
namespace cef = com::velmora::cef;

namespace {

template <class... A>
std::unique_ptr<MessageBindingBase> binding(void (*)(A...)) {
  return std::make_unique<MessageBinding<A...>>([](A...) {});
}

const std::vector<std::unique_ptr<MessageBindingBase>>& bindings() {
  static const auto all = [] {
    std::vector<std::unique_ptr<MessageBindingBase>> out;
#define VL_API_METHOD(D, name, member, types) out.push_back(binding(static_cast<void(*) types>(nullptr)));
#include "binding/api_methods.def"
#undef VL_API_METHOD
    return out;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    cef::set_log_hook([](cef::Log_Severity, std::string_view) {});
    return true;
  }();
  (void)quiet;
  auto message = cef::decode_process_message(std::string(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  auto arguments = message->argument_list();
  for (const auto& b : bindings()) b->invoke(nullptr, cef::Process_Id::Renderer, arguments);
  for (size_t i = 0; i < arguments->size(); ++i) {
    if (arguments->kind(i) != cef::Value_Kind::Double) continue;
    const double d = arguments->get_double(i);
    const uint16_t u16 = convertArgument<uint16_t>(*arguments, i, nullptr, cef::Process_Id::Renderer);
    if (!(d > -2147483649.0 && d < 2147483648.0) && u16 != 65535) {
      std::fprintf(stderr, "method bindings fuzz: %g read as uint16 %u\n", d, u16);
      std::abort();
    }
    (void)convertArgument<uint64_t>(*arguments, i, nullptr, cef::Process_Id::Renderer);
    (void)convertArgument<int64_t>(*arguments, i, nullptr, cef::Process_Id::Renderer);
    (void)convertArgument<uint32_t>(*arguments, i, nullptr, cef::Process_Id::Renderer);
    (void)convertArgument<int32_t>(*arguments, i, nullptr, cef::Process_Id::Renderer);
  }
  return 0;
}
