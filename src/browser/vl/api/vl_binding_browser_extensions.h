// The extensions domain of the page's API: the themes installed in the configuration directory's
// "extensions" folder. Part of the binding object; keeps no state, every call reads the disk again.
#pragma once

#include <filesystem>

#include "binding/vl_api_binding_base.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserExtensions : public VLBindingBaseExtensions<VLBindingBrowserExtensions> {
 public:
  // `binding` is the owner (not owned). The themes are read from `extensionsDirectory` (empty: the main
  // context's, found on every call).
  explicit VLBindingBrowserExtensions(VLBindingBrowser* binding, std::filesystem::path extensionsDirectory = {});
  ~VLBindingBrowserExtensions() override = default;

  // 0 and {identifier: manifest} of every folder that is a directory readable by its owner and a valid
  // extension, each manifest's "source" and "image" values turned into "vlui://extension/..." addresses of
  // the files (with their modification times). A manifest that fails to load leaves out that theme alone
  // ("Error loading themes: ..." on the log); an identifier seen before keeps its first manifest. 2052 and
  // an empty map when the folder cannot be listed.
  void getInstalledThemes(Callback<uint32_t, PropertyMap> done) override;

 private:
  VLBindingBrowser* const m_binding;
  const std::filesystem::path m_extensionsDirectory;
};

}  // namespace com::velmora::client::ui
