// Method bindings: one registered API method of the browser side. A binding turns the argument list of a
// "VLClient.<method>" message into the method's typed parameters, position by position, makes a Callback or
// PersistentCallback from each callback id, and calls the implementing member once.
//
// No count or kind check happens here (the renderer checked the call): a missing or odd entry gives the
// type's fallback. Numbers are read from int and double entries alike; a double that is NaN, infinite or
// outside the type never reaches a cast but gives the fallback: bool the getter's false; int32 the whole
// part when it fits, else 0; uint32 the whole part when it fits, else 0 (an int entry gives its 32 bits);
// uint16 the low 16 bits of the whole part when that fits 32 bits, else 65535; int64 the whole part, else
// -1; uint64 the whole part, a negative one (down to -2^63) and a negative int entry giving 2^64 plus it,
// else 18446744073709551615; double
// -1.0 for any other kind. Strings, maps and lists of another kind give empty values.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/callback.h"
#include "cef/browser.h"
#include "velmora_client_lib/velm_video/records/random_identifiers.h"

namespace com::velmora::client::ui {

// What one argument conversion sees: the request's list, the sending frame and process.
struct ArgumentSource {
  const cef::List_Value& list;
  const cef::Ref_Ptr<cef::Frame>& frame;
  cef::Process_Id process;
};

namespace binding_detail {

// The whole part of d when it lies strictly between lo - 1 and hi + 1 (that is, trunc(d) in [lo, hi]),
// else the fallback. The comparisons reject NaN.
template <class T>
T wholePart(double d, double below, double above, T fallback) {
  if (!(d > below && d < above)) return fallback;
  return static_cast<T>(d);
}

template <class T>
struct Tag {};

inline bool convert(const ArgumentSource& a, size_t i, Tag<bool>) { return a.list.get_bool(i); }

inline int32_t convert(const ArgumentSource& a, size_t i, Tag<int32_t>) {
  if (a.list.kind(i) == cef::Value_Kind::Double)
    return wholePart<int32_t>(a.list.get_double(i), -2147483649.0, 2147483648.0, 0);
  return a.list.get_int(i);
}

inline uint32_t convert(const ArgumentSource& a, size_t i, Tag<uint32_t>) {
  if (a.list.kind(i) == cef::Value_Kind::Double) return wholePart<uint32_t>(a.list.get_double(i), -1.0, 4294967296.0, 0);
  return static_cast<uint32_t>(a.list.get_int(i));
}

inline uint16_t convert(const ArgumentSource& a, size_t i, Tag<uint16_t>) {
  switch (a.list.kind(i)) {
  case cef::Value_Kind::Int: return static_cast<uint16_t>(a.list.get_int(i));
  case cef::Value_Kind::Double: {
    const double d = a.list.get_double(i);
    if (!(d > -2147483649.0 && d < 2147483648.0)) return 65535;
    return static_cast<uint16_t>(static_cast<int32_t>(d));
  }
  default: return 65535;
  }
}

inline int64_t convert(const ArgumentSource& a, size_t i, Tag<int64_t>) {
  switch (a.list.kind(i)) {
  case cef::Value_Kind::Int: return a.list.get_int(i);
  case cef::Value_Kind::Double:
    return wholePart<int64_t>(a.list.get_double(i), -9223372036854777856.0, 9223372036854775808.0, -1);
  default: return -1;
  }
}

inline uint64_t convert(const ArgumentSource& a, size_t i, Tag<uint64_t>) {
  constexpr uint64_t fallback = 18446744073709551615ull;
  switch (a.list.kind(i)) {
  case cef::Value_Kind::Int: return static_cast<uint64_t>(static_cast<int64_t>(a.list.get_int(i)));
  case cef::Value_Kind::Double: {
    // A negative whole part wraps modulo 2^64 as an int entry's does, so -2 reads alike from both kinds.
    const double d = a.list.get_double(i);
    if (d < 0.0) return static_cast<uint64_t>(wholePart<int64_t>(d, -9223372036854777856.0, 1.0, -1));
    return wholePart<uint64_t>(d, -1.0, 18446744073709551616.0, fallback);
  }
  default: return fallback;
  }
}

inline double convert(const ArgumentSource& a, size_t i, Tag<double>) {
  switch (a.list.kind(i)) {
  case cef::Value_Kind::Int: return a.list.get_int(i);
  case cef::Value_Kind::Double: return a.list.get_double(i);
  default: return -1.0;
  }
}

inline std::string convert(const ArgumentSource& a, size_t i, Tag<std::string>) { return a.list.get_string(i); }

inline PropertyMap convert(const ArgumentSource& a, size_t i, Tag<PropertyMap>) {
  if (a.list.kind(i) != cef::Value_Kind::Dictionary) return PropertyMap();
  return dictionaryToPropertyMap(*a.list.get_dictionary(i));
}

inline VariantType convert(const ArgumentSource& a, size_t i, Tag<VariantType>) {
  switch (a.list.kind(i)) {
  case cef::Value_Kind::Bool: return a.list.get_bool(i);
  case cef::Value_Kind::Int: return a.list.get_int(i);
  case cef::Value_Kind::Double: return a.list.get_double(i);
  case cef::Value_Kind::String: return a.list.get_string(i);
  case cef::Value_Kind::Dictionary: return dictionaryToPropertyMap(*a.list.get_dictionary(i));
  default: return VariantType();
  }
}

// list<int64>: 64-bit ids travel as decimal texts; an element that is not wholly a signed decimal number in
// range (leading white space and a sign allowed) is left out.
inline std::vector<int64_t> convert(const ArgumentSource& a, size_t i, Tag<std::vector<int64_t>>) {
  std::vector<int64_t> out;
  if (a.list.kind(i) != cef::Value_Kind::List) return out;
  const auto inner = a.list.get_list(i);
  out.reserve(inner->size());
  for (size_t k = 0; k < inner->size(); ++k) {
    const auto parsed = video::parse_signed(inner->get_string(k));
    if (parsed.second) out.push_back(parsed.first);
  }
  return out;
}

template <class T>
std::vector<T> convert(const ArgumentSource& a, size_t i, Tag<std::vector<T>>) {
  std::vector<T> out;
  if (a.list.kind(i) != cef::Value_Kind::List) return out;
  const auto inner = a.list.get_list(i);
  const ArgumentSource nested{*inner, a.frame, a.process};
  out.reserve(inner->size());
  for (size_t k = 0; k < inner->size(); ++k) out.push_back(convert(nested, k, Tag<T>()));
  return out;
}

template <class... R>
Callback<R...> convert(const ArgumentSource& a, size_t i, Tag<Callback<R...>>) {
  return Callback<R...>(a.frame, a.process, a.list.get_int(i));
}

template <class... R>
PersistentCallback<R...> convert(const ArgumentSource& a, size_t i, Tag<PersistentCallback<R...>>) {
  return PersistentCallback<R...>(a.frame, a.process, a.list.get_int(i));
}

}  // namespace binding_detail

// The value of type T that entry `position` of the request's list gives.
template <class T>
T convertArgument(const cef::List_Value& list, size_t position, const cef::Ref_Ptr<cef::Frame>& frame,
                  cef::Process_Id process) {
  return binding_detail::convert(ArgumentSource{list, frame, process}, position, binding_detail::Tag<T>());
}

// One registered API method, whatever its parameters.
class MessageBindingBase {
 public:
  virtual ~MessageBindingBase() = default;
  // Converts the arguments and calls the member once; sends nothing by itself. Exceptions of the member
  // pass through.
  virtual void invoke(cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source, cef::Ref_Ptr<cef::List_Value> arguments) = 0;
  // The parameter list the binding converts to, as the type void(Args...).
  virtual const std::type_info& signature() const = 0;
};

// The binding of a member taking Args...: entry i of the list becomes parameter i.
template <class... Args>
class MessageBinding final : public MessageBindingBase {
 public:
  explicit MessageBinding(std::function<void(Args...)> method) : m_method(std::move(method)) {}

