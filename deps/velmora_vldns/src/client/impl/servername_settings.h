// Deployment values of the nickname lookup, kept in this one place: the built-in base URLs of the two web
// services (used when the configuration leaves a base empty) and the reserved placeholder words that a lookup
// service answer may use for fixed internal test addresses.
#pragma once

#include <array>
#include <utility>

namespace com::velmora::vldns::servernames {

// The named-server service; "lookup?name=" and the encoded nickname follow.
inline constexpr const char* kDefaultNamedServerBase = "https://named.velmora.net/";
// The lookup service; the encoded nickname follows.
inline constexpr const char* kDefaultLookupBase = "https://api.velmora.net/lookup/";

// Placeholder word (with its "$") and the address text that replaces it in lookup service answers. No word is
// a prefix of another, so the order of replacement does not matter.
inline constexpr std::array<std::pair<const char*, const char*>, 4> kReservedPlaceholders = {{
    {"$VL_LAB_ONE", "10.73.0.1"},
    {"$VL_LAB_TWO", "10.73.0.2"},
    {"$VL_LAB_THREE", "10.73.0.3"},
    {"$VL_LAB_FOUR", "10.73.0.4"},
}};

}  // namespace com::velmora::vldns::servernames
