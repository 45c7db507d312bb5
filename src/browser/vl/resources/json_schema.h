// A validator of JSON documents against a JSON Schema (draft-07) of the keywords the extension manifest uses:
// type, enum, properties, required, additionalProperties, minProperties, maxProperties, items, minItems,
// maxItems, uniqueItems, minLength, maxLength, pattern, format ("email", "hostname"), minimum, maximum,
// oneOf, allOf, anyOf, and "$ref" to "#/definitions/...". Lengths count Unicode characters; patterns are
// ECMAScript regular expressions searched in the text.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace com::velmora::client::ui {

class JsonSchemaValidator {
 public:
  // The schema must stay alive and unchanged while the validator is used.
  explicit JsonSchemaValidator(const nlohmann::json& schema) : schema_(schema) {}

  // Throws std::invalid_argument at the first violation, with the text "At <JSON pointer of the failing
  // value> of <the value as JSON> - <message>\n".
  void Validate(const nlohmann::json& document) const;

 private:
  // Empty when `value` satisfies `schema`; else the failure text.
  std::string Check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& pointer) const;
  const nlohmann::json& Resolve(const nlohmann::json& schema) const;

  const nlohmann::json& schema_;
};

// The string formats: "email" as a mailbox of RFC 5321 (section 4.1.2) and "hostname" as a host name of
// RFC 1123 (section 2.1).
bool IsEmailAddress(const std::string& text);
bool IsHostName(const std::string& text);

}  // namespace com::velmora::client::ui
