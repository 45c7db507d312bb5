// Page values written as page source, for both script engines of the tests: JavaScriptCore evaluates the
// text; the fake engine's script model runs no script, so a small reader makes the same values from the
// forms the tests write: numbers (sign, fraction, exponent), NaN, Infinity, 'text' and "text" (escapes \\,
// \', \", \n, \0), true, false, null, undefined, [arrays], {plain: objects}, f (a function),
// new Date(<number>) and new String('<text>') (a boxed string: an object).
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "cef/fake/fake_js.h"

namespace velmora_page_source {

namespace cef = com::velmora::cef;
namespace fake = com::velmora::cef::fake;

class Fake_Reader {
 public:
  explicit Fake_Reader(std::string text) : m_text(std::move(text)) {}

  // The one value the whole text gives; throws std::runtime_error on a form it does not know.
  cef::Ref_Ptr<fake::Fake_JS_Value> read() {
    auto v = value();
    blanks();
    if (m_at != m_text.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(why + " at " + std::to_string(m_at) + " in " + m_text);
  }
  void blanks() {
    while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
  }
  bool take(const std::string& word) {
    blanks();
    if (m_text.compare(m_at, word.size(), word) != 0) return false;
    m_at += word.size();
    return true;
  }
  void expect(char c) {
    if (!take(std::string(1, c))) fail(std::string("expected ") + c);
  }
  std::string quoted() {
    blanks();
    char quote = m_text[m_at++];
    std::string out;
    while (m_at < m_text.size() && m_text[m_at] != quote) {
      char c = m_text[m_at++];
      if (c == '\\' && m_at < m_text.size()) {
        char e = m_text[m_at++];
        c = e == 'n' ? '\n' : e == '0' ? '\0' : e;
      }
      out.push_back(c);
    }
    expect(quote);
    return out;
  }
  double number() {
    blanks();
    bool negative = false;
    if (m_text[m_at] == '-' || m_text[m_at] == '+') negative = m_text[m_at++] == '-';
    double v;
    if (take("NaN")) {
      v = std::numeric_limits<double>::quiet_NaN();
    } else if (take("Infinity")) {
      v = std::numeric_limits<double>::infinity();
    } else {
      const char* start = m_text.c_str() + m_at;
      char* end = nullptr;
      v = std::strtod(start, &end);
      if (end == start) fail("no number");
      m_at += static_cast<size_t>(end - start);
    }
    return negative ? -v : v;
  }
  std::string key() {
    blanks();
    if (m_text[m_at] == '\'' || m_text[m_at] == '"') return quoted();
    size_t start = m_at;
    while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_')) ++m_at;
    if (start == m_at) fail("no key");
    return m_text.substr(start, m_at - start);
  }
  cef::Ref_Ptr<fake::Fake_JS_Value> value() {
    blanks();
    if (m_at >= m_text.size()) fail("no value");
    char c = m_text[m_at];
    if (c == '\'' || c == '"') return fake::Fake_JS_Value::string(quoted());
    if (take("[")) {
      std::vector<cef::Ref_Ptr<fake::Fake_JS_Value>> items;
      while (!take("]")) {
        items.push_back(value());
        if (!take(",")) {
          expect(']');
          break;
        }
      }
      auto array = fake::Fake_JS_Value::array(static_cast<int>(items.size()));
      for (size_t i = 0; i < items.size(); ++i) array->set_value(static_cast<int>(i), items[i]);
      return array;
    }
    if (take("{")) {
      auto object = fake::Fake_JS_Value::object();
      while (!take("}")) {
        std::string k = key();
        expect(':');
        object->set_value(k, value(), cef::JS_Property_None);
        if (!take(",")) {
          expect('}');
          break;
        }
      }
      return object;
    }
    if (take("true")) return fake::Fake_JS_Value::boolean(true);
    if (take("false")) return fake::Fake_JS_Value::boolean(false);
    if (take("null")) return fake::Fake_JS_Value::null();
    if (take("undefined")) return fake::Fake_JS_Value::undefined();
    if (take("new Date(")) {
      double ms = number();
      expect(')');
      return fake::Fake_JS_Value::date(ms);
    }
    if (take("new String(")) {
      quoted();
      expect(')');
      return fake::Fake_JS_Value::object();
    }
    if (c == 'f') {
      ++m_at;
      return fake::Fake_JS_Value::page_function(
          "f", [](fake::Fake_Page&, cef::Ref_Ptr<cef::JS_Value>, const cef::JS_Value_List&) {
            return cef::Ref_Ptr<cef::JS_Value>();
          });
    }
    return fake::Fake_JS_Value::number(number());
  }

  std::string m_text;
  size_t m_at = 0;
};

// The page values of a source text that is an array literal, one per element.
inline cef::JS_Value_List fake_arguments(const std::string& source) {
  auto array = Fake_Reader(source).read();
  cef::JS_Value_List out;
  for (int i = 0; i < array->get_array_length(); ++i) out.push_back(array->get_value(i));
  return out;
}

}  // namespace velmora_page_source
