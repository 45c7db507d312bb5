// Images from a voice server's file area on the scheme "vl3image":
//   vl3image://HOST?server=CONNECTION&channel=CHANNEL&path=REMOTEDIR&filename=NAME
// kept as files in the image cache (images / server identifier / channel / name). A present file is served
// at once; a missing one is downloaded there first, over the HTTPS file transfer when the server announces it,
// else through the voice connection. Every file served or fetched is recorded in the server image file cache.
#pragma once

#include <cstdint>
#include <string>

#include "resources/base_resource_handler.h"

namespace com::velmora::client::ui {

class ServerImageResourceHandler : public BaseResourceHandler {
 public:
  ServerImageResourceHandler() = default;

  // `text` is a whole "vl3image" URL; found when the image is present (not empty) in the image cache. Sets
  // the four URL members.
  FileLookup ResolveFilePath(const std::string& text) override;

  const std::string& file_name() const { return file_name_; }
  const std::string& remote_path() const { return remote_path_; }
  uint64_t channel_id() const { return channel_id_; }
  uint64_t connection_id() const { return connection_id_; }

 protected:
  ~ServerImageResourceHandler() override = default;
  // Serves a present image at once; starts (or joins) the download of a missing one and answers when it ends.
  bool GetFilePath(const cef::URL_Parts& parts, FilePathCallback done) override;

 private:
  FileLookup Resolve(const cef::URL_Parts& parts);
  // Starts the transfer into `local_path`; false when it cannot start (nothing will be called).
  bool StartDownload(const std::string& local_path, FilePathCallback done);

  std::string file_name_;
  std::string remote_path_;
  uint64_t channel_id_ = 0;
  uint64_t connection_id_ = 0;
};

}  // namespace com::velmora::client::ui
