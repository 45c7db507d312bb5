// The general domain's local files: icon themes, the stored chat messages of conversations, the windows'
// badge count, whether a client address names a present file, and the terms pages shipped beside the program.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "api/api_log.h"
#include "api/chat_message_form.h"
#include "api/vl_binding_browser_general.h"
#include "binding/vl_binding_browser.h"
#include "resources/ui_file_digests.h"
#include "shell/chat_message_store.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "shell/root_window_manager.h"
#include "shell/utilities.h"

#ifndef VELMORA_TERMS_DIGEST_EN
#error "the build gives the digests of the shipped terms pages"
#endif

namespace com::velmora::client::ui {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kErrorUndefined = 1;
constexpr uint32_t kErrorParameterInvalid = 1538;
constexpr uint32_t kErrorFileNotFound = 2051;
constexpr char kTermsPage[] = "la.html";

// An empty path means that no override is set, and the pages are then looked for beside the
// executable. Callers get the static object itself by reference, so an assignment through it
// changes later look-ups.
fs::path& termsDirectoryOverride() {
  static fs::path directory;
  return directory;
}

// A theme's folder name: one path component of [A-Za-z0-9._-] that names no folder above it.
bool isThemeName(const std::string& name) {
  // Dots are allowed characters, so the loop would let "." and ".." through; they are refused here
  // by name. "dark-2.0" passes, while "a/b" fails at the slash.
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// An empty file gives an empty string, while nothing stands for a file that can't be opened or
// breaks off with a read error. Binary mode keeps line endings as they are on disk.
std::optional<std::string> readWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// The text goes in as an argument and not as the format, so braces in a file path or an icon name
// are printed as they are.
void warn(const std::string& text) {
  if (auto log = apiLogger()) log->warn("{}", text);
}

// The icon entries of a theme's "iconDefinitions", each under its name with the URL base and its "iconPath".
PropertyMap iconEntries(const nlohmann::json& definitions, const std::string& base) {
  PropertyMap icons;
  const auto add = [&](const std::string& name, const nlohmann::json& definition) {
    if (!definition.is_object()) return warn("Invalid icon definition for " + name);
    const auto path = definition.find("iconPath");
    // A definition without a path is accepted and points at the theme's folder itself; a path of
    // another type than text is refused below.
    if (path == definition.end()) return void(icons.emplace(name, PropertyMap{{"iconUrl", base}}));
    if (!path->is_string()) return warn("Invalid icon definition for " + name);
    icons.emplace(name, PropertyMap{{"iconUrl", base + path->get<std::string>()}});
  };
  if (definitions.is_null()) return icons;
  if (definitions.is_object()) {
    for (const auto& [name, definition] : definitions.items()) add(name, definition);
  } else if (definitions.is_array()) {
    // Array entries have no names, so their positions serve: the first icon is "0", the second
    // "1".
    for (size_t i = 0; i < definitions.size(); ++i) add(std::to_string(i), definitions[i]);
  } else {
    // A bare number, text or boolean is no object, so this call adds no icon and just logs the
    // warning, with an empty name.
    add(std::string(), definitions);
  }
  return icons;
}

}  // namespace

std::filesystem::path VLBindingBrowserGeneral::configDirectory() const {
  // A directory set on the object wins; otherwise the path is worked out from the process's
  // command line at each call.
  return m_configDirectory.empty() ? GetConfigDirectory(*ProcessCommandLine()) : m_configDirectory;
}

void VLBindingBrowserGeneral::getIcons(std::string theme, Callback<uint32_t, PropertyMap> done) {
  // An empty theme is valid and selects the built-in icons. The name must be checked before it is
  // used below, since it becomes both a folder on disk and a part of the URLs.
  if (!theme.empty() && !isThemeName(theme)) return done(kErrorParameterInvalid, PropertyMap());
  const fs::path directory =
      theme.empty() ? UiRootDirectory() / "images" / "icons" : configDirectory() / "icons" / theme;
  const std::string base = theme.empty() ? "vlui://default/images/icons/" : "vlui:///icons/" + theme + "/";
  const fs::path file = directory / "settings.json";
  std::error_code error;
  // The overload with an error code does not throw; a path that can't be examined counts as
  // missing.
  if (!fs::exists(file, error)) return done(kErrorFileNotFound, PropertyMap());
  const std::optional<std::string> text = readWholeFile(file);
  if (!text) return done(kErrorUndefined, PropertyMap());
  const auto document = nlohmann::json::parse(*text, nullptr, false);
  // The test for "iconDefinitions" must stay ahead of the access below: the document is const, and
  // operator[] on a const JSON object requires that the key exists.
  if (document.is_discarded() || !document.is_object() || !document.contains("iconDefinitions")) {
    warn("Icon theme description " + file.string() + " is not usable");
    return done(kErrorUndefined, PropertyMap());
  }
  done(0u, iconEntries(document["iconDefinitions"], base));
}

void VLBindingBrowserGeneral::saveChatMessage(std::string identity, std::string serverUuid, std::string uniqueId,
                                              PropertyMap message, Callback<uint64_t> done) {
  // The -1 remains when there is no main context or the store throws. The callback has no error
  // argument, so the page then receives 18446744073709551615 as the id.
  int64_t id = -1;
  if (MainContext* context = MainContext::Get()) {
    try {
      id = ChatMessageStore(context->GetSettingsDatabase())
               .AddMessage(identity, serverUuid, uniqueId, chatMessageFromPropertyMap(message));
    } catch (const std::exception& e) {
      if (auto log = apiLogger()) log->error("Storing a chat message failed: {}", e.what());
    }
  }
  done(static_cast<uint64_t>(id));
}

void VLBindingBrowserGeneral::getChatMessages(std::string identity, std::string serverUuid, std::string uniqueId,
                                              int64_t start, int64_t count, Callback<PropertyMap> done) {
  ChatMessagePage page;
  if (MainContext* context = MainContext::Get()) {
    try {
      page = ChatMessageStore(context->GetSettingsDatabase()).GetMessages(identity, serverUuid, uniqueId, start, count);
    } catch (const std::exception& e) {
      if (auto log = apiLogger()) log->error("Reading chat messages failed: {}", e.what());
      // A failed read is answered like a conversation without messages; the log line is what tells
      // the two apart.
      page = ChatMessagePage();
    }
  }
  std::vector<PropertyMap> messages;
  messages.reserve(page.messages.size());
  for (const ChatMessage& message : page.messages) messages.push_back(chatMessageToPropertyMap(message));
  done.setDeliverAtOnce(true);
  // "total_messages" carries the page's highest_id, not the number of messages in this answer.
  done(PropertyMap{{"total_messages", page.highest_id}, {"messages", std::move(messages)}});
}

void VLBindingBrowserGeneral::setWindowBadgeCount(int32_t count) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  // Off the UI thread the work is posted and this call returns at once. Without a message loop it
  // goes on in the calling thread.
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    // The windows live on the UI thread; the binding may be gone by the time the task runs.
    loop->PostTask([count] {
      // The task captures the count alone and looks up the binding anew, so it doesn't depend on
      // this object still being there.
      if (auto binding = VLBindingBrowser::instance()) binding->setWindowBadgeCount(count);
    });
    return;
  }
  MainContext* context = MainContext::Get();
  RootWindowManager* windows = context ? context->GetRootWindowManager() : nullptr;
  if (!windows || !m_binding) return;
  for (const auto& browser : m_binding->GetEventBroadcaster().browsers()) {
    // A browser without a window of its own is skipped, and the rest still get their count.
    if (auto window = windows->GetWindowForBrowser(browser->identifier())) window->SetBadgeCount(count);
  }
}

