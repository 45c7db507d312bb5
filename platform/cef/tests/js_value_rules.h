// The layer's rules for script values, said in the language itself and run by node: what each kind
// predicate and getter answers for a value. Every engine's values are held against it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cef/renderer.h"
#include "test_tools.h"

namespace velmora_cef_test {

// For each script source: what the predicates and getters answer. int32 integers are int, and uint when
// not negative; every number is double; -0 is double only; arrays, functions and dates are objects; a
// date is whatever is an instance of Date (one without a time gives NaN and "").
inline nlohmann::json node_value_rules(const std::vector<std::string>& sources) {
    const char* script = R"(
const srcs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const num = v => Object.is(v, -0) ? '-0' : String(v);
process.stdout.write(JSON.stringify(srcs.map(src => {
  const x = eval(src);
  const n = typeof x === 'number';
  const d = x instanceof Date;
  const t = d ? (() => { try { return x.getTime(); } catch (e) { return NaN; } })() : 0;
  return {
    undefined: x === undefined, null: x === null, bool: typeof x === 'boolean',
    int: n && (x | 0) === x && !Object.is(x, -0), uint: n && (x >>> 0) === x && !Object.is(x, -0),
    double: n, date: d, string: typeof x === 'string',
    object: (typeof x === 'object' && x !== null) || typeof x === 'function',
    array: Array.isArray(x), function: typeof x === 'function',
    get_bool: typeof x === 'boolean' ? x : false,
    get_int: n ? (x | 0) : 0, get_uint: n ? (x >>> 0) : 0,
    get_double: num(n ? x : t),
    get_string: typeof x === 'string' ? x : d ? (isNaN(t) ? '' : new Date(t).toISOString()) : '',
  };
})));
)";
    auto r = velmora_test::run_process({VELMORA_NODE, "-e", script}, nlohmann::json(sources).dump());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::array();
}

inline bool same_number(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// The value answers as the rules `e` (one entry of node_value_rules) say.
inline void expect_value_follows(const com::velmora::cef::JS_Value& v, const nlohmann::json& e) {
    EXPECT_EQ(v.is_undefined(), e["undefined"].get<bool>());
    EXPECT_EQ(v.is_null(), e["null"].get<bool>());
    EXPECT_EQ(v.is_bool(), e["bool"].get<bool>());
    EXPECT_EQ(v.is_int(), e["int"].get<bool>());
    EXPECT_EQ(v.is_uint(), e["uint"].get<bool>());
    EXPECT_EQ(v.is_double(), e["double"].get<bool>());
    EXPECT_EQ(v.is_date(), e["date"].get<bool>());
    EXPECT_EQ(v.is_string(), e["string"].get<bool>());
    EXPECT_EQ(v.is_object(), e["object"].get<bool>());
    EXPECT_EQ(v.is_array(), e["array"].get<bool>());
    EXPECT_EQ(v.is_function(), e["function"].get<bool>());
    EXPECT_EQ(v.get_bool_value(), e["get_bool"].get<bool>());
    EXPECT_EQ(v.get_int_value(), e["get_int"].get<int64_t>());
    EXPECT_EQ(v.get_uint_value(), e["get_uint"].get<int64_t>());
    double want = std::strtod(e["get_double"].get<std::string>().c_str(), nullptr);
    EXPECT_TRUE(same_number(v.get_double_value(), want)) << v.get_double_value() << " vs " << want;
    EXPECT_EQ(v.get_string_value(), e["get_string"].get<std::string>());
}

}  // namespace velmora_cef_test
