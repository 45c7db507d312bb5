/*
 * Answers the engine's callbacks for one root window and routes each to the part of the program
 * that decides it. Browser life events move to the UI thread first and reach the binding object
 * before the delegate, while process messages reach the delegate first. Popups, navigations and
 * requests are judged by policies shared by the whole process, built on first use and looked up
 * under a lock. Sound takes its own path on the engine's audio thread: a start that gets the
 * bridge stores the channel count, packets are interleaved by it and written, and a stop sets it
 * back to 0.
 */
#include "handlers/client_handler.h"

#include <memory>
#include <mutex>

#include "binding/sync_redirects.h"
#include "binding/vl_binding_browser.h"
#include "cef/tasks.h"
#include "handlers/desktop_opener.h"
#include "handlers/link_policy.h"
#include "handlers/request_filter.h"
#include "resources/extension_manager.h"
#include "resources/frame_extraction.h"
#include "shell/app_log.h"
#include "shell/directories.h"
#include "shell/main_context.h"
#include "shell/root_window_manager.h"

namespace com::velmora::client::ui {
namespace {

// True on the UI thread; elsewhere posts `work` there, holding a reference to the handler, and answers false.
template <class Work>
bool on_ui(ClientHandler* handler, Work&& work) {
  // The posted work calls the same method again. That second call finds itself on the UI thread
  // and runs on, so a caller that gets false must simply return.
  if (cef::currently_on(cef::Thread_Id::UI)) return true;
  // The work captures a bare `this`, so this reference is what keeps the handler alive until the
  // task has run.
  cef::Ref_Ptr<ClientHandler> keep(handler);
  cef::post_task(cef::Thread_Id::UI, [keep, work = std::forward<Work>(work)]() mutable { work(); });
  return false;
}

// Can be null, so callers test it; the reference they hold keeps the object alive for the length
// of their call.
cef::Ref_Ptr<VLBindingBrowser> binding() { return VLBindingBrowser::instance(); }

// A downloaded file the desktop did not open: the page says so ("localFileNotOpened" {path, folderShown}), or a
// click on Open would do nothing anyone sees. Runs on the opener's I/O thread; the event may go from any.
void tell_not_opened(const std::string& path, bool folder_shown) {
  if (auto b = binding()) b->sendEventToFrame("localFileNotOpened", PropertyMap{{"path", path}, {"folderShown", folder_shown}});
}

// The request and navigation callbacks do not check for a context, so without one they still get
// an address to judge by.
std::string main_url() {
  MainContext* context = MainContext::Get();
  return context ? context->GetMainURL() : std::string(MainContext::kDefaultMainUrl);
}

// The policies with their hosts, read from "request_policy.json" once for the configuration folder (once
// per process in the program; again when a test gives the process another home).
struct Policies {
  // `settings` must stay declared before `filter`: members are built in that order, and the filter
  // is built from the settings already moved into place, not from the emptied `read`.
  explicit Policies(RequestPolicySettings read)
      : settings(std::move(read)), filter(settings, [] {
          const ServiceRedirects& redirects = loadSyncRedirects();
          return std::vector<std::string>{redirects.dashboard_layout.url, redirects.matrix_lookup.url,
                                          redirects.central_search.url, redirects.central_short_url.url};
        }) {}
  const RequestPolicySettings settings;
  RequestFilter filter;
};

// Callers hold a shared pointer, so a decision under way finishes on the policies it began with
// even when another thread swaps in new ones. The lock covers the lookup and the load, not the
// use.
std::shared_ptr<Policies> policies() {
  static std::mutex lock;
  static std::string folder;
  static std::shared_ptr<Policies> current;
  const std::string now = GetProductConfigDirectory().string();
  std::lock_guard<std::mutex> guard(lock);
  if (!current || now != folder) {
    folder = now;
    current = std::make_shared<Policies>(RequestPolicySettings::Load(GetConfigDirectory(*ProcessCommandLine())));
  }
  return current;
}

// Gathered anew for each popup, so the list of downloaded files is the one at the click. The bare
// `context` pointer is captured: the result must not outlive the context.
LinkPolicyEnvironment link_environment(MainContext* context) {
  LinkPolicyEnvironment environment;
  environment.is_web_ui_target = [context](const std::string& url) { return context->CheckEventTarget(url); };
  environment.forum_host = policies()->settings.forum_host;
  environment.extensions_directory = context->GetExtensionsDirectory();
  environment.docs_directory = context->GetDocsDirectory();
  if (auto b = binding()) environment.downloaded_files = b->downloadedFiles();
  environment.is_valid_extension = [](const std::filesystem::path& folder) {
    // An exception becomes a plain "not valid" here, so the policy still produces its warning
    // about the extension. Left to DecidePopup's own catch, the link would be refused without a
    // word in the log.
    try {
      return ExtensionManager::isValidExtension(folder);
    } catch (const std::exception&) {
      return false;
    }
  };
  return environment;
}

std::shared_ptr<AudioBridge> audio_bridge() {
  auto b = binding();
  return b ? b->audioBridge() : nullptr;
}

}  // namespace

ClientHandler::ClientHandler(Delegate* delegate, std::string startup_url)
    : m_startup_url(std::move(startup_url)), m_delegate(delegate) {}

void ClientHandler::ClearDelegate() {
  // From another thread this returns before the pointer is cleared, so the window must stay alive
  // until the posted task has run.
  if (!on_ui(this, [this] { ClearDelegate(); })) return;
  m_delegate = nullptr;
}

bool ClientHandler::on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                                cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) {
  // The delegate is read without a hop, since CEF delivers process messages to the browser side on
  // the UI thread. The message counts as handled whatever the receivers did with it.
  if (m_delegate) m_delegate->NotifyProcessMessage(browser, frame, source, message);
  if (auto b = binding()) b->onProcessMessage(browser, frame, source, message);
  return true;
}

