// The client links that second starts handed over while no page of the web UI listened for them (the program's
// first page still loading, or a page loaded again after its web process ended): kept, the last few of them,
// until a page listens, and then given to it in the order they came. UI thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "cef/browser.h"
#include "cef/ref_counted.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The start of the line the program logs for a link that waits for a page (never the link: it may carry a
// server's password); the window tests look for it.
inline constexpr char kLinkWaitsForPage[] = "A handed-over link waits for the page to listen";

class HeldLinks {
 public:
  // The most links kept; a further one drops the oldest (a person starts a few, a script could start many).
  static constexpr size_t kCapacity = 8;

  // True while the page of some browser listens: it asked (pageListens) in the frame that is still its browser's
  // page. A frame that ended (its web process went, its browser closed) listens no more.
  bool listening() const;
  // Keeps the link for the next page that listens. False when the oldest kept link was dropped for it.
  bool hold(std::string link);
  // The browser's page began again (a load of its main frame, a reload among them): it listens once it asks.
  void pageLoads(int browser);
  // The browser's page registered its listeners, in its main frame `frame`: the links kept so far, in the order
  // they came, which the caller now gives to the pages; none are kept afterwards.
  std::vector<std::string> pageListens(int browser, cef::Ref_Ptr<cef::Frame> frame);
  // The browser went; its page listens no more.
  void browserGone(int browser);
  // Forgets the kept links (the program ends, and has nowhere to show them).
  void clear() { m_links.clear(); }
  size_t size() const { return m_links.size(); }

 private:
  std::deque<std::string> m_links;
  std::map<int, cef::Ref_Ptr<cef::Frame>> m_listening;   // by browser, the main frame whose page asked
};

}  // namespace com::velmora::client::ui
