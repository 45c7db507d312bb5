/*
 * Serves the page's general requests from the voice library, the settings database, the checked
 * locale files, the icon transfers and the remote-apps server, and hands results back through
 * callbacks. Listing the languages and loading a single one share the check in readCheckedLocale,
 * but only the single load fills the locale cache. requestIcon picks a transfer service by the
 * server's kind of file storage and asks resourceExists first, so an icon already on disk needs no
 * download. Whatever comes from MainContext::Get() is fetched anew on each call and tested for
 * null.
 */
#include "api/vl_binding_browser_general.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <system_error>

#include <spdlog/spdlog.h>

#include "api/api_log.h"
#include "api/connection_lookup.h"
#include "api/icon_ids.h"
#include "api/vlchat/vlchat_domain.h"
#include "binding/vl_binding_browser.h"
#include "decentral/s3_file_transfer.h"
#include "decentral/transfer_services.h"
#include "remote_apps/websockets_server.h"
#include "resources/file_resource_handlers.h"
#include "resources/resource_environment.h"
#include "resources/server_image_resource_handler.h"
#include "resources/ui_file_digests.h"
#include "resources/ui_resource_handler.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/utilities.h"
#include "sync/record_seal.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/capabilities.h"
#include "voice_bridge/filetransfer_manager.h"
#include "voice_bridge/identifiers.h"
#include "voice_bridge/library_queries.h"
#include "voice_bridge/token_cache.h"

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;
using Document = std::shared_ptr<const nlohmann::json>;

constexpr char kErrorKeyPrefix[] = "error.server.";
constexpr size_t kErrorNamePrefixLength = 6;  // "ERROR_"
constexpr uint32_t kHighestLogLevel = 6;
constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorNoConnectionObject = 1799;
constexpr uint32_t kErrorFileIo = 2052;
// Server icons lie in the object store's channel "0", behind no password.
constexpr char kObjectStoreIconChannel[] = "0";

// Builds a handler only to ask it for the file, so the answer rests on the handler's own lookup
// instead of a second copy of its path rules. The text is the address with its scheme already cut
// off.
template <class Handler, class... Args>
bool resolves(const std::string& text, Args&&... args) {
  auto handler = cef::make_ref<Handler>(std::forward<Args>(args)...);
  return handler->ResolveFilePath(text).found;
}

// The command line decides only while there is no resource environment. requestIcon builds the
// paths of its icon files on this directory.
fs::path cacheDirectory() {
  if (auto environment = GetResourceEnvironment()) return environment->GetCacheDirectory();
  return GetCacheDirectory(*ProcessCommandLine());
}

// The locale cache: language code -> its checked document. Used on the UI thread only.
std::map<std::string, Document>& localeCache() {
  static std::map<std::string, Document> cache;
  return cache;
}

// An empty path means no override. The reference lets setLocaleDirectoryForTesting assign to it.
fs::path& localeDirectoryOverride() {
  static fs::path directory;
  return directory;
}

// One shared JSON null stands for every failed load, so callers such as getErrorMessage can
// dereference the result without testing the pointer.
const Document& emptyDocument() {
  static const Document empty = std::make_shared<const nlohmann::json>();
  return empty;
}

// The code becomes a file name in readLocaleFile, so it may hold no dot and no slash: "pt_BR"
// passes, "../x" and the empty text do not. The ranges are spelled out because isalnum depends on
// the C locale.
bool isLanguageCode(const std::string& code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Null, {} and [] count as empty; a scalar such as 0 or false does not.
bool isEmptyDocument(const nlohmann::json& document) {
  return document.is_null() || ((document.is_array() || document.is_object()) && document.empty());
}

// The locale folder, resolved to its canonical path; empty when it is missing.
fs::path localesDirectory() {
  std::error_code error;
  fs::path directory = localeDirectoryOverride();
  if (directory.empty()) directory = UiRootDirectory() / "locales";
  if (!fs::is_directory(directory, error)) return {};
  // readCheckedLocale takes the folder's last path component as part of the digest key. The
  // canonical path gives the real name there, even when the path came with a trailing slash or
  // through a symbolic link.
  directory = fs::canonical(directory, error);
  return error ? fs::path() : directory;
}

// Parses a locale file of the folder when it is a regular file that is not the private locale (which holds
// the web UI's own texts, not a language) and its digest matches the web UI's table; null otherwise.
Document readCheckedLocale(const fs::path& directory, const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return nullptr;
  if (file.stem() == "private") return nullptr;
  const auto& digests = UiFileDigests();
  // For de.json in a folder named "locales" the key is "locales/de.json".
  const auto row = digests.find(directory.filename().string() + "/" + file.filename().string());
  // A file without a row in the table is refused just like one whose digest differs, so adding a
  // language takes a new row as well as the file.
  if (row == digests.end() || Sha512FileHex(file) != row->second) return nullptr;
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  // The last two arguments switch exceptions off and keep comments forbidden: malformed text gives
  // a discarded value, tested below, instead of a throw.
  auto document = nlohmann::json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(),
                                        nullptr, false, false);
  if (document.is_discarded()) return nullptr;
  return std::make_shared<const nlohmann::json>(std::move(document));
}

