// The link rules of the BB-code entries: which [img] and [url] addresses may become an image or a link.
#pragma once

#include <string>
#include <string_view>

namespace com::velmora::clientlib {

// True for an address without a scheme: a host (a name, or a bracketed IPv6 address without a port),
// optionally followed by a path, query or fragment. A host with a port, a text with "://", '%' or '\' in its
// host part, and the empty text are not.
bool is_bare_host_url(std::string_view text);

// The address as the rules compare it: lower case, leading blanks and control bytes removed, and "http://" in
// front of a bare host.
std::string prepare_link(std::string_view text);

// Every tag but "img" passes; an image address must use http, https or vl3image.
bool img_tag_filter(std::string_view tag, std::string_view content);
// Every tag but "url" passes; the address (the attribute, or the content when the attribute is empty) must use
// http, https, velmora or vl3server. Local files, mail, magnet and script addresses never become links.
bool url_tag_filter(std::string_view tag, std::string_view attribute, std::string_view content);

}  // namespace com::velmora::clientlib
