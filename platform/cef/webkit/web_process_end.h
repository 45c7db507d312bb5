// The line the layer logs when the web process of a page ends under it (it crashed, it was ended for its memory, or
// killed): the page is gone, and loaded again at most once a minute, losing what the person had typed. Header only:
// the window tests look for the line in the program's log, without linking WebKit.
#pragma once

namespace com::velmora::cef::webkit {

// The line begins with this, then says "(reason N)" (WebKit's termination reason) and "; its page is loaded again"
// when it is.
inline constexpr char kWebProcessEnded[] = "A web process ended";

}  // namespace com::velmora::cef::webkit