// Reads, checks and parses one locale file; null on any failure.
Document readLocaleFile(const std::string& language) {
  const fs::path directory = localesDirectory();
  if (directory.empty()) return nullptr;
  return readCheckedLocale(directory, directory / (language + ".json"));
}

// Changes the letters a to z only, so the bytes of other characters in a UTF-8 text stay as they
// are.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The translated text of an error name, or nothing.
std::string translatedErrorText(const nlohmann::json& document, const std::string& name) {
  // substr throws when its start lies past the end, so a name shorter than the prefix must leave
  // here. That includes the empty name getErrorMessage passes for codes that do not fit an int.
  if (name.size() < kErrorNamePrefixLength || isEmptyDocument(document) || !document.is_object()) return {};
  // "ERROR_database" loses its first six characters and is looked up as "error.server.database".
  // That is one flat key of the top-level object, not a path through nested objects.
  const auto entry = document.find(kErrorKeyPrefix + name.substr(kErrorNamePrefixLength));
  if (entry == document.end() || !entry->is_string()) return {};
  return entry->get<std::string>();
}

}  // namespace

VLBindingBrowserGeneral::VLBindingBrowserGeneral(VLBindingBrowser* binding, std::filesystem::path configDirectory)
    : m_binding(binding), m_configDirectory(std::move(configDirectory)) {}

std::shared_ptr<const nlohmann::json> VLBindingBrowserGeneral::loadLocaleDocument() const {
  return loadLocaleDocument(MainContext::ReadLanguagePreference(configDirectory()));
}

// The code is checked before the cache and the disk are touched, so only well-formed codes become
// cache keys. A failed load returns before emplace, and the next call tries the file again. A
// cached document is not compared with its file any more, so a later change on disk goes unseen.
std::shared_ptr<const nlohmann::json> VLBindingBrowserGeneral::loadLocaleDocument(const std::string& language) {
  if (!isLanguageCode(language)) return emptyDocument();
  auto& cache = localeCache();
  if (auto cached = cache.find(language); cached != cache.end()) return cached->second;
  Document document = readLocaleFile(language);
  if (!document) return emptyDocument();
  cache.emplace(language, document);
  return document;
}

void VLBindingBrowserGeneral::setLocaleDirectoryForTesting(const std::filesystem::path& directory) {
  localeDirectoryOverride() = directory;
  // Documents read from the previous folder would otherwise go on answering for their language
  // codes.
  localeCache().clear();
}

// Reads and hashes every candidate again on each call, neither using nor filling the locale cache.
void VLBindingBrowserGeneral::getLanguages(Callback<PropertyMap> done) {
  std::vector<PropertyMap> languages;
  const fs::path directory = localesDirectory();
  std::error_code error;
  if (!directory.empty()) {
    // An error in the middle of the walk ends it quietly, and the languages found so far are still
    // answered.
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      const fs::path file = it->path();
      const Document document = readCheckedLocale(directory, file);
      if (!document) continue;
      const std::string code = file.stem().string();
      std::string title;
      // For a document that is no object, name is only a placeholder. The next condition therefore
      // tests the kind again before it compares or dereferences the iterator.
      const auto name = document->is_object() ? document->find("language.name") : document->end();
      if (document->is_object() && name != document->end() && name->is_string()) {
        title = name->get<std::string>();
      } else {
        if (auto log = apiLogger()) {
          log->warn("Language file {} does not contain a name for the language", file.filename().string());
        }
        // A file pt_BR.json without a name is listed as "Unknown (PT_BR)", while its key stays
        // "pt_BR".
        title = "Unknown (" + upperAscii(code) + ")";
      }
      languages.push_back(PropertyMap{{"key", code}, {"title", std::move(title)}});
    }
  }
  if (languages.empty()) languages.push_back(PropertyMap{{"key", "en"}, {"title", "English"}});
  done(PropertyMap{{"languages", std::move(languages)}});
}

