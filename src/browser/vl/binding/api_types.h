// The names that the API method table (api_methods.def) spells its parameter types with, for every place
// that includes the table: the browser's interfaces and registrations and the renderer's checks. Header
// only, so the web-process module compiles the table too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/callback.h"
#include "binding/property_map_values.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

// The 14 domains of the table, in registration order; Core are the methods of the binding object itself.
namespace api_domain {
struct Account {};
struct Audio {};
struct Channel {};
struct Client {};
struct Extensions {};
struct General {};
struct Hotkey {};
struct Identity {};
struct Permissions {};
struct Server {};
struct VLChat {};
struct Notifications {};
struct Ui {};
struct Core {};
}  // namespace api_domain

}  // namespace com::velmora::client::ui
