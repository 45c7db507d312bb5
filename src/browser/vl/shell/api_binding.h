// What the shell asks of the API binding object: the binding (binding/) builds on the shell and implements
// this, and the shell holds it through this interface only, so that the shell stands below it.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "cef/ref_counted.h"
#include "shell/variant_type.h"

namespace com::velmora::client::ui {

class I_Api_Binding : public virtual cef::Ref_Counted {
 public:
  // A preference of the page ("minimize to tray"); the empty value when none is set.
  virtual VariantType getPref(const std::string& name) const = 0;
  // Whether file transfers run (with `include_pending`, also those waiting to start).
  virtual bool hasActiveTransfers(bool include_pending) const = 0;
  // Whether server connections are on their way up or up (a close of the window would end them).
  virtual bool hasLiveConnections() const = 0;
  // Whether the browser's page is there to ask (it registered its listeners in a frame that is still the
  // browser's page): false while its first page loads, and once its web process ended until it is loaded again.
  virtual bool hasPageToAsk(int browser_id) const = 0;
  // The password kept for a channel of a connection (the HTTPS file transfers' token requests); nothing
  // when none is kept or there is no such connection.
  virtual std::optional<std::string> cachedChannelPassword(uint64_t connection_id, uint64_t channel_id) const = 0;
  // The files the page asked to preview, for the preview scheme.
  virtual std::vector<std::string> GetPreviewFiles() const = 0;
  // An event to the web UI's pages.
  virtual void sendEventToFrame(const std::string& name, const PropertyMap& payload) = 0;
  virtual void broadcastEvent(const std::string& name) = 0;
  // What another start of the program handed over (any thread): a client URL fills the connect dialog, and the
  // window comes to the front.
  virtual void onConnectRequested(const std::string& text) = 0;
  // The close of the main window was refused (transfers or connections run): the window stays, and takes the
  // links of later starts again if a confirmed close had stopped that.
  virtual void onCloseRefused() = 0;

 protected:
  ~I_Api_Binding() override = default;
};

// Makes the binding object over the shared I/O worker and the configuration directory.
using Api_Binding_Factory =
    std::function<cef::Ref_Ptr<I_Api_Binding>(boost::asio::io_context& io, const std::filesystem::path& config)>;

}  // namespace com::velmora::client::ui
