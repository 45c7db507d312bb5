// The helper's platform steps inside the application bundle: the sandbox library and the browser framework
// opened at run time from paths relative to the helper's own folder, and the browser layer's process entry.
#pragma once

#include <filesystem>

#include "helper_main.h"

namespace com::velmora::helper {

// The sandbox from "../../../Chromium Embedded Framework.framework/Libraries/libcef_sandbox.dylib" (its
// cef_sandbox_initialize and cef_sandbox_destroy), the framework "Chromium Embedded Framework.framework/
// Chromium Embedded Framework" below "../../..", both relative to `helper_folder`.
Helper_Platform BundlePlatform(const std::filesystem::path& helper_folder);

}  // namespace com::velmora::helper
