// The web-UI files on the scheme "vlui" (every URL but "vlui://extension/..."): the URL's path names a file
// below the web-UI root, served only when the digest table lists it and the SHA-512 of its content equals
// the listed value; anything else answers 404 with an error line.
#pragma once

#include "resources/base_resource_handler.h"

namespace com::velmora::client::ui {

class UIResourceHandler : public BaseResourceHandler {
 public:
  UIResourceHandler() = default;

  // `text` is relative to the web-UI root, leading "/" allowed ("/index.html", "//index.html" and
  // "index.html" alike). Found only for a listed file whose digest matches.
  FileLookup ResolveFilePath(const std::string& text) override;

 protected:
  ~UIResourceHandler() override = default;
  // The URL's path as it stands (not percent-decoded); scheme, host, query and fragment are ignored.
  bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) override;
};

}  // namespace com::velmora::client::ui