void ClientHandler::on_after_created(cef::Ref_Ptr<cef::Browser> browser) {
  if (!on_ui(this, [this, browser] { on_after_created(browser); })) return;
  if (auto b = binding()) b->addBrowser(browser);
  if (m_delegate) m_delegate->NotifyBrowserCreated(browser);
}

bool ClientHandler::do_close(cef::Ref_Ptr<cef::Browser> browser) {
  // False lets the engine go on with the close, also when the work is only posted; the result of
  // the posted call is dropped.
  if (!on_ui(this, [this, browser] { do_close(browser); })) return false;
  if (auto b = binding()) b->removeBrowser(browser);
  if (m_delegate) m_delegate->NotifyBrowserClosing(browser);
  return false;
}

void ClientHandler::on_before_close(cef::Ref_Ptr<cef::Browser> browser) {
  if (!on_ui(this, [this, browser] { on_before_close(browser); })) return;
  if (auto b = binding()) b->onBrowserBeforeClose(browser);
  if (m_delegate) m_delegate->NotifyBrowserClosed(browser);
}

void ClientHandler::on_render_process_terminated(cef::Ref_Ptr<cef::Browser> browser, bool reloading) {
  if (!on_ui(this, [this, browser, reloading] { on_render_process_terminated(browser, reloading); })) return;
  if (auto b = binding()) b->onPageGone(browser, reloading);
}

bool ClientHandler::on_before_popup(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                    const std::string& target_url, const std::string& target_frame_name,
                                    cef::Window_Open_Disposition disposition, bool user_gesture,
                                    const cef::Popup_Features& features, cef::Ref_Ptr<cef::Client>& client,
                                    cef::Browser_Settings& settings, bool& no_javascript_access) {
  // Set before the first return, so it also holds for the one path that lets the engine open its
  // popup.
  no_javascript_access = true;
  MainContext* context = MainContext::Get();
  if (!context) return true;
  const PopupDecision decision = DecidePopup(target_url, link_environment(context));
  if (!decision.warning.empty()) {
    if (auto logger = context->GetLogger()) logger->warn("{}", decision.warning);
  }
  // May go out of scope while an opener still runs: the posted work holds the I/O context, not
  // this object.
  DesktopOpener opener(context->GetIoContext());
  switch (decision.action) {
    case PopupDecision::Action::Root_Window:
      if (RootWindowManager* manager = context->GetRootWindowManager()) {
        manager->CreateRootWindowFromHandler(decision.target, features, client, settings);
      }
      break;
    case PopupDecision::Action::Engine_Popup:
      return false;
    case PopupDecision::Action::Open:
      opener.Open(decision.target);
      break;
    case PopupDecision::Action::Open_Or_Show_Folder:
      // Shown::File sends no event, Shown::Folder sends folderShown true, and Shown::Nothing sends
      // it false. The path is copied because the decision is gone by the time this runs.
      opener.OpenOrShowFolder(decision.target, [path = decision.target](DesktopOpener::Shown shown) {
        if (shown != DesktopOpener::Shown::File) tell_not_opened(path, shown == DesktopOpener::Shown::Folder);
      });
      break;
    case PopupDecision::Action::Show_Folder:
      opener.OpenContainingFolder(decision.target, [path = decision.target](bool opened) {
        if (!opened) tell_not_opened(path, false);
      });
      break;
    case PopupDecision::Action::Nothing:
      break;
  }
  return true;
}

bool ClientHandler::on_open_url_from_tab(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, const std::string&,
                                         cef::Window_Open_Disposition, bool) {
  return true;
}

bool ClientHandler::on_before_browse(cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>,
                                     cef::Ref_Ptr<cef::Request> request, bool, bool) {
  if (!request) return true;
  return policies()->filter.CancelNavigation(request->url(), request->transition_type(), main_url());
}

