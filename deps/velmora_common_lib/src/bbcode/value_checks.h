// Value checks of the standard BB-code tags: what may follow "=" in an opening tag, and which link and
// image addresses may become HTML attributes.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "velmora_common_lib/src/string_ref.h"

namespace com::velmora::bbcode {

// The seven named font sizes ("xx-small" ... "xx-large"), compared exactly. Built on first use, then only read.
const std::set<std::string>& named_font_sizes();

// A named font size, or one or two ASCII digits after an optional "+" or "-". Empty is refused.
bool check_size(StringRef value);

// "#" with 3 or 6 hex digits, or a colour name of ASCII letters only. Empty is refused.
bool check_color(StringRef value);

// A link address: it must start with an allowed scheme and ":" ("http", "https", "velmora", "vl3server",
// compared case-insensitively) and hold no blank, tab, line feed, carriage return, backspace or quote.
// Anything else (a relative or scheme-less address, "javascript:", "data:", the empty value) is refused,
// so that the page showing the HTML never follows a script or local address written by another user.
bool check_url(StringRef value);

// An image address: it must start with "http:", "https:" or "vl3image:" (case-insensitive).
bool check_image_url(StringRef value);

// True for an address without a scheme: a host (a name, or a bracketed IPv6 address without a port),
// optionally followed by a path, query or fragment. A host with a port, a text with "://", '%' or '\' in its
// host part, and the empty text are not. A link filter may read such an address as "http://" + it.
bool is_bare_host_url(std::string_view text);

// The address with "http://" in front when it is a bare host; else unchanged.
std::string absolute_link(std::string_view text);

// check_url and check_image_url of the absolute form: what the filtered conversion checks, where the host's
// filter decides whether a bare host is a link.
bool check_url_or_bare_host(StringRef value);
bool check_image_url_or_bare_host(StringRef value);

// Empty, or exactly one of "1", "a", "A", "i", "I".
bool check_list_type(StringRef value);

}  // namespace com::velmora::bbcode
