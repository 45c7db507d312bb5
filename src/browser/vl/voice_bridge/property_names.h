// The page's camelCase property keys and the voice library's property ids in both directions, the rule of which
// properties the page may see, and the value kind of each property the builders read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui::clientlib {

// Kinds of library properties; the library names of each start with its prefix ("client_", "channel_",
// "virtualserver_", "connection_" for both connection kinds, which share one table).
enum class PropertyKind : int32_t {
  Invalid = 0,
  Client = 1,
  Channel = 2,
  VirtualServer = 3,
  ServerConnection = 4,
  ClientConnection = 5,
};

// How a property is read and typed (each builder says what the codes mean for its kind).
enum class ValueKind : int32_t {
  Integer = 0,
  SmallInteger = 1,
  Wide = 2,  // 64-bit
  Text = 3,
  Flag = 4,
  Floating = 5,
};

// The value kind of a property of the kind's table, or nothing when the property has none (never shown).
std::optional<ValueKind> valueKindOf(PropertyKind kind, uint64_t id);

// The property id a page key names, or the library's error: 1540 for a key it does not know, 1801 before it is
// initialised, 2 for the connection kinds (not implemented). Overrides first ("welcomeMessage" is server 2).
// Throws std::invalid_argument for the invalid kind.
LibraryResult<uint64_t> lookupPropertyId(std::string_view pageKey, PropertyKind kind);
// The same, with a failure raised as std::logic_error carrying the library's message ("convert error", ...).
uint64_t propertyIdFromName(std::string_view pageKey, PropertyKind kind);

// The page key of a property: the override, or the library's name without its prefix in camelCase
// ("virtualserver_hostbanner_gfx_url" -> "hostbannerGfxUrl"). Throws std::invalid_argument for the invalid kind
// and std::logic_error when the library has no name; a kind above 5 gives the empty text.
std::string propertyNameFromId(PropertyKind kind, uint64_t id);

// Whether the page may see the property: it must have a value kind, and its kind's rule must allow it.
bool isPropertyExposed(PropertyKind kind, uint64_t id);

// A property the page may see, with its value kind and page key.
struct ExposedProperty {
  uint64_t id;
  ValueKind valueKind;
  std::string key;
};
// The exposed properties of a kind in ascending id order, named once per process (the library's property
// tables never change): what the builders walk.
const std::vector<ExposedProperty>& exposedProperties(PropertyKind kind);

// The own-client event's filter: whether changes of the property reach the page (as isPropertyExposed).
bool isUiProperty(PropertyKind kind, uint64_t id);
// The page key of a property, or the empty text when the library has no name for it.
std::string getPropertyPageName(PropertyKind kind, uint64_t id);

}  // namespace com::velmora::client::ui::clientlib
