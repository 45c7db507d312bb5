// Three resource handlers that serve plain local files and differ only in how a URL becomes a path: file
// previews ("vlif", only files the user picked in a file dialog), the image cache ("vlic", files below the
// cache directory) and extension files ("vlui://extension/<id>/<file>", inside a valid installed extension).
// Every refusal is 404, without a log line of their own.
#pragma once

#include <string>
#include <vector>

#include "resources/base_resource_handler.h"

namespace com::velmora::client::ui {

class FilePreviewResourceHandler : public BaseResourceHandler {
 public:
  // Serves only these paths (a copy is kept).
  explicit FilePreviewResourceHandler(std::vector<std::string> preview_paths)
      : preview_paths_(std::move(preview_paths)) {}

  // Found when `text` equals a listed path byte for byte and something exists there.
  FileLookup ResolveFilePath(const std::string& text) override;

 protected:
  ~FilePreviewResourceHandler() override = default;
  // The URL's path, with "#" and the fragment put back, percent-decoded when it holds "%". The page spells a
  // listed path as "vlif:" and the path with "%", "?" and "#" percent-encoded.
  bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) override;

 private:
  const std::vector<std::string> preview_paths_;
};

class ImageCacheResourceHandler : public BaseResourceHandler {
 public:
  ImageCacheResourceHandler() = default;

  // `text` relative to the cache directory (one leading "/" dropped); no ".." segment.
  FileLookup ResolveFilePath(const std::string& text) override;

 protected:
  ~ImageCacheResourceHandler() override = default;
  // Host and decoded path: vlic://images/a/b.png names images/a/b.png below the cache directory.
  bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) override;
};

class ExtensionResourceHandler : public BaseResourceHandler {
 public:
  // Files are served up to this size, one byte below the extension manager's limit.
  static constexpr uintmax_t kMaxServedSize = 2097151;

  ExtensionResourceHandler() = default;

  // `text` is "/<id>/<relative file path>" (the path of vlui://extension/<id>/<file>): found for a regular
  // file inside a valid installed extension.
  FileLookup ResolveFilePath(const std::string& text) override;

 protected:
  ~ExtensionResourceHandler() override = default;
  // The URL's path, percent-decoded (theme file names may hold blanks; "/" and "\" never come out of it).
  bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) override;
};

}  // namespace com::velmora::client::ui
