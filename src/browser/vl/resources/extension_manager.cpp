#include "resources/extension_manager.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "resources/json_schema.h"
#include "resources/resource_environment.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kManifestSchema = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "$id": "urn:velmora:schema:extension-manifest",
  "title": "Velmora Extension",
  "description": "A Velmora Extension meta data file for the Velmora client",
  "type": "object",
  "additionalProperties": false,
  "required": ["engines", "identifier", "image", "repository", "author", "description", "name", "version",
               "content", "license"],
  "properties": {
    "engines": {
      "type": "object", "minProperties": 1, "maxProperties": 1, "additionalProperties": false,
      "required": ["velmora"],
      "properties": {"velmora": {"type": "integer", "minimum": 1}}
    },
    "identifier": {"type": "string", "minLength": 11, "maxLength": 64,
                   "pattern": "^[a-z]{2,}\\.([a-z]{3,}\\.){1,}[a-z]{3,}$"},
    "version": {"type": "string",
                "pattern": "^(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\\+([0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*))?$"},
    "name": {"type": "string", "minLength": 5, "maxLength": 64},
    "description": {"type": "string", "minLength": 20, "maxLength": 256},
    "author": {
      "oneOf": [
        {"type": "object", "additionalProperties": false, "required": ["name"],
         "properties": {
           "name": {"type": "string", "minLength": 3, "maxLength": 64},
           "email": {"type": "string", "format": "email"},
           "url": {"type": "string", "pattern": "^https://.*\\..*"},
           "userTag": {"type": "string", "format": "email"}
         }},
        {"type": "string", "minLength": 3, "maxLength": 64}
      ]
    },
    "homepage": {"type": "string", "maxLength": 1024, "pattern": "^https://.*\\..*"},
    "docsUrl": {"type": "string", "maxLength": 1024, "pattern": "^https://.*\\..*"},
    "repository": {
      "oneOf": [
        {"type": "object", "additionalProperties": false, "required": ["type", "url"],
         "properties": {
           "type": {"type": "string", "enum": ["git", "svn"]},
           "url": {"type": "string", "maxLength": 1024, "pattern": "^https://.*\\..*"},
           "directory": {"type": "string", "maxLength": 256}
         }},
        {"type": "string", "minLength": 15, "maxLength": 512, "pattern": "^https://.*\\..*"}
      ]
    },
    "community": {
      "type": "object", "additionalProperties": false,
      "properties": {
        "room": {"type": "string", "minLength": 20, "maxLength": 256,
                 "pattern": "^#.*:([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9])(\\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\\-]{0,61}[a-zA-Z0-9]))*$"},
        "server": {"type": "string", "minLength": 3, "maxLength": 128, "format": "hostname"}
      }
    },
    "image": {"type": "string", "minLength": 6},
    "license": {"type": "string", "minLength": 3, "maxLength": 20},
    "keywords": {"type": "array", "maxItems": 5, "uniqueItems": true,
                 "items": {"type": "string", "minLength": 3, "maxLength": 10}},
    "content": {
      "type": "object", "minProperties": 1, "additionalProperties": false,
      "properties": {
        "themes": {"type": "array", "minItems": 1, "maxItems": 20, "uniqueItems": true,
                   "items": {"$ref": "#/definitions/theme"}}
      }
    }
  },
  "definitions": {
    "theme": {
      "type": "object", "required": ["name", "source", "apiVersion", "image"], "additionalProperties": false,
      "properties": {
        "name": {"type": "string", "minLength": 4, "maxLength": 30},
        "source": {"type": "string", "pattern": "^[-\\w\\s=\\.]{3,200}$"},
        "apiVersion": {"type": "integer", "minimum": 1},
        "image": {"type": "string", "minLength": 6, "maxLength": 128, "pattern": "^.*\\.(?:png|svg)$"}
      }
    }
  }
})json";

// Parsed before the program's main work starts; only read afterwards.
const json g_schema = json::parse(kManifestSchema);

bool HasSeparator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);  // follows links; missing or unreadable reads as false
}

// Parses strictly (no comments); throws the parser's error.
json ReadJson(std::ifstream& in) {
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str(), nullptr, true, false);
}

}  // namespace

const json& ExtensionManager::ManifestSchema() { return g_schema; }

bool ExtensionManager::isValidExtension(const fs::path& folder) {
  auto log = ResourceLogger();
  const std::string name = folder.filename().string();
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const fs::path& path = it->path();
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
      log->warn("Invalid extension: {}, reason: extensions may only contain files or directories", name);
      return false;
    }
    if (fs::canonical(path) != path) {
      log->warn("Invalid extension: {}, reason: links are not supported", name);
      return false;
    }
    if (fs::is_regular_file(status) && fs::file_size(path) > kMaxFileSize) {
      log->warn("Invalid extension: {}, reason: file {} exceeds maximum size of {}", name, path.string(), kMaxFileSize);
      return false;
    }
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == "package.json") return isValidPackageJson(entry.path());
  }
  return false;
}

