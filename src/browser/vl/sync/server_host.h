// Whether two server addresses as a person typed them (a bookmark's, a connection's) name the same host: host
// names are compared as the name system compares them, without regard to the case of their ASCII letters
// (which also covers the hex digits of an IPv6 literal); nothing else is folded.
#pragma once

#include <string_view>

namespace com::velmora::client::ui::sync {

bool same_host(std::string_view a, std::string_view b);

}  // namespace com::velmora::client::ui::sync
