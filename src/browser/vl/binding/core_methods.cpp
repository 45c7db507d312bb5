// The binding object's own page methods: the connection list, text messages, the updater's controls, the
// service addresses, the start-up link, the engine version, the argument hook, the close decision for running
// transfers, and the replay of the state after the page (re)loaded.
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "binding/sync_redirects.h"
#include "binding/text_message_continuations.h"
#include "binding/vl_binding_browser.h"
#include "cef/process.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "voice_bridge/audio_operations.h"
#include "voice_bridge/library_queries.h"

namespace com::velmora::client::ui {
namespace {

constexpr char kUpdateServerFile[] = "update_server.json";
constexpr char kReleaseCandidate[] = "release_candidate";

// Falls back to the process's own command line while there is no main context.
cef::Ref_Ptr<cef::Command_Line> commandLine() {
  MainContext* context = MainContext::Get();
  return context ? context->GetCommandLine() : ProcessCommandLine();
}

PropertyMap urlEntry(const std::string& url) {
  PropertyMap entry;
  entry.emplace("url", url);
  return entry;
}

// "encryption_enabled" of a release-candidate "update_server.json"; nothing for a missing or unreadable
// file, another channel, or a flag that is no boolean.
std::optional<bool> releaseCandidateEncryption(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  // Parsing with exceptions off turns malformed text into a discarded value, which is no object
  // and so ends in "nothing" on the next line. Comments in the file count as malformed too.
  const auto document = nlohmann::json::parse(in, nullptr, false, false);
  if (!document.is_object()) return std::nullopt;
  const auto channel = document.find("channel");
  // The type test has to stand before get_ref, which throws on a value that is no string.
  if (channel == document.end() || !channel->is_string() || channel->get_ref<const std::string&>() != kReleaseCandidate) {
    return std::nullopt;
  }
  const auto flag = document.find("encryption_enabled");
  if (flag == document.end() || !flag->is_boolean()) return std::nullopt;
  return flag->get<bool>();
}

// "error" is the code of the mode list alone; the code of the default mode's query is not passed
// on.
PropertyMap soundModes(bool capture) {
  PropertyMap entry;
  auto modes = clientlib::getModeList(capture);
  auto fallback = clientlib::getDefaultMode(capture);
  entry.emplace("error", modes.first);
  entry.emplace("modes", std::move(modes.second));
  entry.emplace("defaultMode", std::move(fallback.second));
  return entry;
}

}  // namespace

void VLBindingBrowser::getServerConnectionHandlerList(bool connectedOnly,
                                                      Callback<uint32_t, std::vector<uint64_t>> done) {
  // The pair is the error code and the ids; the page is answered within this call.
  const auto list = clientlib::getServerConnectionHandlerList(connectedOnly);
  done(list.first, list.second);
}

void VLBindingBrowser::requestSendChannelTextMsg(uint64_t connectionId, std::string message, std::string channelId,
                                                 Callback<uint32_t, std::string> done) {
  sendChannelText(m_returnCodeManager, connectionId, message, channelId, std::move(done));
}

void VLBindingBrowser::requestSendPrivateTextMsg(uint64_t connectionId, std::string message, uint16_t clientId,
                                                 bool poke, Callback<uint32_t, std::string> done) {
  sendPrivateText(m_returnCodeManager, m_events, connectionId, message, clientId, poke, std::move(done));
}

void VLBindingBrowser::requestSendServerTextMsg(uint64_t connectionId, std::string message,
                                                Callback<uint32_t, std::string> done) {
  sendServerText(m_returnCodeManager, connectionId, message, std::move(done));
}

void VLBindingBrowser::argumentTests(PropertyMap) {}

void VLBindingBrowser::getUpdateState(Callback<PropertyMap> done) {
  UpdateManager& updates = *m_updateManager;
  PropertyMap state;
  state.emplace("phase", updates.getPhase());
  state.emplace("latest_info_json", updates.getLatestInfoJson());
  state.emplace("channel", updates.getChannel());
  state.emplace("server", updates.getServer());
  state.emplace("update_ready", updates.isUpdateReady());
  // Taken once, so the six entries below describe the same moment; the entries above are each read
  // on their own.
  const UpdateManager::Check_Status checks = updates.checkStatus();
  state.emplace("configured", checks.configured);
  state.emplace("checked", checks.checked);
  state.emplace("check_error", checks.failure);
  state.emplace("last_success", checks.lastSuccessMs);
  state.emplace("update_error", checks.updateFailure);
  state.emplace("install_error", checks.installFailure);
  done(state);
}

void VLBindingBrowser::setUpdateChannel(std::string channel) { m_updateManager->setChannel(channel); }

// The answer carries no result: the outcome is read through getUpdateState, in "checked" and
// "check_error" for example.
void VLBindingBrowser::checkForUpdate(Callback<> done) {
  m_updateManager->checkForUpdate();
  done();
}

// runUpdate gets true when no update is ready yet and false when one is. The result tells
// ignoreTransfers whether the window may close.
bool VLBindingBrowser::startUpdateRun() { return m_updateManager->runUpdate(!m_updateManager->isUpdateReady()); }

void VLBindingBrowser::runUpdate(Callback<> done) {
  MainContext* context = MainContext::Get();
  // A restart ends the window as a close does: while transfers or connections run the page asks first, and
  // answers with ignoreTransfers.
  if (context && context->AskBeforeEnd()) {
    // Marks the coming ignoreTransfers as the answer to a restart, so that it starts the update
    // and does not merely close. `done` is released unanswered on this path.
    m_updateAwaitingTransfers = true;
    return;
  }
  startUpdateRun();
  done();
}

// The page's decision on running transfers. False drops a waiting restart; true confirms a plain
// close when no restart waits, and otherwise starts the update first and confirms the close only
// if that succeeded. The page is answered in each case.
void VLBindingBrowser::ignoreTransfers(bool ignore, Callback<> done) {
  MainContext* context = MainContext::Get();
  if (!ignore) {
    m_updateAwaitingTransfers = false;
  } else if (!m_updateAwaitingTransfers) {
    if (context) context->ConfirmClose();
  } else if (startUpdateRun()) {
    if (context) context->ConfirmClose();
  } else {
    // The patch program did not take the update: the window stays, and the person's word was for that restart
    // alone. The next close, and the next restart, ask again.
    m_updateAwaitingTransfers = false;
    if (context) context->WithdrawClose();
  }
  done();
}

// Confirms the close without asking about transfers and without looking at a waiting restart.
void VLBindingBrowser::beginClose(Callback<> done) {
  if (MainContext* context = MainContext::Get()) context->ConfirmClose();
  stopHandOver();
  done();
}

void VLBindingBrowser::syncRedirects(Callback<PropertyMap> done) {
  const ServiceRedirects& redirects = loadSyncRedirects();
  PropertyMap map;
  map.emplace("ServerProvisioning", urlEntry(redirects.server_provisioning.url));
  map.emplace("DashboardLayout", urlEntry(redirects.dashboard_layout.url));
  map.emplace("NamedLookup", urlEntry(redirects.named_server.url));
  map.emplace("ServicesLookup", urlEntry(redirects.lookup_server.url));
  map.emplace("MatrixLookupInfo", urlEntry(redirects.matrix_lookup.url));
  map.emplace("CentralSearch", urlEntry(redirects.central_search.url));
  map.emplace("CentralShortUrl", urlEntry(redirects.central_short_url.url));
  // Tests whether there is a flag, not its value: "encryption_enabled": false is sent as
  // "MetaData" false, while a missing file or another channel leaves the key out. Unlike the other
  // entries it is a bare boolean, not a map with "url".
  if (const auto encryption = releaseCandidateEncryption(GetConfigDirectory(*commandLine()) / kUpdateServerFile)) {
    map.emplace("MetaData", *encryption);
  }
  done(map);
}

void VLBindingBrowser::getVlCommandlineLink(Callback<std::string> done) { done(GetConnectArgument(*commandLine())); }

void VLBindingBrowser::getChromeVersion(Callback<std::string> done) {
  const cef::Version_Info version = cef::engine_version();
  done(fmt::format("{}.{}.{}.{}", version.major, version.minor, version.build, version.patch));
}

// Gives a page that was loaded again the state it lost, by sending the events anew. The answer is
// 0 even if the connection list could not be read, in which case no connection is replayed.
void VLBindingBrowser::hotReload(bool connectedOnly, Callback<uint32_t> done) {
  if (m_hasUnseenCrashReports) sendStringEventToFrame("unexpected_shutdown", crashReportDirectory().string());
  // The two entries do not say which direction they are for; the page can tell them only by
  // position, the one made with capture false first.
  sendListEventToFrame("audioDeviceModes", {soundModes(false), soundModes(true)});
  vl3client_postMessage(R"({"type":"hotReload"})", nullptr);
  // A page loaded again knows of no whisper: the voice goes where its talk mode says.
  endAllWhispers();
  const auto connections = clientlib::getServerConnectionHandlerList(connectedOnly);
  if (connections.first == 0) {
    for (const uint64_t id : connections.second) {
      int32_t status = 0;
      // A connection whose status cannot be read is passed over; the others are still replayed.
      if (vl3client_getConnectionStatus(id, &status) != 0) continue;
      // Walks through each status up to the current one, in order and with error 0: a connection
      // at 4 is replayed as 1, 2, 3, 4, one at 0 not at all. The hotReload flag must be true here,
      // since it keeps status 1 from inserting a second record and status 4 from subscribing
      // again.
      for (int replayed = 1; replayed <= status; ++replayed) onConnectStatusChanged(id, replayed, 0, true);
    }
  }
  done(0);
}

}  // namespace com::velmora::client::ui