void VLBindingBrowserGeneral::isRecordsSecretInKeyFile(Callback<bool> done) { done(sync::record_seal_in_key_file()); }

void VLBindingBrowserGeneral::areStoredItemsUnreadable(Callback<bool> done) {
  // Without a binding or an account side the answer is false, the same as when every item could be
  // read.
  const auto side = m_binding ? m_binding->accountSide() : nullptr;
  done(side && side->storedItemsUnreadable());
}

void VLBindingBrowserGeneral::getStoredItemsSetAside(Callback<std::string> done) {
  const auto side = m_binding ? m_binding->accountSide() : nullptr;
  done(side ? side->storedItemsSetAside() : std::string());
}

void VLBindingBrowserGeneral::getErrorMessage(uint32_t code, Callback<std::string> done) {
  auto [result, english] = clientlib::getErrorText(code);
  const Document document = loadLocaleDocument();
  // The name lookup takes an int, and a code above 2147483647 does not fit one. Such a code gets
  // an empty name, finds no translation and falls back to the library's text.
  const std::string name = code > static_cast<uint32_t>(std::numeric_limits<int>::max())
                               ? std::string()
                               : com::velmora::getErrorMessage(static_cast<int>(code));
  std::string text = translatedErrorText(*document, name);
  if (text.empty()) text = result == 0 ? std::move(english) : std::string();
  done(std::move(text));
}

void VLBindingBrowserGeneral::getClientLibVersion(Callback<uint32_t, uint64_t, std::string> done) {
  uint64_t number = 0;
  const uint32_t numberResult = vl3client_getClientLibVersionNumber(&number);
  char* text = nullptr;
  const uint32_t textResult = vl3client_getClientLibVersion(&text);
  std::string version = text ? text : "";
  // The text must be copied into version before this line, because the library's buffer is given
  // back here.
  freeMemory(text);
  // The number's error takes precedence over the text's; 0 means that both calls succeeded.
  // Whatever was obtained is passed along even with an error.
  done(numberResult != 0 ? numberResult : textResult, number, std::move(version));
}

void VLBindingBrowserGeneral::setLogLevel(uint32_t level) {
  // A higher number is no level of spdlog's enum, so it must not reach the cast; the running
  // loggers then keep their level.
  if (level <= kHighestLogLevel) {
    SetAppLogLevel(static_cast<spdlog::level::level_enum>(level));
    VLBindingBrowserVLChat::setLogLevel(static_cast<spdlog::level::level_enum>(level));
  }
  if (MainContext* context = MainContext::Get()) {
    if (!context->GetSettingsDatabase().SetValue("General", "log_level", static_cast<int64_t>(level))) {
      if (auto log = apiLogger()) log->error("Storing the log level {} failed", level);
    }
  }
}

void VLBindingBrowserGeneral::getLogLevel(Callback<uint32_t> done) {
  auto log = apiLogger();
  // Without the API logger, spdlog's global level answers instead.
  done(log ? static_cast<uint32_t>(log->level()) : static_cast<uint32_t>(spdlog::get_level()));
}

void VLBindingBrowserGeneral::saveJsonBlob(std::string key, std::string value) {
  MainContext* context = MainContext::Get();
  // The event repeats the key and the text, so the page can match it to its request; the call has
  // no callback of its own.
  PropertyMap saved{{"key", key}, {"payload", value}};
  if (!context || !context->GetSettingsDatabase().SetValueTx(kJsonBlobStore, key, value)) {
    if (auto log = apiLogger()) log->error("Saving the JSON blob {} failed", key);
    // The page learns that its text was not kept (the database's error code), rather than nothing.
    saved.emplace("error", static_cast<uint32_t>(ERROR_database));
  }
  // Sent after a failed write as well as a successful one; only the "error" entry tells them
  // apart.
  if (m_binding) m_binding->sendEventToFrame(kJsonBlobSavedEvent, std::move(saved));
}

