#include "resources/file_resource_handlers.h"

#include <algorithm>

#include "resources/extension_manager.h"
#include "resources/resource_environment.h"
#include "shell/utilities.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

bool ExistsAt(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool HasDotDotSegment(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& segment) { return segment == ".."; });
}

// Answers with the lookup's path when found.
bool AnswerLookup(const FileLookup& lookup, const BaseResourceHandler::FilePathCallback& done) {
  if (!lookup.found) return false;
  done(lookup.path);
  return true;
}

}  // namespace

// ---- file previews ----

FileLookup FilePreviewResourceHandler::ResolveFilePath(const std::string& text) {
  if (std::find(preview_paths_.begin(), preview_paths_.end(), text) == preview_paths_.end()) return {};
  if (!ExistsAt(text)) return {};
  return {true, text};
}

bool FilePreviewResourceHandler::GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) {
  std::string text = parts.path;
  if (!parts.fragment.empty()) text += "#" + parts.fragment;
  if (text.find('%') != std::string::npos) {
    text = cef::uri_decode(text, cef::Unescape_Normal | cef::Unescape_Spaces |
                                     cef::Unescape_Url_Special_Chars_Except_Path_Separators);
  }
  return AnswerLookup(ResolveFilePath(text), done);
}

// ---- the image cache ----

FileLookup ImageCacheResourceHandler::ResolveFilePath(const std::string& text) {
  auto environment = GetResourceEnvironment();
  if (!environment) return {};
  const fs::path relative(text.rfind('/', 0) == 0 ? text.substr(1) : text);
  if (HasDotDotSegment(relative) || relative.is_absolute()) return {};
  const fs::path path = environment->GetCacheDirectory() / relative;
  if (!ExistsAt(path)) return {};
  return {true, path.string()};
}

bool ImageCacheResourceHandler::GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) {
  constexpr uint32_t kRules = cef::Unescape_Url_Special_Chars_Except_Path_Separators;
  const std::string host = cef::uri_decode(parts.host, kRules);
  std::string path = cef::uri_decode(parts.path, kRules);
  ReplaceAll(path, "%20", " ");
  path.erase(0, std::min(path.find_first_not_of('/'), path.size()));
  return AnswerLookup(ResolveFilePath(host + "/" + path), done);
}

// ---- extension files ----

FileLookup ExtensionResourceHandler::ResolveFilePath(const std::string& text) {
  auto environment = GetResourceEnvironment();
  if (!environment || text.empty()) return {};
  const std::string rest = text.front() == '/' ? text.substr(1) : text;
  const size_t slash = rest.find('/');
  if (slash == std::string::npos || slash + 1 == rest.size()) return {};
  const std::string id = rest.substr(0, slash);
  const std::string file = rest.substr(slash + 1);
  // The identifier is one folder name of the extensions directory, never the directory itself or above it.
  if (id.empty() || id == "." || id == ".." || id.find('\\') != std::string::npos) return {};
  const fs::path folder = environment->GetExtensionsDirectory() / id;
  try {
    if (!fs::is_directory(folder) || !ExtensionManager::isValidExtension(folder)) return {};
  } catch (const fs::filesystem_error&) {
    return {};
  }
  const fs::path relative(file);
  if (file.front() == '/' || HasDotDotSegment(relative)) return {};
  const fs::path path = folder / relative;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {};
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxServedSize) return {};
  return {true, path.string()};
}

bool ExtensionResourceHandler::GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) {
  const std::string path = cef::uri_decode(parts.path, cef::Unescape_Normal | cef::Unescape_Spaces |
                                                           cef::Unescape_Url_Special_Chars_Except_Path_Separators);
  return AnswerLookup(ResolveFilePath(path), done);
}

}  // namespace com::velmora::client::ui
