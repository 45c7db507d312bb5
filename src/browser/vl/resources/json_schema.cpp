/*
 * Walks a JSON value and its schema together and stops at the first rule the value breaks.
 * Validate starts Check at the root; Check resolves references, tests the schema's own keywords,
 * then calls itself for members, items and combined subschemas, with a longer pointer for each
 * step down. An empty string means success at each level, and a failure text is handed up until
 * Validate throws it, while anyOf and oneOf replace their subschemas' texts with one of their own.
 * Compiled patterns are the one shared state, kept behind a mutex.
 */
#include "resources/json_schema.h"

#include <arpa/inet.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
// GCC 12 reports a false maybe-uninitialized inside <regex>'s own templates.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

namespace com::velmora::client::ui {
namespace {

using nlohmann::json;

// Unicode characters of UTF-8 text (bytes that do not start a sequence are not counted).
size_t CharacterCount(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx and are skipped: C3 A9 ("é") counts as 1.
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Escapes a key for use in a JSON pointer. Going character by character keeps the "~" of an escape
// from being escaped again: "a/b~c" becomes "a~1b~0c".
std::string PointerToken(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// A float without a fraction is an integer too, as draft-07 has it: 3.0 passes, 3.5 does not.
// Infinity equals its own floor, so the finite test has to stay.
bool IsInteger(const json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_number_float()) return false;
  double d = v.get<double>();
  return std::isfinite(d) && d == std::floor(d);
}

// "number" takes integers and floats alike. A type name not listed here matches no value, so a
// misspelt type in a schema refuses everything.
bool HasType(const json& v, const std::string& type) {
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "string") return v.is_string();
  if (type == "boolean") return v.is_boolean();
  if (type == "null") return v.is_null();
  if (type == "number") return v.is_number();
  if (type == "integer") return IsInteger(v);
  return false;
}

std::string NumberText(const json& n) { return n.dump(); }

// One compiled pattern per schema text, kept for the life of the process (schemas are constants).
const std::regex& Pattern(const std::string& source) {
  // The reference returned is used after the lock is released. That holds because map nodes do not
  // move on insertion and no entry is erased. A source that does not compile throws
  // std::regex_error before anything is stored.
  static std::mutex mutex;
  static std::map<std::string, std::regex> compiled;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = compiled.find(source);
  if (it == compiled.end()) it = compiled.emplace(source, std::regex(source, std::regex::ECMAScript)).first;
  return it->second;
}

bool IsAtext(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

// The bound at 0x80 keeps the test to ASCII, whatever letters the C locale adds.
bool IsLetDig(unsigned char c) { return c < 0x80 && std::isalnum(c); }

// Domain = sub-domain *("." sub-domain); sub-domain = Let-dig [Ldh-str].
bool IsSmtpDomain(const std::string& domain) {
  if (domain.empty() || domain.size() > 255) return false;
  size_t start = 0;
  // Each turn takes the label up to the next dot, the last one running to the end. The empty-label
  // test refuses leading, doubled and trailing dots: "a..b" and "example.com." both fail, while a
  // single label such as "localhost" passes.
  for (;;) {
    size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || !IsLetDig(label.front()) || !IsLetDig(label.back())) return false;
    for (unsigned char c : label) {
      if (!IsLetDig(c) && c != '-') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

bool IsAddressLiteral(const std::string& literal) {
  // The shortest accepted length is one character between the brackets, so the substr below has
  // content.
  if (literal.size() < 3 || literal.front() != '[' || literal.back() != ']') return false;
  std::string inner = literal.substr(1, literal.size() - 2);
  unsigned char buffer[16];
  // The text after the five characters of the tag goes to inet_pton: "[IPv6:::1]" is tested as
  // "::1". The 16 byte buffer fits an IPv6 address, the larger of the two forms.
  if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buffer) == 1;
  // IPv4-address-literal: four decimal octets (inet_pton refuses leading zeros and other forms).
  return inet_pton(AF_INET, inner.c_str(), buffer) == 1;
}

}  // namespace

bool IsEmailAddress(const std::string& text) {
  // The last "@" separates the parts because a quoted local part may contain others:
  // "\"a@b\"@example.com" splits before example.com. Without quotes, "a@b@c" gives the local part
  // "a@b", which the atom test refuses. Both parts are non-empty from here on, which the front()
  // calls below rely on.
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
  std::string local = text.substr(0, at);
  std::string domain = text.substr(at + 1);
  if (local.size() > 64) return false;
  if (local.front() == '"') {
    // Quoted-string: DQUOTE *(qtextSMTP / quoted-pairSMTP) DQUOTE
    if (local.size() < 2 || local.back() != '"') return false;
    // Visits the characters between the quotes; the closing quote is left out by the bound.
    for (size_t i = 1; i + 1 < local.size(); ++i) {
      unsigned char c = local[i];
      if (c == '\\') {
        // A backslash needs a partner before the closing quote. In the four characters "a\" the
        // backslash is at index 2 and 2 + 2 reaches the size, so it would escape the closing quote
        // and the text is refused.
        if (i + 2 >= local.size()) return false;
        unsigned char next = local[++i];
        if (next < 32 || next > 126) return false;
      } else if (c < 32 || c > 126 || c == '"') {
        return false;
      }
    }
  } else {
    // Dot-string: Atom *("." Atom)
    bool atom_open = false;
    // atom_open is true once the current atom has a character. A dot needs it and clears it, so
    // ".a" and "a..b" fail in the loop and "a." fails at the check after it.
    for (unsigned char c : local) {
      if (c == '.') {
        if (!atom_open) return false;
        atom_open = false;
      } else if (IsAtext(c) && c < 0x80) {
        atom_open = true;
      } else {
        return false;
      }
    }
    if (!atom_open) return false;
  }
  return domain.front() == '[' ? IsAddressLiteral(domain) : IsSmtpDomain(domain);
}

bool IsHostName(const std::string& text) {
  std::string name = text;
  // One final dot, the mark of a fully qualified name, is dropped before the limits apply:
  // "example.com." passes, "." becomes empty and "a.." still ends in an empty label, so both are
  // refused.
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      if (!IsLetDig(c) && c != '-') return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

void JsonSchemaValidator::Validate(const json& document) const {
  std::string failure = Check(schema_, document, "");
  if (!failure.empty()) throw std::invalid_argument(failure);
}

// Follows a chain of references to the schema it ends at. The target replaces the referring
// object, so keywords beside "$ref" have no effect. "#" alone gives the empty pointer, meaning the
// whole schema, and a target that does not exist makes at() throw. The bound of 16 steps ends a
// chain that leads back to itself.
const json& JsonSchemaValidator::Resolve(const json& schema) const {
  const json* s = &schema;
  for (int depth = 0; depth < 16 && s->is_object() && s->contains("$ref"); ++depth) {
    std::string ref = (*s)["$ref"].get<std::string>();
    if (ref.rfind("#", 0) != 0) throw std::invalid_argument("unsupported schema reference " + ref);
    s = &schema_.at(json::json_pointer(ref.substr(1)));
  }
  return *s;
}

// Keywords for another kind of value are passed over: minLength says nothing about a number. The
// order of the blocks decides which violation is reported when there are several.
std::string JsonSchemaValidator::Check(const json& raw_schema, const json& value, const std::string& pointer) const {
  const json& schema = Resolve(raw_schema);
  auto fail = [&](const std::string& message) { return "At " + pointer + " of " + value.dump() + " - " + message + "\n"; };
  // A schema may be a plain boolean: true accepts every value, false refuses every value.
  if (schema.is_boolean()) return schema.get<bool>() ? std::string() : fail("instance invalid as per false-schema");
  if (!schema.is_object()) return {};

  if (auto it = schema.find("type"); it != schema.end()) {
    bool ok = false;
    if (it->is_string()) {
      ok = HasType(value, it->get<std::string>());
    } else {
      // With a list of types one match is enough, so ["string", "null"] takes both.
      for (const auto& t : *it) ok = ok || HasType(value, t.get<std::string>());
    }
    if (!ok) return fail("unexpected instance type");
  }
  if (auto it = schema.find("enum"); it != schema.end()) {
    bool found = false;
    // The library compares numbers by value across integer and float, so 1 matches an option 1.0.
    for (const auto& option : *it) found = found || option == value;
    if (!found) return fail("instance not found in required enum");
  }

  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    size_t length = CharacterCount(text);
    if (auto it = schema.find("minLength"); it != schema.end() && length < it->get<size_t>()) {
      return fail("instance is too short as per minLength:" + NumberText(*it));
    }
    if (auto it = schema.find("maxLength"); it != schema.end() && length > it->get<size_t>()) {
      return fail("instance is too long as per maxLength:" + NumberText(*it));
    }
    if (auto it = schema.find("pattern"); it != schema.end()) {
      // The search is not anchored: "[a-z]" accepts "1a2", and a pattern meant for the whole text
      // needs ^ and $.
      if (!std::regex_search(text, Pattern(it->get<std::string>()))) {
        return fail("instance does not match regex pattern: " + it->get<std::string>());
      }
    }
    // Format names other than these two are accepted without a test.
    if (auto it = schema.find("format"); it != schema.end()) {
      std::string format = it->get<std::string>();
      if (format == "email" && !IsEmailAddress(text)) return fail("format-checking failed: " + text + " is not a valid email address");
      if (format == "hostname" && !IsHostName(text)) return fail("format-checking failed: " + text + " is not a valid hostname");
    }
  }

  if (value.is_number()) {
    // Both limits are inclusive: with minimum 1, the value 1 passes and 0 fails.
    double d = value.get<double>();
    if (auto it = schema.find("minimum"); it != schema.end() && d < it->get<double>()) {
      return fail("instance is below minimum of " + NumberText(*it));
    }
    if (auto it = schema.find("maximum"); it != schema.end() && d > it->get<double>()) {
      return fail("instance exceeds maximum of " + NumberText(*it));
    }
  }

  if (value.is_object()) {
    if (auto it = schema.find("minProperties"); it != schema.end() && value.size() < it->get<size_t>()) {
      return fail("too few properties");
    }
    if (auto it = schema.find("maxProperties"); it != schema.end() && value.size() > it->get<size_t>()) {
      return fail("too many properties");
    }
    if (auto it = schema.find("required"); it != schema.end()) {
      for (const auto& name : *it) {
        // Presence is what counts; a member whose value is null satisfies the requirement.
        if (!value.contains(name.get<std::string>())) {
          return fail("required property '" + name.get<std::string>() + "' not found in object");
        }
      }
    }
    // Null stands for an absent keyword. A member covered by neither keyword is accepted as it is.
    const json* properties = nullptr;
    if (auto it = schema.find("properties"); it != schema.end()) properties = &*it;
    const json* additional = nullptr;
    if (auto it = schema.find("additionalProperties"); it != schema.end()) additional = &*it;
    for (const auto& [key, member] : value.items()) {
      std::string member_pointer = pointer + "/" + PointerToken(key);
      // A listed property is tested against its own schema and not against additionalProperties.
      // The contains() test must come first, as operator[] on a const object requires the key to
      // exist.
      if (properties && properties->contains(key)) {
        std::string failure = Check((*properties)[key], member, member_pointer);
        if (!failure.empty()) return failure;
      } else if (additional) {
        // False is handled here rather than by Check so that the failure points at the enclosing
        // object and names the key.
        if (additional->is_boolean() && !additional->get<bool>()) {
          return fail("validation failed for additional property '" + key + "': instance invalid as per false-schema");
        }
        std::string failure = Check(*additional, member, member_pointer);
        if (!failure.empty()) return failure;
      }
    }
  }

  if (value.is_array()) {
    if (auto it = schema.find("minItems"); it != schema.end() && value.size() < it->get<size_t>()) {
      return fail("array has too few items");
    }
    if (auto it = schema.find("maxItems"); it != schema.end() && value.size() > it->get<size_t>()) {
      return fail("array has too many items");
    }
    if (auto it = schema.find("uniqueItems"); it != schema.end() && it->get<bool>()) {
      // Compares each pair once, so the work grows with the square of the length: 5 items take up
      // to 10 comparisons.
      for (size_t i = 0; i < value.size(); ++i) {
        for (size_t j = i + 1; j < value.size(); ++j) {
          if (value[i] == value[j]) return fail("items have to be unique for this array");
        }
      }
    }
    if (auto it = schema.find("items"); it != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i) {
        // Items are addressed by index from 0: the second item of "/tags" is "/tags/1".
        std::string failure = Check(*it, value[i], pointer + "/" + std::to_string(i));
        if (!failure.empty()) return failure;
      }
    }
  }

  // The combined subschemas look at the same value, so the pointer stays unchanged. allOf passes
  // on the text of the subschema that failed.
  if (auto it = schema.find("allOf"); it != schema.end()) {
    for (const auto& sub : *it) {
      std::string failure = Check(sub, value, pointer);
      if (!failure.empty()) return failure;
    }
  }
  if (auto it = schema.find("anyOf"); it != schema.end()) {
    bool any = false;
    // Once one subschema accepts, the rest are not run. An empty list accepts nothing and fails.
    for (const auto& sub : *it) any = any || Check(sub, value, pointer).empty();
    if (!any) return fail("no subschema has succeeded, but one of them is required to validate");
  }
  if (auto it = schema.find("oneOf"); it != schema.end()) {
    int passed = 0;
    // Every subschema has to run here, since a second success is a failure too; each success adds
    // 1.
    for (const auto& sub : *it) passed += Check(sub, value, pointer).empty();
    if (passed == 0) return fail("no subschema has succeeded, but one of them is required to validate");
    if (passed > 1) return fail("more than one subschema has succeeded, but exactly one of them is required to validate");
  }
  return {};
}

}  // namespace com::velmora::client::ui

#pragma GCC diagnostic pop