cef::Ref_Ptr<cef::Resource_Request_Handler> ClientHandler::get_resource_request_handler(
    cef::Ref_Ptr<cef::Browser>, cef::Ref_Ptr<cef::Frame>, cef::Ref_Ptr<cef::Request> request, bool, bool,
    const std::string&, bool& disable_default_handling) {
  if (!request) return nullptr;
  switch (policies()->filter.DecideRequest(request->url(), request->referrer_url(), request->resource_type(), main_url())) {
    case RequestFilter::Decision::Cancel:
      // A null handler alone would mean an ordinary load, as in the last return; with this flag
      // set and no handler, the engine cancels the request.
      disable_default_handling = true;
      return nullptr;
    case RequestFilter::Decision::Frame_Extraction:
      return cef::make_ref<FrameExtractionResourceRequestHandler>();
    case RequestFilter::Decision::Load:
      break;
  }
  return nullptr;
}

bool ClientHandler::on_show_permission_prompt(cef::Ref_Ptr<cef::Browser>, uint64_t, const std::string& requesting_origin,
                                              uint32_t requested_permissions,
                                              cef::Ref_Ptr<cef::Permission_Prompt_Callback> callback) {
  // Whole values are compared, not bits: a prompt that asks for both permissions at once equals
  // neither constant and is left to the engine.
  if (requested_permissions != cef::Permission_Clipboard && requested_permissions != cef::Permission_Local_Fonts) {
    return false;
  }
  MainContext* context = MainContext::Get();
  if (!context || !callback || !context->CheckEventTarget(requesting_origin)) return false;
  callback->answer(cef::Permission_Result::Accept);
  return true;
}

bool ClientHandler::get_audio_parameters(cef::Ref_Ptr<cef::Browser>, cef::Audio_Parameters& params) {
  params.channel_layout = cef::Channel_Layout::Stereo;
  params.sample_rate = 48000;
  return true;
}

void ClientHandler::on_audio_stream_started(cef::Ref_Ptr<cef::Browser>, const cef::Audio_Parameters&,
                                            int channels) {
  auto bridge = audio_bridge();
  if (!bridge) return;
  if (bridge->acquire()) {
    m_audio_channels = channels;
    return;
  }
  if (MainContext* context = MainContext::Get()) {
    if (auto logger = context->GetLogger()) logger->error("ClientHandler::createAudioPlaybackHandle failed");
  }
  // With a count of 0, packets that still arrive skip the interleaving and carry no samples.
  m_audio_channels = 0;
}

void ClientHandler::on_audio_stream_packet(cef::Ref_Ptr<cef::Browser>, const float** data, int frames, int64_t) {
  auto bridge = audio_bridge();
  if (!bridge || !bridge->acquire()) return;
  // Read once, so the reserved size and the loop use the same count even if the stored one changes
  // meanwhile.
  const int channels = m_audio_channels;
  // The engine hands packets one at a time on its audio thread: one buffer serves them all.
  std::vector<float>& block = m_audio_block;
  // Clearing keeps the capacity, so packets no larger than an earlier one need no allocation.
  block.clear();
  if (frames > 0 && channels > 0 && data) {
    block.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int f = 0; f < frames; ++f) {
      // Turns one array per channel into frames: for stereo the order is data[0][0], data[1][0],
      // data[0][1], data[1][1], so 480 frames give 960 samples. A null channel is filled with
      // zeros, which keeps the other channel's samples in their places.
      for (int c = 0; c < channels; ++c) block.push_back(data[c] ? data[c][f] : 0.0f);
    }
  }
  bridge->write(static_cast<int32_t>(block.size()), block.empty() ? nullptr : block.data());
}

void ClientHandler::on_audio_stream_stopped(cef::Ref_Ptr<cef::Browser>) {
  auto bridge = audio_bridge();
  if (!bridge) return;
  bridge->release();
  m_audio_channels = 0;
}

void ClientHandler::on_draggable_regions_changed(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                                 const std::vector<cef::Draggable_Region>& regions) {
  // The posted work carries its own copy of `regions`, since the engine's reference need not
  // outlast this call.
  if (!on_ui(this, [this, browser, frame, regions] { on_draggable_regions_changed(browser, frame, regions); })) return;
  if (m_delegate) m_delegate->NotifyDraggableRegions(regions);
}

void ClientHandler::on_fullscreen_mode_change(cef::Ref_Ptr<cef::Browser> browser, bool fullscreen) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager || !browser) return;
  // The window is found by the browser's identifier; a browser that no root window hosts changes
  // nothing.
  if (auto window = manager->GetWindowForBrowser(browser->identifier())) window->Show(RootWindow::ToggleFullscreen);
}

}  // namespace com::velmora::client::ui