  void invoke(cef::Ref_Ptr<cef::Frame> frame, cef::Process_Id source, cef::Ref_Ptr<cef::List_Value> arguments) override {
    if (!arguments) arguments = cef::List_Value::create();
    call(ArgumentSource{*arguments, frame, source}, std::index_sequence_for<Args...>());
  }
  const std::type_info& signature() const override { return typeid(void(Args...)); }

 private:
  template <size_t... I>
  void call(const ArgumentSource& source, std::index_sequence<I...>) {
    m_method(binding_detail::convert(source, I, binding_detail::Tag<std::decay_t<Args>>())...);
  }

  std::function<void(Args...)> m_method;
};

// Method name (without "VLClient.") to its binding.
using MethodMap = std::unordered_map<std::string, std::unique_ptr<MessageBindingBase>>;

// Binds `member` of `object` (the part of the binding object that declares it) under `name`; a binding
// already stored under the name is destroyed and replaced.
template <class D, class... Args>
void bindMethod(MethodMap& map, const std::string& name, D* object, void (D::*member)(Args...)) {
  auto binding = std::make_unique<MessageBinding<Args...>>(
      [object, member](Args... args) { (object->*member)(std::forward<Args>(args)...); });
  map[name] = std::move(binding);
}

}  // namespace com::velmora::client::ui