void VLBindingBrowserGeneral::getJsonBlob(std::string key, Callback<uint32_t, std::string> done) {
  MainContext* context = MainContext::Get();
  std::optional<std::string> value;
  if (context) value = context->GetSettingsDatabase().TryGetValue(kJsonBlobStore, key);
  // A missing context looks like a missing key: the code is 0 in every case, so the page cannot
  // tell these from a stored empty text.
  done(0u, value.value_or(std::string()));
}

void VLBindingBrowserGeneral::deleteJsonBlob(std::string key) {
  MainContext* context = MainContext::Get();
  if (!context || key.empty()) return;
  try {
    // The transaction object lives to the end of the block, so the removal runs within it.
    // Exceptions end up in the log only, as the page has no callback here.
    SettingsDatabaseTX transaction(context->GetSettingsDatabase());
    context->GetSettingsDatabase().RemoveKey(kJsonBlobStore, key);
  } catch (const std::exception& e) {
    if (auto log = apiLogger()) log->error("Deleting the JSON blob {} failed: {}", key, e.what());
  }
}

void VLBindingBrowserGeneral::requestIcon(uint64_t connectionId, std::string iconId,
                                          Callback<uint32_t, std::string> done) {
  const Icon_Id icon = normaliseIconId(iconId);
  if (icon.error != 0) return done(icon.error, std::string());
  if (icon.builtIn) return done(0u, builtInIconAddress(icon.id));
  const auto [uidError, serverDirectory] = clientlib::getServerUidHex(connectionId);
  // An empty identifier would drop a level from the cache path and mix the icons of different
  // servers in one folder.
  if (uidError != 0 || serverDirectory.empty()) return done(clientlib::kErrorNotConnected, std::string());

  // With icon.id "1234" and the server directory "ab12", the local file is "ab12/icons/icon_1234"
  // below the cache directory and the remote name is "icons/icon_1234".
  const std::string fileName = "icon_" + icon.id;
  const fs::path iconsDirectory = cacheDirectory() / serverDirectory / "icons";
  const fs::path iconFile = iconsDirectory / fileName;
  // The name of the icon's object on the HTTPS file service and in the object store.
  const std::string remoteName = "icons/" + fileName;
  const std::string address = iconCacheAddress(serverDirectory, icon.id);
  // Every transfer ends with its code and the address, a failed one too.
  const auto finished = [done, address](uint32_t status, auto&&...) { done(status, address); };
  // Captures the folder by reference, so it may only be called while requestIcon runs. The
  // finished callback holds copies instead, because a transfer can end after this method has
  // returned.
  const auto makeFolder = [&iconsDirectory] {
    std::error_code error;
    // is_directory may leave an error for a folder that does not exist yet; a successful
    // create_directories clears it, so only a failed creation counts.
    if (!fs::is_directory(iconsDirectory, error)) fs::create_directories(iconsDirectory, error);
    return !error;
  };

  // A file that a transfer is still writing is no finished icon: the request starts (or joins) a download.
  const clientlib::FileStorage storage = clientlib::fileStorageOf(connectionId);
  // All three storage branches keep the same order: a running transfer, then the file on disk,
  // then the missing service. An icon already on disk is therefore answered even when the service
  // that would fetch it is absent.
  if (storage == clientlib::FileStorage::HttpsFiles) {
    const auto transfer = decentral::FiletransferStore::transferFor(connectionId);
    const std::string store(decentral::kIconPseudoChannel);
    if (!(transfer && transfer->is_transferring(store, remoteName)) && resourceExists(address)) return done(0u, address);
    if (!transfer) return done(ERROR_not_implemented, std::string());
    if (!makeFolder()) return done(kErrorFileIo, std::string());
    const auto tokens = decentral::getTokenCache();
    if (!tokens) return done(kErrorUndefined, std::string());
    // The token may arrive after this method has returned, so the lambda owns copies of all it
    // needs, the transfer pointer included, and does not use this object. A token error is
    // answered with an empty text; otherwise finished answers with the address.
    tokens->getToken(connectionId, 0, std::string(), decentral::TokenKind::Icons,
                     [done, transfer, store, local = iconFile.string(), remoteName, finished](
                         uint32_t error, const std::string& token) {
                       if (error != 0) return done(error, std::string());
                       transfer->download_file(token, store, local, remoteName, 0, finished, nullptr);
                     });
    return;
  }
  if (storage == clientlib::FileStorage::ObjectStore) {
    const auto service = s3::S3FileTransfer::instance();
    // This service knows a running transfer by its channel and full local path, so the path given
    // here must equal the one given to download below.
    if (!(service && service->isTransferActive(kObjectStoreIconChannel, iconFile.string())) && resourceExists(address)) {
      return done(0u, address);
    }
    if (!service) return done(ERROR_not_implemented, std::string());
    if (!makeFolder()) return done(kErrorFileIo, std::string());
    service->download(connectionId, kObjectStoreIconChannel, std::string(), iconFile.string(), remoteName, 0, finished,
                      nullptr);
    return;
  }
  // Every other kind of storage uses the voice server's own file transfer. Without a binding the
  // manager stays null, and then only an icon already on disk can be answered.
  cef::Ref_Ptr<FiletransferManager> manager;
  if (m_binding) manager = transferManagerOf(m_binding->GetConnectionStore(), "requestIcon", connectionId);
  if (!(manager && manager->isTransferring(iconsDirectory, fileName)) && resourceExists(address)) {
    return done(0u, address);
  }
  if (!manager) return done(kErrorNoConnectionObject, std::string());
  if (!makeFolder()) return done(kErrorFileIo, std::string());
  // This service takes the bare file name and the local folder separately, where the other two
  // take the "icons/" name and a full local path. The isTransferring test above must use the same
  // folder and name, or a half-written file would pass for a finished icon.
  manager->startFileTransfer(0, std::string(), fileName, "/", iconsDirectory, true, false, finished, nullptr);
}

