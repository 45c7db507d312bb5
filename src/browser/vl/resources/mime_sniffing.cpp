/*
 * Image signatures are tried first, and only bytes that match none of the listed kinds are scanned
 * as markup, so that scan can yield nothing but SVG or the generic type.
 */
#include "resources/mime_sniffing.h"

#include "voice_bridge/image_kind.h"

namespace com::velmora::client::ui {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the first element of the markup is an svg element.
bool StartsWithSvg(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Each round drops leading blanks and then one whole prolog item, so items may come in any
  // number and order.
  for (;;) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    auto skip_past = [&](std::string_view end) {
      size_t at = text.find(end);
      if (at == std::string_view::npos) return false;
      text.remove_prefix(at + end.size());
      return true;
    };
    // An item whose end lies beyond the given bytes gives false, so an SVG whose prolog is cut off
    // by the head gets the generic type.
    if (text.substr(0, 4) == "<!--") {
      if (!skip_past("-->")) return false;
    } else if (text.substr(0, 2) == "<?") {
      if (!skip_past("?>")) return false;
    } else if (text.substr(0, 9) == "<!DOCTYPE") {
      // An internal subset in brackets may hold ">" of its own.
      size_t open = text.find('[');
      // A bracket counts only before the first ">": a later one belongs to the document's content.
      size_t close = text.find('>');
      if (open != std::string_view::npos && open < close) {
        if (!skip_past("]")) return false;
      }
      if (!skip_past(">")) return false;
    } else {
      return text.substr(0, 4) == "<svg";
    }
  }
}

}  // namespace

std::string MimeTypeFromContent(std::string_view head) {
  using clientlib::ImageKind;
  switch (clientlib::DetectImageKind(head)) {
    case ImageKind::Jpeg: return "image/jpeg";
    case ImageKind::Png: return "image/png";
    case ImageKind::Gif: return "image/gif";
    case ImageKind::Bmp: return "image/bmp";
    case ImageKind::Webp: return "image/webp";
    case ImageKind::Ico: return "image/x-icon";
    case ImageKind::Tiff: return "image/tiff";
    default: break;
  }
  return StartsWithSvg(head) ? "image/svg+xml" : "application/octet-stream";
}

}  // namespace com::velmora::client::ui
