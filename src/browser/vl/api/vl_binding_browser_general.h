// The general domain of the page's API, as far as it is built: error texts in the user's language (from the
// web UI's digest-checked locale files), the voice library's version, the application's log level and the
// page's own JSON texts in the settings database, server icons, the process's command line and the
// remote-apps server's settings and approvals. The domain's other methods keep their refusing defaults.
// One per process, as a part of the binding object; every method runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/vl_api_binding_base.h"
#include "cef/ref_counted.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;
class FiletransferManager;

class VLBindingBrowserGeneral : public VLBindingBaseGeneral<VLBindingBrowserGeneral> {
 public:
  static constexpr char kJsonBlobStore[] = "json_blobs";
  static constexpr char kJsonBlobSavedEvent[] = "jsonBlobSaved";

  // `binding` sends the events (null sends none); not owned. "preferences.json" is read from
  // `configDirectory` (empty: the process's configuration directory, found on every call).
  explicit VLBindingBrowserGeneral(VLBindingBrowser* binding, std::filesystem::path configDirectory = {});
  ~VLBindingBrowserGeneral() override = default;

  // The code's text from the user's locale file ("error.server." + the code's name without "ERROR_"), else
  // the library's English text, else (the library failed) an empty text. Always answers once.
  void getErrorMessage(uint32_t code, Callback<std::string> done) override;
  // 0, the library's build number and its version text.
  void getClientLibVersion(Callback<uint32_t, uint64_t, std::string> done) override;
  // Levels 0 (trace) to 6 (off) set every application logger; any level is stored as "log_level" of the
  // "General" store, which the next start applies.
  void setLogLevel(uint32_t level) override;
  // The application logger's current level.
  void getLogLevel(Callback<uint32_t> done) override;
  // Stores the text under the key of "json_blobs" and then tells the pages "jsonBlobSaved" {key, payload}; a
  // failed write is logged with the key and sends nothing.
  void saveJsonBlob(std::string key, std::string value) override;
  // 0 and the stored text; 0 and "" for a missing key or an empty text.
  void getJsonBlob(std::string key, Callback<uint32_t, std::string> done) override;
  // Removes the key (nothing for a key that is absent, and nothing at all for the empty key, which would drop
  // the whole store).
  void deleteJsonBlob(std::string key) override;
  // The address of a server's icon: ids below 1000 name the web UI's group images at once; others name a file
  // of the server's icon cache, downloaded first through the voice server's file transfer when missing.
  // 1538 for an id that names no icon, 1794 while the server's identifier cannot be read, 1799 without the
  // connection's record, 2052 when the cache directory cannot be made, 1 on servers whose icons come over
  // HTTPS or presigned addresses (neither service is part of the program); else the transfer's code.
  void requestIcon(uint64_t connectionId, std::string iconId, Callback<uint32_t, std::string> done) override;

  // The process's whole command line: the program first, then every switch and argument in the order given
  // (the main context's, else the engine's); never empty, the program's entry is "" when nothing knows it.
  void getCallParameters(Callback<std::vector<std::string>> done) override;

  // "getTransferQuota": the own client's (client 0 or its id; any other 512) transfer and storage quotas in
  // the channel (its own when the text is empty; 1540 for a text that is no whole number, 1538 for 0): the
  // server's quotas, the client's two quota permissions as the server answers "permeffective" (2 and 2568
  // answer without them), and on servers with the HTTPS file service the service's byte counters of server,
  // channel and user. Values are mebibytes (doubles) but the homebase quota and the permissions.
  void get_quota_info(uint64_t connectionId, std::string channelId, uint16_t clientId,
                      Callback<uint32_t, PropertyMap> done) override;
  // "getExtraQuota": the HTTPS file service's counters ("downloaded", "uploaded", "stored", mebibytes) of the
  // avatars (1), icons (2) or chat files (3); 2 without the service, 1796 without a token cache, 1538 for
  // another kind.
  void get_special_quota(uint64_t connectionId, int32_t kind, Callback<uint32_t, PropertyMap> done) override;
  // "getUserFiles": the own client's files on the HTTPS file service as the service lists them; 2 without the
  // service, 512 for another client id (0 included), 1796 without a token cache.
  void get_all_user_files(uint64_t connectionId, uint16_t clientId, Callback<uint32_t, PropertyMap> done) override;

  // The remote-apps server of the main context (nothing happens while there is none); each answers true.
  // "wssSetApp": mode 0 allows the app of that identifier, 1 denies it (answering its waiting request either
  // way), 2 forgets its record; other modes do nothing.
  void wssSetApp(std::string identifier, int32_t mode, Callback<bool> done) override;
  // "wssSetEnabled": stored at once; true starts the server, false shuts it down.
  void wssSetEnabled(bool enabled, Callback<bool> done) override;
  // "wssSetPort": stored at once; a running server is shut down and comes back on the new port.
  void wssSetPort(uint16_t port, Callback<bool> done) override;

  // Whether an address of the "vlui", "vlic", "vlif" or "vl3image" scheme names an existing resource, as
  // that scheme's handler would find it.
  bool resourceExists(const std::string& address) const;

  // The locale document of the language in "preferences.json" (read on every call): a shared document
  // once its file was read whole and its digest matched the web UI's table, else an empty (null) document.
  // Documents are cached for the process by language; failures are not.
  std::shared_ptr<const nlohmann::json> loadLocaleDocument() const;
  // The locale document of a language code; codes outside [A-Za-z0-9_-]+ give the empty document.
  static std::shared_ptr<const nlohmann::json> loadLocaleDocument(const std::string& language);

  // For tests and benchmarks only: read locale files from `directory` (its parent stands for the web UI's
  // root in the digest lookup) instead of the bundle's; an empty path restores the bundle's. Also empties the
  // locale cache.
  static void setLocaleDirectoryForTesting(const std::filesystem::path& directory);

 private:
  VLBindingBrowser* const m_binding;
  const std::filesystem::path m_configDirectory;
};

}  // namespace com::velmora::client::ui