void VLBindingBrowserGeneral::getCallParameters(Callback<std::vector<std::string>> done) {
  MainContext* context = MainContext::Get();
  const cef::Ref_Ptr<cef::Command_Line> commandLine = context ? context->GetCommandLine() : ProcessCommandLine();
  std::vector<std::string> argv;
  if (commandLine) argv = commandLine->argv();
  if (argv.empty()) argv.emplace_back();
  done(std::move(argv));
}

namespace {

// Null without a main context or a server; each caller tests for it and skips its work. The shared
// pointer keeps the server alive for the length of the call.
std::shared_ptr<Websockets_Server> remoteAppsServer() {
  MainContext* context = MainContext::Get();
  return context ? context->GetRemoteAppsServer() : nullptr;
}

}  // namespace

void VLBindingBrowserGeneral::wssSetApp(std::string identifier, int32_t mode, Callback<bool> done) {
  if (auto server = remoteAppsServer()) {
    if (mode == 0 || mode == 1) {
      server->HandleAuth(identifier, mode == 0);
    } else if (mode == 2) {
      server->RemoveApp(identifier);
    }
  }
  // Also reached without a server and for an unknown mode such as 5, so true does not show that
  // anything changed.
  done(true);
}

void VLBindingBrowserGeneral::wssSetEnabled(bool enabled, Callback<bool> done) {
  if (auto server = remoteAppsServer()) server->SetEnabled(enabled);
  done(true);
}

void VLBindingBrowserGeneral::wssSetPort(uint16_t port, Callback<bool> done) {
  if (auto server = remoteAppsServer()) server->SetPort(port);
  done(true);
}

bool VLBindingBrowserGeneral::resourceExists(const std::string& address) const {
  // A backward search that starts at position 0 can match only there, which makes this a prefix
  // test that does not scan the rest of the address.
  auto after = [&](const char* prefix) { return address.rfind(prefix, 0) == 0; };
  // The extension handler takes the path below "vlui://extension": "/<identifier>/<file>".
  if (after("vlui://extension/")) return resolves<ExtensionResourceHandler>(address.substr(16));
  if (after("vlui://")) return resolves<UIResourceHandler>(address.substr(7));
  if (after("vlic://")) return resolves<ImageCacheResourceHandler>(address.substr(7));
  if (after("vlif://")) {
    // The handler gets the binding's list of preview files to resolve against; without a binding
    // that list is empty.
    return resolves<FilePreviewResourceHandler>(address.substr(7), m_binding ? m_binding->GetPreviewFiles() : std::vector<std::string>());
  }
  if (after("vl3image://")) return resolves<ServerImageResourceHandler>(address.substr(11));
  return false;
}

}  // namespace com::velmora::client::ui
