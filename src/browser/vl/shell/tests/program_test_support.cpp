// The shell tests' client fixture, its home and its renderer, out of line: the code of the main context, the fake
// engine and the recording renderer that they build is compiled once for the tests that use them.
#include "shell/tests/program_test_support.h"

namespace program_test {

Private_Home::Private_Home() {
  for (auto sub : {".config", ".cache"}) std::filesystem::create_directories(m_dir.path() / sub);
  m_env.set("HOME", m_dir.path().string());
  m_env.set("XDG_CONFIG_HOME", (m_dir.path() / ".config").string());
  m_env.set("XDG_CACHE_HOME", (m_dir.path() / ".cache").string());
  m_env.set("VELMORA_SINGLE_INSTANCE_SEGMENT", "velmora-test-" + std::to_string(getpid()));
  // No session bus unless the test process has one: with a test's display GLib would start one through
  // dbus-launch, whose keyring daemon (asked for the settings records' secret) opens a prompt that holds the
  // start for its time limit.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) m_env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  // No sound server: the voice library's audio must not reach the machine's own (nor look for one on the
  // session bus of a test desktop).
  m_env.set("PULSE_SERVER", "unix:" + (m_dir.path() / "no-sound-server").string());
}

Recording_Renderer::~Recording_Renderer() {
  for (auto& d : m_descriptors) ::close(d.descriptor);
}

Client_Test::Client_Test() = default;
Client_Test::~Client_Test() = default;

void Client_Test::SetUp() {
  renderer = cef::make_ref<Recording_Renderer>();
  engine = fake::Fake_Engine::install(config);
  auto r = renderer;
  cef::set_renderer_app_factory([r]() -> cef::Ref_Ptr<cef::App> { return r; });
  engine->script_response(kStartPage, {200, "text/html", {}, {"<html><title>Velmora</title></html>"}});
  std::filesystem::create_directories(home.config());
  // The pages of other origins the tests open pass the request filter as embedded media hosts.
  std::ofstream(home.config() / "request_policy.json")
      << R"({"embed_hosts": ["elsewhere.test", "other.test", "embedded.test"]})";
  if (before_start) before_start(home);
  std::vector<std::string> args{"velmora"};
  args.insert(args.end(), switches.begin(), switches.end());
  auto command_line = cef::Command_Line::create();
  command_line->init_from_argv(args);
  context = std::make_unique<MainContext>(command_line, 0);
  cef::Settings settings;
  context->PopulateSettings(settings);
  loop = std::make_unique<MainMessageLoop>();
  context->SetApiBindingFactory(&VLBindingBrowser::makeForMainContext);
  started = context->InitializeBrowserProcess(cef::Main_Args(args), settings, cef::make_ref<ClientAppBrowser>(), hotkey_pipe);
}

void Client_Test::TearDown() {
  if (RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr) {
    manager->CloseAllWindows(true);
    wait([&] { return engine->windows().empty() && engine->browsers().empty(); });
    pump();
  }
  if (context && cef::is_initialized()) context->Shutdown();
  loop.reset();
  context.reset();
  cef::set_renderer_app_factory(nullptr);
  cef::set_engine(nullptr);
  engine.reset();
}

}  // namespace program_test