bool ExtensionManager::isValidPackageJson(const fs::path& manifest) {
  if (manifest.filename() != "package.json") return false;
  if (fs::file_size(manifest) > kMaxManifestSize) return false;
  auto log = ResourceLogger();
  const std::string path = manifest.string();
  std::ifstream in(manifest, std::ios::binary);
  if (!in) {
    log->debug("Failed to open {}", path);
    return false;
  }
  json document;
  try {
    document = ReadJson(in);
  } catch (const json::exception& e) {
    log->warn("Invalid JSON file {}: {}", path, e.what());
    return false;
  }
  const fs::path folder = manifest.parent_path();
  try {
    JsonSchemaValidator(g_schema).Validate(document);
    int engine = document.at("engines").at("velmora").get<int>();
    if (engine != 1) {
      log->warn("Invalid extension: {}, reason: At /engines/velmora of {} - does not meet required value of {}", path,
                engine, 1);
      return false;
    }
    const std::string image = document.at("image").get<std::string>();
    if (HasSeparator(image)) throw std::invalid_argument("invalid directory traversal for image file " + image);
    if (!IsRegularFile(folder / image)) throw std::invalid_argument("image file " + image + " does not exist");
    const std::string identifier = document.at("identifier").get<std::string>();
    if (fs::path(identifier) != folder.filename()) {
      throw std::invalid_argument("Folder name " + folder.filename().string() + " must match identifier " + identifier);
    }
    for (const auto& [key, value] : document.at("content").items()) {
      if (key != "themes") return false;
      for (const auto& theme : value) {
        if (!isValidTheme(folder, theme)) return false;
      }
    }
    return true;
  } catch (const std::exception& e) {
    std::string reason = e.what();
    if (!reason.empty() && reason.back() == '\n') reason.pop_back();
    log->warn("Invalid extension: {}, reason: {}", path, reason);
    return false;
  }
}

bool ExtensionManager::isValidTheme(const fs::path& folder, const json& theme) {
  if (!theme.is_object()) return false;
  for (const char* key : {"name", "apiVersion", "source", "image"}) {
    if (!theme.contains(key)) return false;
  }
  int api = theme.at("apiVersion").get<int>();
  if (api != 1) throw std::invalid_argument("Invalid API version " + std::to_string(api));
  const std::string source = theme.at("source").get<std::string>();
  const std::string image = theme.at("image").get<std::string>();
  if (HasSeparator(source)) throw std::invalid_argument("invalid directory traversal for source file " + source);
  if (HasSeparator(image)) throw std::invalid_argument("invalid directory traversal for image file " + image);
  if (!IsRegularFile(folder / source)) {
    throw std::invalid_argument("source file " + (folder / source).string() + " does not exist");
  }
  if (!IsRegularFile(folder / image)) {
    throw std::invalid_argument("image file " + (folder / image).string() + " does not exist");
  }
  return true;
}

void ExtensionManager::forEachResourceField(json& value, const std::function<void(json&)>& fn) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (member.is_object() || member.is_array()) {
        forEachResourceField(member, fn);
      } else if (key == "source" || key == "image") {
        fn(member);
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) {
      if (element.is_object() || element.is_array()) forEachResourceField(element, fn);
    }
  }
}

std::pair<std::string, PropertyMap> ExtensionManager::loadThemesFromDirectory(const fs::path& folder) {
  const fs::path manifest = folder / "package.json";
  PropertyMap map;
  if (isValidPackageJson(manifest)) {
    std::ifstream in(manifest, std::ios::binary);
    if (!in) return {};
    json document = ReadJson(in);
    const std::string identifier = document.at("identifier").get<std::string>();
    forEachResourceField(document, [&](json& field) {
      const std::string file = field.get<std::string>();
      auto written = fs::last_write_time(folder / file);
      auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch());
      field = "vlui://extension/" + identifier + "/" + file + "?v=" + std::to_string(seconds.count());
    });
    VariantType converted = document.get<VariantType>();
    if (auto* dictionary = std::get_if<PropertyMap>(&converted)) map = std::move(*dictionary);
  }
  const VariantType& id = map.at("identifier");
  const std::string* text = std::get_if<std::string>(&id);
  return {text ? *text : std::string(), std::move(map)};
}

}  // namespace com::velmora::client::ui
