// The argument checks of the page's API calls in the renderer: one check class per parameter list of the
// method table, made at compile time from the list's types. A check looks only at the kind of each value
// (string, number, boolean, object, array, function); it tests no number range, no array element and no
// object member, and converts nothing. A call that fails never leaves the renderer: its text is thrown into
// the page.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/api_types.h"
#include "cef/renderer.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The kind of a page value in the texts of the argument checks: the first of these that holds names it:
// function "Function", 32-bit integer (signed or unsigned) "int", string "string", other number "double",
// array "array", other object "object" (a date and a boxed string among them), "null", "undefined",
// boolean "bool", date "date"; else (and for no value at all) "unknown".
inline std::string v8TypeName(const cef::Ref_Ptr<cef::JS_Value>& value) {
  if (!value || !value->is_valid()) return "unknown";
  if (value->is_function()) return "Function";
  if (value->is_int() || value->is_uint()) return "int";
  if (value->is_string()) return "string";
  if (value->is_double()) return "double";
  if (value->is_array()) return "array";
  if (value->is_object()) return "object";
  if (value->is_null()) return "null";
  if (value->is_undefined()) return "undefined";
  if (value->is_bool()) return "bool";
  if (value->is_date()) return "date";
  return "unknown";
}

namespace type_check_detail {

// Which page value a parameter of type T accepts, and whether it is a persistent continuation. Only the
// table's types have a rule: any other type fails to compile.
template <class T>
struct Kind;

struct Number_Kind {
  static bool accepts(const cef::JS_Value& v) { return v.is_int() || v.is_uint() || v.is_double(); }
  static constexpr bool persistent = false;
};
template <> struct Kind<uint16_t> : Number_Kind {};
template <> struct Kind<uint32_t> : Number_Kind {};
template <> struct Kind<uint64_t> : Number_Kind {};
template <> struct Kind<int32_t> : Number_Kind {};
template <> struct Kind<int64_t> : Number_Kind {};
template <> struct Kind<double> : Number_Kind {};

template <>
struct Kind<std::string> {
  static bool accepts(const cef::JS_Value& v) { return v.is_string(); }
  static constexpr bool persistent = false;
};
template <>
struct Kind<bool> {
  static bool accepts(const cef::JS_Value& v) { return v.is_bool(); }
  static constexpr bool persistent = false;
};
template <>
struct Kind<PropertyMap> {
  static bool accepts(const cef::JS_Value& v) { return v.is_object(); }
  static constexpr bool persistent = false;
};
template <>
struct Kind<VariantType> {
  static bool accepts(const cef::JS_Value& v) { return !v.is_function(); }
  static constexpr bool persistent = false;
};
template <class T>
struct Kind<std::vector<T>> {
  static bool accepts(const cef::JS_Value& v) { return v.is_array(); }
  static constexpr bool persistent = false;
};
template <class... R>
struct Kind<Callback<R...>> {
  static bool accepts(const cef::JS_Value& v) { return v.is_function(); }
  static constexpr bool persistent = false;
};
template <class... R>
struct Kind<PersistentCallback<R...>> {
  static bool accepts(const cef::JS_Value& v) { return v.is_function(); }
  static constexpr bool persistent = true;
};

template <class T>
bool accepts(const cef::Ref_Ptr<cef::JS_Value>& value) {
  // No value at all passes only where any value does.
  if (!value || !value->is_valid()) return std::is_same_v<T, VariantType>;
  return Kind<T>::accepts(*value);
}

}  // namespace type_check_detail

// The check of one method's call, whatever its parameters.
class TypeCheckBindingBase {
 public:
  virtual ~TypeCheckBindingBase() = default;
  // The call's error text, empty when the arguments fit: "Not enough arguments" or "Too many arguments"
  // when the count differs (no argument is looked at then); otherwise the arguments are tested from the
  // last to the first and the first that does not fit gives "Argument <position from 0> has wrong type
  // <v8TypeName of the value>, expected <the parameter type's run-time type name>".
  virtual std::string check(const cef::JS_Value_List& arguments) const = 0;
  // One flag per parameter, set exactly at the PersistentCallback parameters (empty without parameters).
  virtual std::vector<bool> persistentCallbackMask() const = 0;
  // The parameter types' run-time type names in parameter order (the expected-type texts).
  virtual std::vector<std::string> parameterTypeNames() const = 0;
};

// The check for the parameter list Args... (no data: everything follows from the types).
template <class... Args>
class TypeCheckBinding final : public TypeCheckBindingBase {
 public:
  static constexpr size_t kCount = sizeof...(Args);

  std::string check(const cef::JS_Value_List& arguments) const override {
    if (arguments.size() < kCount) return "Not enough arguments";
    if (arguments.size() > kCount) return "Too many arguments";
    if constexpr (kCount == 0) {
      return {};
    } else {
      size_t failed = firstFailure(arguments, std::index_sequence_for<Args...>());
      if (failed == kCount) return {};
      static const char* const names[] = {typeid(Args).name()...};
      return "Argument " + std::to_string(failed) + " has wrong type " + v8TypeName(arguments[failed]) +
             ", expected " + names[failed];
    }
  }

  std::vector<bool> persistentCallbackMask() const override {
    return {type_check_detail::Kind<Args>::persistent...};
  }

  std::vector<std::string> parameterTypeNames() const override { return {typeid(Args).name()...}; }

 private:
  template <size_t K>
  using At = std::tuple_element_t<K, std::tuple<Args...>>;

  // The highest position whose argument fails, kCount when none does. The fold visits the positions from
  // the last to the first and stops at the first failure.
  template <size_t... I>
  static size_t firstFailure(const cef::JS_Value_List& arguments, std::index_sequence<I...>) {
    size_t failed = kCount;
    (void)((type_check_detail::accepts<At<kCount - 1 - I>>(arguments[kCount - 1 - I]) ||
            (failed = kCount - 1 - I, false)) &&
           ...);
    return failed;
  }
};

// Method name (without "VLClient.") to its check.
using TypeCheckMap = std::unordered_map<std::string, std::unique_ptr<TypeCheckBindingBase>>;

namespace type_check_detail {
template <class Signature>
struct CheckFor;
template <class... Args>
struct CheckFor<void(Args...)> {
  using type = TypeCheckBinding<Args...>;
};
}  // namespace type_check_detail

// Stores a new check for the parameter list of Signature (void(Args...)) under the name. A check already
// stored there is destroyed after the new one took its place; the map keeps one entry per name. When
// memory runs out the new check is freed and the exception passes.
template <class Signature>
void addTypeCheck(TypeCheckMap& checks, const std::string& name) {
  std::unique_ptr<TypeCheckBindingBase> check = std::make_unique<typename type_check_detail::CheckFor<Signature>::type>();
  std::unique_ptr<TypeCheckBindingBase>& slot = checks[name];
  std::swap(slot, check);   // `check` now holds the old one, destroyed on return
}

}  // namespace com::velmora::client::ui
