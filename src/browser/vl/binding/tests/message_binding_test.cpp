// Method bindings: a request's argument list becomes the member's typed values and continuations; odd
// entries give the fallbacks, and a number that does not fit a type never reaches a cast.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "binding/message_binding.h"
#include "binding/mock/recording_frame.h"

namespace {

using namespace com::velmora::client::ui;
using velmora_binding_test::Recording_Frame;
namespace cef = com::velmora::cef;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A list holding one entry, set by `fill` (nothing: the position is missing).
using Fill = std::function<void(cef::List_Value&)>;
// The value is captured by copy because the returned Fill outlives this call: the case table keeps
// it and runs it again for each target type.
Fill dbl(double d) { return [d](cef::List_Value& l) { l.set_double(0, d); }; }
Fill num(int32_t i) { return [i](cef::List_Value& l) { l.set_int(0, i); }; }
Fill str(std::string s) { return [s](cef::List_Value& l) { l.set_string(0, s); }; }
Fill boolean(bool b) { return [b](cef::List_Value& l) { l.set_bool(0, b); }; }
// Leaves the list empty, so reading position 0 looks past its end.
Fill missing() { return [](cef::List_Value&) {}; }
Fill list(std::function<void(cef::List_Value&)> inner) {
  return [inner](cef::List_Value& l) {
    auto i = cef::List_Value::create();
    inner(*i);
    l.set_list(0, i);
  };
}

// T occurs only in the return type, so a caller has to name it. Each call builds a fresh list, so
// reading an entry as one type cannot affect the next read.
template <class T>
T read(const Fill& fill) {
  auto l = cef::List_Value::create();
  fill(*l);
  return convertArgument<T>(*l, 0, nullptr, cef::Process_Id::Renderer);
}

TEST(MessageBinding, NumbersFromIntAndDoubleEntriesWithTheFallbacksForWhatDoesNotFit) {
  // One entry with its expected reading as each integer type. The fallbacks differ by type: 65535
  // for uint16_t, 0 for int32_t and uint32_t, -1 for int64_t and all bits set for uint64_t.
  struct Case {
    const char* what;
    Fill entry;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
  };
  const uint64_t all = 18446744073709551615ull;
  // Int entries wrap into narrower or unsigned types: 70000 as uint16_t is 70000 - 65536 = 4464,
  // and -1 as uint32_t is 4294967295. Double entries drop their fraction toward zero and must then
  // fit, so 4294967296.0 gives uint16_t its fallback 65535 instead of the wrapped 0.
  const Case cases[] = {
      {"int 5", num(5), 5, 5, 5, 5, 5},
      {"int -1", num(-1), 65535, -1, 4294967295u, -1, all},
      {"int 70000", num(70000), 4464, 70000, 70000, 70000, 70000},
      {"double 7.0", dbl(7.0), 7, 7, 7, 7, 7},
      {"double 3.9", dbl(3.9), 3, 3, 3, 3, 3},
      {"double -1.5", dbl(-1.5), 65535, -1, 0, -1, all},
      {"double 4294967296", dbl(4294967296.0), 65535, 0, 0, 4294967296, 4294967296},
      {"double 3e9", dbl(3e9), static_cast<uint16_t>(65535), 0, 3000000000u, 3000000000, 3000000000},
      {"NaN", dbl(kNaN), 65535, 0, 0, -1, all},
      {"+Infinity", dbl(kInf), 65535, 0, 0, -1, all},
      {"-Infinity", dbl(-kInf), 65535, 0, 0, -1, all},
      {"1e300", dbl(1e300), 65535, 0, 0, -1, all},
      {"2^64", dbl(18446744073709551616.0), 65535, 0, 0, -1, all},
      {"2^63", dbl(9223372036854775808.0), 65535, 0, 0, -1, 9223372036854775808ull},
      {"-2^63", dbl(-9223372036854775808.0), 65535, 0, 0, std::numeric_limits<int64_t>::min(), 9223372036854775808ull},
      {"double -3e9", dbl(-3e9), 65535, 0, 0, -3000000000, 18446744070709551616ull},
      {"below -2^63", dbl(-1e19), 65535, 0, 0, -1, all},
      {"string", str("12"), 65535, 0, 0, -1, all},
      {"bool", boolean(true), 65535, 0, 0, -1, all},
      {"missing", missing(), 65535, 0, 0, -1, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read<uint16_t>(c.entry), c.u16);
    EXPECT_EQ(read<int32_t>(c.entry), c.i32);
    EXPECT_EQ(read<uint32_t>(c.entry), c.u32);
    EXPECT_EQ(read<int64_t>(c.entry), c.i64);
    // A negative double is not simply refused here: down to -2^63 it goes by way of the signed
    // 64-bit value, so -3e9 reads as 2^64 - 3000000000 = 18446744070709551616. Below that, as with
    // -1e19, the fallback applies. For -1.5 both routes give the same number, so only the larger
    // negatives tell them apart.
    EXPECT_EQ(read<uint64_t>(c.entry), c.u64);
  }
}

TEST(MessageBinding, OtherKinds) {
  EXPECT_EQ(read<double>(num(3)), 3.0);
  // The double fallback is -1.0, and a bool does not count as a number.
  EXPECT_EQ(read<double>(boolean(true)), -1.0);
  EXPECT_EQ(read<double>(missing()), -1.0);
  EXPECT_TRUE(read<bool>(boolean(true)));
  // There is no truthiness: an int 1 read as bool is false.
  EXPECT_FALSE(read<bool>(num(1)));
  EXPECT_EQ(read<std::string>(str("Grüße")), "Grüße");
  EXPECT_EQ(read<std::string>(num(1)), "");
  EXPECT_TRUE(read<PropertyMap>(list([](cef::List_Value& i) { i.set_int(0, 1); })).empty());
  // A list has no reading as a single variant and gives the empty one, even though it holds an
  // entry.
  EXPECT_EQ(read<VariantType>(list([](cef::List_Value& i) { i.set_int(0, 1); })), VariantType());
  EXPECT_EQ(read<VariantType>(num(4)), VariantType(int32_t(4)));
  // A number passed directly as an argument stays a double here, whereas dictionaryToPropertyMap
  // narrows the same 3e9 to uint32_t inside a dictionary.
  EXPECT_EQ(read<VariantType>(dbl(3e9)), VariantType(3e9));
  EXPECT_EQ(read<VariantType>(str("x")), VariantType("x"));
  EXPECT_EQ(read<VariantType>(boolean(false)), VariantType(false));

  auto dict = [](cef::List_Value& l) {
    auto d = cef::Dictionary_Value::create();
    d->set_int("a", 1);
    d->set_string("b", "t");
    l.set_dictionary(0, d);
  };
  const PropertyMap expected{{"a", int32_t(1)}, {"b", "t"}};
  EXPECT_EQ(read<PropertyMap>(dict), expected);
  EXPECT_EQ(read<VariantType>(dict), VariantType(expected));
}

TEST(MessageBinding, Lists) {
  // For int64_t the elements are decimal texts, and one that does not parse is left out, not
  // replaced, so later values move up: "-3" at index 2 ends at index 1. Leading blanks and a plus
  // sign are accepted; a trailing blank, an empty text, a value one past the int64_t maximum and
  // even the int entry 5 are dropped.
  EXPECT_EQ(read<std::vector<int64_t>>(list([](cef::List_Value& i) {
              i.set_string(0, "12");
              i.set_string(1, "x");
              i.set_string(2, "-3");
              i.set_string(3, "4 ");
              i.set_string(4, "9223372036854775808");
              i.set_string(5, "9223372036854775807");
              i.set_int(6, 5);
              i.set_string(7, "  18");
              i.set_string(8, "");
              i.set_string(9, "+4");
            })),
            (std::vector<int64_t>{12, -3, 9223372036854775807, 18, 4}));
  // These elements follow the single-value rules instead, so a misfit keeps its place as the
  // fallback and the length is preserved.
  EXPECT_EQ(read<std::vector<uint16_t>>(list([](cef::List_Value& i) {
              i.set_int(0, 1);
              i.set_double(1, 2.9);
              i.set_string(2, "x");
            })),
            (std::vector<uint16_t>{1, 2, 65535}));
  EXPECT_EQ(read<std::vector<std::string>>(list([](cef::List_Value& i) {
              i.set_string(0, "a");
              i.set_int(1, 2);
            })),
            (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(read<std::vector<uint32_t>>(list([](cef::List_Value& i) { i.set_double(0, 3e9); })),
            (std::vector<uint32_t>{3000000000u}));
  // A lone text is not wrapped into a list of one; whatever is not a list reads as an empty
  // vector.
  EXPECT_TRUE(read<std::vector<std::string>>(str("a")).empty());
  EXPECT_TRUE(read<std::vector<PropertyMap>>(missing()).empty());
}

struct Recorder {
  uint64_t connection = 0;
  std::string text;
  uint16_t client = 0;
  bool poke = false;
  Callback<uint32_t, std::string> callback;
  int calls = 0;
  // The parameter order is the contract with the argument list: entry 0 fills c, entry 1 t, and so
  // on up to the callback id in entry 4.
  void requestSendPrivateTextMsg(uint64_t c, std::string t, uint16_t id, bool p, Callback<uint32_t, std::string> cb) {
    connection = c;
    text = std::move(t);
    client = id;
    poke = p;
    callback = std::move(cb);
    ++calls;
  }
  // Same signature as the member above, so both can be bound under one name; adding 100 makes a
  // call to the wrong one show up in the count.
  void other(uint64_t, std::string, uint16_t, bool, Callback<uint32_t, std::string>) { calls += 100; }
};

TEST(MessageBinding, InvokeConvertsByPositionAndMakesTheCallbackOfTheRequest) {
  // Declared before the map, so it outlives the bindings that write to it.
  Recorder recorder;
  MethodMap map;
  bindMethod(map, "requestSendPrivateTextMsg", &recorder, &Recorder::other);
  bindMethod(map, "requestSendPrivateTextMsg", &recorder, &Recorder::requestSendPrivateTextMsg);   // replaces
  ASSERT_EQ(map.size(), 1u);

  auto frame = Recording_Frame::create();
  auto args = cef::List_Value::create();
  args->set_int(0, 5);
  args->set_string(1, "hello there");
  // Sent as a double although the member takes uint16_t, so the conversion runs inside invoke as
  // well.
  args->set_double(2, 7.0);
  args->set_bool(3, true);
  args->set_int(4, 3);
  args->set_string(5, "extra entries are never read");
  map.at("requestSendPrivateTextMsg")->invoke(frame, cef::Process_Id::Renderer, args);

  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.connection, 5u);
  EXPECT_EQ(recorder.text, "hello there");
  EXPECT_EQ(recorder.client, 7);
  EXPECT_TRUE(recorder.poke);
  // The id comes from entry 4, while the frame and process checked below are the ones handed to
  // invoke.
  EXPECT_EQ(recorder.callback.callbackId(), 3);
  EXPECT_FALSE(recorder.callback.deliverAtOnce());
  EXPECT_EQ(recorder.callback.frame().get(), frame.get());
  EXPECT_EQ(recorder.callback.processId(), cef::Process_Id::Renderer);
  EXPECT_TRUE(frame->sent().empty());   // the binding itself answers nothing

  // A short list: the fallbacks, and the member is still called.
  map.at("requestSendPrivateTextMsg")->invoke(frame, cef::Process_Id::Renderer, cef::List_Value::create());
  EXPECT_EQ(recorder.calls, 2);
  // The first call left 5, 7 and a text in these fields, so the values now seen must have been
  // written by the second call.
  EXPECT_EQ(recorder.connection, 18446744073709551615ull);
  EXPECT_EQ(recorder.client, 65535);
  EXPECT_EQ(recorder.text, "");
}

}  // namespace
