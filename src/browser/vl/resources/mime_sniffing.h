// The MIME type of a file whose name says nothing, from its first bytes.
#pragma once

#include <string>
#include <string_view>

namespace com::velmora::client::ui {

// Image signatures give their image type (TIFF "image/tiff"); a document whose first element, after blanks,
// a byte-order mark and the XML prolog (declaration, comments, processing instructions, a document type), is
// "<svg" gives "image/svg+xml"; anything else "application/octet-stream", so that unknown bytes are never
// handed to the page as a document it would run.
std::string MimeTypeFromContent(std::string_view head);

}  // namespace com::velmora::client::ui
