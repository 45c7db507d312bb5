// JSON option documents over FFmpeg's AVOption tables: describing an object's private options for the page,
// taking the user's (or the registry's) values into such a document, and setting a document's values on an
// FFmpeg object before it is opened.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace com::velmora::video::codec {

// The document of the options of `object` (any FFmpeg object whose first member is an AVClass pointer):
// one entry per expressible option ("type", "value", "defaultValue", "help", "min"/"max", "unit",
// "constValues"), leaving out the names in `excluded_names`.
nlohmann::json describe_private_options(void* object, const std::vector<std::string>& excluded_names);

// Takes into each entry of `document` (except excluded names) the member of `values` of the same name when its
// JSON type matches the entry's "value" (every kind of number counts as one type), and with `update_defaults`
// also makes it the default; an entry without such a member goes back to its default.
void update_option_values(nlohmann::json& document, const nlohmann::json& values,
                          const std::vector<std::string>& excluded_names, bool update_defaults);

// Sets every entry's "value" on `object` (searching its children too), clamped to the option's range where
// the kind has one. Options the object lacks are passed over; a value FFmpeg refuses is logged at debug and
// otherwise ignored.
void apply_option_document(void* object, const nlohmann::json& document);

}  // namespace com::velmora::video::codec