void VLBindingBrowserGeneral::isFileCached(std::string address, Callback<bool> done) { done(resourceExists(address)); }

void VLBindingBrowserGeneral::getBundledTermsAndConditions(std::string language, Callback<uint32_t, std::string> done) {
  // A language code names one folder of the shipped pages: anything else is refused before the disk is asked,
  // so an answer tells nothing of files elsewhere.
  const bool code = !language.empty() && std::all_of(language.begin(), language.end(), [](char c) {
    // Neither dots nor slashes pass, so the code can't climb out of the directory: "en" and
    // "pt_BR" get through, "../en" does not.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  });
  if (!code) return done(kErrorParameterInvalid, std::string());
  const fs::path directory =
      termsDirectoryOverride().empty() ? GetExecutableDirectory() / "licenses" : termsDirectoryOverride();
  const fs::path file = directory / language / kTermsPage;
  std::error_code error;
  // A well-formed language without a page is reported as a missing file, whereas a page that is
  // present but fails the digest test below gets the parameter error.
  if (!fs::exists(file, error)) return done(kErrorFileNotFound, std::string());
  // Only the two pages the build shipped, unchanged: any other file beside them is not ours to show.
  const std::string digest = Sha512FileHex(file);
  const bool shipped = !digest.empty() && ((language == "en" && digest == VELMORA_TERMS_DIGEST_EN) ||
                                           (language == "de" && digest == VELMORA_TERMS_DIGEST_DE));
  if (!shipped) return done(kErrorParameterInvalid, std::string());
  std::optional<std::string> page = readWholeFile(file);
  if (!page) return done(kErrorParameterInvalid, std::string());
  done(0u, std::move(*page));
}

void VLBindingBrowserGeneral::setTermsDirectoryForTesting(const std::filesystem::path& directory) {
  // An empty path switches back to the directory beside the executable.
  termsDirectoryOverride() = directory;
}

}  // namespace com::velmora::client::ui
