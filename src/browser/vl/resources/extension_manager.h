// Extensions: folders directly below the extensions directory, each with a manifest "package.json" and the
// theme and image files it names. The manager checks a folder (only files and directories, no links, no file
// over 2 MiB, a manifest that passes the built-in schema and the rules beside it) and loads a valid folder's
// manifest for the page, with every file name turned into a "vlui://extension/..." address. It keeps no
// state: every call reads the disk again, from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class ExtensionManager {
 public:
  static constexpr uintmax_t kMaxFileSize = 2097152;
  static constexpr uintmax_t kMaxManifestSize = 5000;

  // True when the folder and its manifest pass every check; each failed rule is logged. File-system errors
  // (an unreadable directory, a folder that vanishes meanwhile) are thrown to the caller.
  static bool isValidExtension(const std::filesystem::path& folder);
  // True when the file is an acceptable manifest for the folder that holds it; every failure gives false.
  // A manifest whose size cannot be read (a directory of that name) throws the file-system error.
  static bool isValidPackageJson(const std::filesystem::path& manifest);
  // False for a malformed theme entry; a failing file rule throws std::invalid_argument with the reason.
  static bool isValidTheme(const std::filesystem::path& folder, const nlohmann::json& theme);
  // The manifest's identifier and the whole manifest as a map, each "source" and "image" value replaced by
  // "vlui://extension/<identifier>/<file name>?v=<last-write time in seconds>". Check the folder first: a
  // folder whose manifest fails throws std::out_of_range (no identifier in the empty map).
  static std::pair<std::string, PropertyMap> loadThemesFromDirectory(const std::filesystem::path& folder);
  // Visits the members of objects in ascending key order (and the elements of arrays), recursively; every
  // non-container member named "source" or "image" is handed to `fn`, which may change it.
  static void forEachResourceField(nlohmann::json& value, const std::function<void(nlohmann::json&)>& fn);

  // The manifest schema (JSON Schema draft-07), parsed once at start-up.
  static const nlohmann::json& ManifestSchema();
};

}  // namespace com::velmora::client::ui
