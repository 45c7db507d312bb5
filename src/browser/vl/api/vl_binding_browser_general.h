// The general domain of the page's API: error texts in the user's language (from the web UI's digest-checked
// locale files), the voice library's version and settings, the application's log level, preferences and the
// page's own JSON texts, server icons, icon themes and languages, oEmbed descriptions, the local chat history,
// the windows' badge, the process's command line, cached files, the shipped terms pages and the remote-apps
// server's settings and approvals. One per process, as a part of the binding object; every method runs on
// the UI thread.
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

  // The entries of an icon theme's "settings.json" ("iconDefinitions": name -> {"iconPath"}), each as
  // {"iconUrl"}: the built-in theme's for an empty name, else the theme of that folder of the configuration
  // directory's "icons". 1538 for a name that is not one component of [A-Za-z0-9._-] (nor "." or ".."),
  // 2051 without the file, 1 for a file that cannot be read or parsed (or lacks "iconDefinitions"); a
  // definition that is no object (or whose "iconPath" is no text) is left out with a warning.
  void getIcons(std::string theme, Callback<uint32_t, PropertyMap> done) override;
  // {"languages": [{"key", "title"}]}: every locale file of the web UI that passes its digest check (the
  // private one aside), titled by its "language.name" or "Unknown (<CODE>)"; English alone when none passes.
  void getLanguages(Callback<PropertyMap> done) override;
  // Whether the settings records' secret lives in a key file because no Secret Service answered (the page's
  // warning, asked when it loads; VLBindingBrowser::kRecordsSecretInKeyFile tells a page that is open). False
  // while the lookup still runs. Never waits for it.
  void isRecordsSecretInKeyFile(Callback<bool> done) override;
  // Whether items are stored that this run could not read (the account side's storedItemsUnreadable): the
  // settings page's warning that nothing is stored this run. Known before any page loads.
  void areStoredItemsUnreadable(Callback<bool> done) override;
  void getStoredItemsSetAside(Callback<std::string> done) override;
  // Starts a GET of the address in the calling frame when it begins with the oEmbed endpoint's prefix, else
  // answers 1538 and "" at once. The end answers the engine's error code and the body; a completed request
  // whose status lies outside 200-299 answers 1 and "".
  void requestOEmbedData(std::string url, Callback<uint32_t, std::string> done) override;
  // Stores the page's message in its conversation (identity, server, unique id) and answers its id there
  // (1, 2, ...); 2^64-1 when nothing was stored.
  void saveChatMessage(std::string identity, std::string serverUuid, std::string uniqueId, PropertyMap message,
                       Callback<uint64_t> done) override;
  // {"total_messages": the conversation's highest id, "messages": up to `count` messages after `start`
  // (-1: the newest), the window moved back to end at the newest}; delivered to the page at once.
  void getChatMessages(std::string identity, std::string serverUuid, std::string uniqueId, int64_t start,
                       int64_t count, Callback<PropertyMap> done) override;
  // Every window that hosts one of the binding's browsers shows the count; from another thread the call is
  // posted to the UI thread.
  void setWindowBadgeCount(int32_t count) override;
  // Every stored preference and the default of every other registered one.
  void getPreferences(Callback<PropertyMap> done) override;
  // The registry's change (refused and logged for an unknown name or another kind than the default's).
  void setPreference(std::string name, VariantType value) override;
  // {"error": {"code"}, "result": {"input_deactivation_delay": {"active", "ms"}}}; a failed read leaves its
  // value unset (false, 0) and its code in "code" (1801 before the library is initialised).
  void getGlobalClientLibConfig(Callback<PropertyMap> done) override;
  // Applies "input_deactivation_delay_active" (a boolean) and "input_deactivation_delay_ms" (a number) when
  // present; 1 when every given value was applied, else 0. Values of other kinds are left alone.
  void setGlobalClientLibConfigValues(PropertyMap values, Callback<uint32_t> done) override;
  // The Linux client never starts with the session: {"is_auto_start": false}, and the change answers false.
  void getAutoStart(Callback<PropertyMap> done) override;
  void setAutoStart(bool enabled, Callback<bool> done) override;
  // Whether the address names a file that its scheme's handler would serve (see resourceExists).
  void isFileCached(std::string address, Callback<bool> done) override;
  // The terms page of a language ("licenses/<code>/la.html" beside the program): 0 and the page only for "en"
  // and "de" with exactly the content the build shipped; 2051 when no page exists, else 1538.
  void getBundledTermsAndConditions(std::string language, Callback<uint32_t, std::string> done) override;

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
  // For tests only: the terms pages' folder in place of "licenses" beside the program (empty restores it).
  static void setTermsDirectoryForTesting(const std::filesystem::path& directory);

 private:
  // The configuration directory given at construction, else the process's.
  std::filesystem::path configDirectory() const;

  VLBindingBrowser* const m_binding;
  const std::filesystem::path m_configDirectory;
};

}  // namespace com::velmora::client::ui
