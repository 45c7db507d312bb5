#include "shell/program_main.h"

#include <glib-unix.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

#include "binding/vl_binding_browser.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"
#include "cef/command_line.h"
#include "cef/log.h"
#include "cef/process.h"
#include "cef/tasks.h"
#include "shell/app_log.h"
#include "shell/client_app_browser.h"
#include "shell/desktop_integration.h"
#include "shell/session_bus.h"
#include "shell/directories.h"
#include "input/ipc/io_thread.h"
#include "shell/hotkey_helper.h"
#include "shell/main_context.h"
#include "shell/main_message_loop.h"
#include "shell/root_window_manager.h"
#include "shell/single_instance.h"
#include "shell/start_notice.h"
#include "shell/utilities.h"
#include "updates/update_manager_impl.h"

// Last: X11's headers define macros (None, Bool) that would clash with the layer's names.
#include <X11/Xlib.h>

namespace com::velmora::client::ui {
namespace {

constexpr char kMainWindowId[] = "vl_main_window";

const std::vector<std::string> kLeadingSwitches = {
    "--temp-file-name=snap.velmora-client.XXXXXX",
    "--disable-features=CrossSiteDocumentBlockingAlways,CrossSiteDocumentBlockingIfIsolating,TranslateUI,Extensions,"
    "RemoteFontLoading,Notifications",
};

void info(const char* line) {
  if (auto log = AppLogger()) log->info(line);
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }
int IgnoreXIOError(Display*) { return 0; }

// SIGINT, SIGTERM and SIGHUP (the terminal or the session that started the program went) reach the UI loop
// through GLib's signal source; this runs there, not in the handler.
gboolean OnTerminationSignal(gpointer number) {
  int signal_number = GPOINTER_TO_INT(number);
  if (cef::log_enabled(cef::Log_Severity::Error)) {
    cef::write_log(cef::Log_Severity::Error, "Received termination signal: " + std::to_string(signal_number));
  }
  MainContext* context = MainContext::Get();
  if (RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr) manager->CloseAllWindows(true);
  return G_SOURCE_CONTINUE;
}

// The configuration directory; when moving an older layout into it fails, the directory itself.
std::filesystem::path ConfigDirectoryOf(const cef::Command_Line& command_line) {
  try {
    return GetConfigDirectory(command_line);
  } catch (const std::exception& e) {
    std::cerr << "velmora: the older configuration could not be moved: " << e.what() << "\n";
    std::filesystem::path directory = GetProductConfigDirectory() / GetProfileName(command_line);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    return directory;
  }
}

// What "--help" prints: the switches a person or a script gives the program.
constexpr char kUsage[] =
    "Usage: velmora [switches]\n"
    "\n"
    "  --connect=<link>             fill the connect dialog from a client link (vl3server://host:port?nickname=...);\n"
    "                               a running velmora of the same profile gets the link instead\n"
    "  --cpa=<name>                 the profile (default \"Default\"), a folder of its own in the configuration\n"
    "  --trust-root-key=<hex>       trust voice servers whose key chain starts at this key (64 hexadecimal digits)\n"
    "  --version-signing-key=<hex>  the key servers' platform and version texts are signed with\n"
    "  --server-ca-file=<file>      trust the certificates of this PEM file for voice servers' HTTPS services\n"
    "  --sync-redirect-file=<file>  the online services' addresses from this file (the form of the profile's\n"
    "                               \"sync_redirect.json\", which it stands in for)\n"
    "  --account-ca-file=<file>     trust the certificates of this PEM file for the account and push services\n"
    "  --update-root-key=<hex>      accept update patches whose certificate leads to this key\n"
    "  --update-ca-file=<file>      trust the certificates of this PEM file for the update service\n"
    "  --help                       print this and end\n";

// A start of a profile that another program holds (or whose lock cannot be taken): the request goes to that
// program, and the start ends (none returned). A program that does not take it may be ending, its listener gone
// already, or starting, its listener not up yet: the request is handed again every 100 ms while the start waits,
// up to kEndingProgramWait, for the profile; the lock it returns holds the profile once it came free (the start
// goes on in the ended program's place), or still does not.
std::unique_ptr<ProfileLock> HandOverOrTakeProfile(const std::filesystem::path& config_directory,
                                                   const std::string& request) {
  const auto client = connect_ipc::create_ipc_client(config_directory);
  const auto deadline = std::chrono::steady_clock::now() + kEndingProgramWait;
  for (;;) {
    if (client->send(request)) return nullptr;
    auto lock = std::make_unique<ProfileLock>(config_directory);
    if (!lock->TakenByAnother() || std::chrono::steady_clock::now() >= deadline) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

const std::vector<std::string> kFixedSwitches = {
    "--disable-site-isolation-trials", "--disable-background-networking", "--disable-sync",
    "--disable-translate", "--disable-component-update", "--disable-hang-monitor", "--disable-3d-apis",
    "--disable-audio-input", "--disable-auto-reload", "--disable-print-preview", "--disable-remote-playback-api",
};

std::string NormalizeLanguage(const std::string& language) {
  if (language.find('-') != std::string::npos) return language;
  std::string upper = language;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return language + "-" + upper;
}

int program_main(int argc, char** argv, const ProgramParts& parts) {
  // A write on a connection the peer (or a cut) has closed fails with EPIPE for its caller to handle; it must
  // never end the client. The programs it starts get the default back (ChildSpawnAttributes).
  signal(SIGPIPE, SIG_IGN);
  // Steps every process takes before its kind is known. The bus first: each library would look for one.
  SettleSessionBusAddress();
  auto first = cef::Command_Line::create();
  first->init_from_argv(argc, argv);
  if (first->has_switch("help") && !first->has_switch("type")) {
    std::cout << kUsage;
    return 0;
  }
  std::filesystem::path config_directory = ConfigDirectoryOf(*first);
  first->reset();
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    if (argv[i]) arguments.emplace_back(argv[i]);
  }
  arguments.insert(arguments.end(), kLeadingSwitches.begin(), kLeadingSwitches.end());
  std::string language = MainContext::ReadLanguagePreference(config_directory);
  if (!language.empty()) {
    language = NormalizeLanguage(language);
    std::string locale = language;
    for (char& c : locale) c = c == '-' ? '_' : c;
    setenv("LC_ALL", locale.c_str(), 1);
    setenv("LANGUAGE", locale.c_str(), 1);
    arguments.push_back("--lang=" + language);
  }

  // The environment is complete from here on: a setenv that grows it frees the array another thread may be
  // reading, so the threads start after the last one.
  // A first start registers the entry and icons with the desktop tools (a few hundred ms of child
  // processes): beside the start-up rather than before the first paint; joined when program_main returns.
  std::jthread desktop_integration([config_directory, program = std::string(argc > 0 && argv[0] ? argv[0] : "")] {
    com::velmora::set_current_thread_name("vl-desktop-entry");
    RegisterDesktopIntegration(config_directory, program);
  });

  arguments.insert(arguments.end(), kFixedSwitches.begin(), kFixedSwitches.end());
  auto command_line = cef::Command_Line::create();
  command_line->init_from_argv(arguments);
  if (!command_line->has_switch("ozone-platform-hint")) command_line->append_switch_with_value("ozone-platform-hint", "wayland");

  if (parts.install_engine) parts.install_engine();
  int kind = GetProcessType(*command_line);
  cef::Ref_Ptr<cef::App> app;
  std::unique_ptr<HotkeyHelper> hotkey_helper;
  std::unique_ptr<ProfileLock> profile_lock;   // held until program_main returns
  if (kind == 1 || kind == 2) {
    app = parts.renderer_app ? parts.renderer_app() : nullptr;
  } else if (kind == 3) {
    app = cef::make_ref<ClientAppOther>();
  } else {
    std::string url = GetConnectArgument(*command_line);
    // A profile runs once, with or without a session bus: a second start of it hands its link over (or asks
    // for the running window) and ends.
    profile_lock = std::make_unique<ProfileLock>(
        config_directory, command_line->has_switch("start-after-patching") ? std::chrono::seconds(20)
                                                                           : std::chrono::seconds(0));
    if (!profile_lock->Held()) {
      profile_lock = HandOverOrTakeProfile(config_directory, url.empty() ? connect_ipc::kShowRequest : url);
      if (!profile_lock) return 0;
      if (!profile_lock->Held()) {
        ShowStartNotice(StartNoticeOf(*profile_lock, config_directory, kEndingProgramWait));
        return kProfileHeldElsewhere;
      }
    }
    if (!url.empty() && connect_ipc::create_ipc_client(config_directory)->send(url)) return 0;
    // Another process updates this installation, or the pending update went to the patch program.
    if (UpdateManagerImpl::HandOffPendingUpdate(config_directory, GetLogsDirectory(*command_line),
                                                GetExecutableDirectory())) {
      return 0;
    }
    hotkey_helper = std::make_unique<HotkeyHelper>(GetExecutableDirectory() / HotkeyHelper::kProgramName);
    app = cef::make_ref<ClientAppBrowser>();
  }
  cef::Main_Args main_args(command_line->argv());
  int subprocess = cef::execute_process(main_args, app);
  if (subprocess >= 0) return subprocess;

  auto context = std::make_unique<MainContext>(command_line, kind);
  cef::Settings settings;
  settings.locale = language;
  settings.accept_language_list = language;
  context->PopulateSettings(settings);
  auto loop = std::make_unique<MainMessageLoop>();
  cef::Init_Result started = cef::Init_Result::Failed;
  int pipe = hotkey_helper ? hotkey_helper->TakeLocalEnd() : -1;
  // The context reaps the helper when its pipe has closed, while the application log still takes the line.
  if (hotkey_helper) context->AdoptHotkeyHelper(std::move(hotkey_helper));
  context->SetApiBindingFactory(&VLBindingBrowser::makeForMainContext);
  if (!context->InitializeBrowserProcess(main_args, settings, app, pipe, &started)) {
    bool handed_over = started == cef::Init_Result::Handed_To_Running_Instance;
    if (!handed_over) {
      if (auto log = AppLogger()) log->error("The client could not start");
    }
    ipc::StopIOThread();
    // A start that failed after the browser came up shuts the browser down again.
    if (cef::is_initialized()) context->Shutdown();
    loop.reset();
    context.reset();
    EndAppLogWorker();
    return handed_over ? 0 : kBrowserStartFailed;
  }

  XSetErrorHandler(IgnoreXError);
  XSetIOErrorHandler(IgnoreXIOError);
  guint sigint = g_unix_signal_add(SIGINT, OnTerminationSignal, GINT_TO_POINTER(SIGINT));
  guint sigterm = g_unix_signal_add(SIGTERM, OnTerminationSignal, GINT_TO_POINTER(SIGTERM));
  guint sighup = g_unix_signal_add(SIGHUP, OnTerminationSignal, GINT_TO_POINTER(SIGHUP));

  context->GetRootWindowManager()->CreateRootWindow(kMainWindowId, {}, "");
  if (parts.on_running) parts.on_running();
  loop->Run();
  info("Message loop ended");

  g_source_remove(sigint);
  g_source_remove(sigterm);
  g_source_remove(sighup);
  // The pipe library's loop ends first: no hotkey record is handled while the rest shuts down.
  ipc::StopIOThread();
  info("Shutdown: pipe library's I/O thread stopped");
  context->Shutdown();
  loop.reset();
  info("Message loop released");
  context.reset();
  // Last: the log's flusher and worker threads end, after everything that logs.
  EndAppLogWorker();
  return 0;
}

}  // namespace com::velmora::client::ui
