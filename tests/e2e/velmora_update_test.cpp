// The updater in the velmora program from a copy of the build's bin/ (its files hard-linked; the updater
// only ever replaces files, never changes them in place) on a desktop of its own: a start while another
// process holds the installation's lock, the hand-off of a pending patch to a recording patcher with the
// exact argument list (its temporary folder on this file system and on another), and the whole road: the
// update service over TLS names a newer build, the settings show "Update ready", "Restart to update" ends
// the client, the patcher applies the full patch and starts the client again, which shows the changed text; a
// newer build whose patch is refused or missing, which the settings say in place of "Up to date"; and a patch
// the patch program cannot install, which the restarted client says and does not offer again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "desktop_session.h"
#include "desktop_steps.h"
#include "https_service_process.h"
#include "test_tools.h"
#include "updater/patch_summary.h"
#include "updater/tools/make_patch.h"
#include "velmcrypto/src/base64.h"
#include "velmora_common_lib/src/version_store.h"
#include "x_screenshot.h"

namespace {

using namespace std::chrono_literals;
using velmora_e2e::eventually;
namespace fs = std::filesystem;
namespace tools = com::velmora::updater::tools;
using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void write_text(const fs::path& path, const std::string& text) { write_bytes(path, Bytes(text.begin(), text.end())); }

class VelmoraUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop = velmora_e2e::desktop_with_bus();
    // No usable keyring: the program stores its settings records' secret at the first start, and the keyring
    // daemon the bus would start on demand opens its new-keyring prompt over the window.
    keyring = desktop->start_refusing_keyring();
    ASSERT_TRUE(keyring) << "the refusing secret service did not start";
    config = desktop->home() / ".config" / "Velmora" / "Default";
    logs = velmora_e2e::client_logs(desktop->home());
    fs::create_directories(config);
    install = work.path() / "installation";
    const auto linked = velmora_test::run_process({"cp", "-al", VELMORA_PROGRAM_DIR, install.string()});
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    fs::create_directories(tmp);
  }
  void TearDown() override {
    steps.print();
    EXPECT_EQ(velmora_e2e::unplanned_web_process_ends(*desktop, 0), "");
    desktop->stop_strays();
  }

  std::vector<std::string> environment() const {
    return {"VELMORA_SINGLE_INSTANCE_SEGMENT=velmora-update-e2e-" + std::to_string(getpid()),
            "LSAN_OPTIONS=suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0",
            "VELMORA_UI_STATE_FILE=" + state_file.string(), "TMPDIR=" + tmp.string()};
  }
  std::unique_ptr<velmora_test::Desktop_Session::Program> start(const std::vector<std::string>& args,
                                                                std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{(install / "velmora").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = environment();
    env.insert(env.end(), extra.begin(), extra.end());
    return desktop->start(argv, env);
  }
  // Replaces the installation's patch program by a script that records its arguments.
  void recording_patcher() {
    fs::remove(install / "patcher");
    write_text(install / "patcher", "#!/bin/sh\n{ printf '%s\\0' \"$0\" \"$@\"; echo; } > '" + record.string() +
                                        ".part' && mv '" + record.string() + ".part' '" + record.string() + "'\n");
    fs::permissions(install / "patcher", fs::perms::owner_all);
  }

  // The update service with these routes, named by "update_server.json" (with `more` of its members); bounded
  // by the test's own time: a loaded machine takes minutes to restart the program.
  std::unique_ptr<velmora_test::Https_Service_Process> serve(nlohmann::json routes,
                                                             const nlohmann::json& more = nlohmann::json::object()) {
    velmora_test::Service_Config service_config;
    service_config.max_seconds = 600;
    service_config.routes = std::move(routes);
    auto service = std::make_unique<velmora_test::Https_Service_Process>(service_config);
    nlohmann::json named{{"host", "127.0.0.1:" + std::to_string(service->port())}, {"path", "/up/"}};
    named.update(more);
    write_text(config / "update_server.json", named.dump());
    return service;
  }
  // The client, trusting the test update root and the test service, with its settings shown before any check;
  // its window in `window` (0, a failure, when it never came).
  std::unique_ptr<velmora_test::Desktop_Session::Program> start_checking(unsigned long& window) {
    auto velmora = start({"--update-root-key=" + tools::root_key_hex(tools::kTestUpdateRootSeed),
                          "--update-ca-file=" + velmora_test::test_pki().ca_file});
    window = 0;
    EXPECT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s)) << velmora->err();
    if (window != 0 && !settings_show(window, "Not checked for updates yet")) window = 0;
    return velmora;
  }

  // "Check now", then "Update ready": the "Restart to update" button (null when it never came).
  nlohmann::json prepared_update(unsigned long window, velmora_test::Desktop_Session::Program& velmora) {
    const auto check = visible_control(window, "settings-update-check");
    if (check.is_null()) return nullptr;
    click(window, check["box"]);
    if (!status_shows("Update ready", 180s)) {
      ADD_FAILURE() << "no update was prepared: " << page()["statuses"].dump() << velmora.err();
      return nullptr;
    }
    return visible_control(window, "settings-update-restart");
  }
  // True once the patch program's log holds `text`.
  bool update_logged(const std::string& text) {
    return eventually([&] {
      std::ifstream log(logs / "update.log");
      const std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      return all.find(text) != std::string::npos;
    }, 300s);
  }

  std::string tool(const std::vector<std::string>& argv) { return velmora_e2e::x_tool(*desktop, argv); }
  nlohmann::json page() const {
    std::ifstream in(state_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
  }
  // The control with that id or text in the page's last picture, waited for; null when it never came.
  nlohmann::json control(const std::string& key) {
    nlohmann::json found;
    eventually([&] {
      const auto state = page();
      if (state.is_discarded() || !state.contains("controls")) return false;
      for (const auto& c : state["controls"]) {
        if (c["id"] == key || c["text"] == key) found = c;
      }
      return !found.is_null();
    }, 120s);
    return found;
  }
  void click(unsigned long window, const nlohmann::json& box) {
    tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
    tool({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(box[0].get<int>() + box[2].get<int>() / 2),
          std::to_string(box[1].get<int>() + box[3].get<int>() / 2), "click", "1"});
  }
  // The control, scrolled into the window first (the settings are longer than the window): the wheel turns
  // over the page until its box lies inside the page's viewport. Null when it never does.
  nlohmann::json visible_control(unsigned long window, const std::string& key) {
    for (int turn = 0; turn < 40; ++turn) {
      const nlohmann::json found = control(key);
      const nlohmann::json state = page();
      if (found.is_null() || state.is_discarded()) return nullptr;
      const int height = state["viewport"][1].get<int>();
      const nlohmann::json box = found["box"];
      if (box[1].get<int>() >= 0 && box[1].get<int>() + box[3].get<int>() <= height) return found;
      tool({"xdotool", "windowactivate", "--sync", std::to_string(window)});
      tool({"xdotool", "mousemove", "--window", std::to_string(window), "400", std::to_string(height / 2), "click",
            "--repeat", "5", box[1].get<int>() < 0 ? "4" : "5"});
      // The page writes its picture a moment after it scrolled.
      eventually([&] { return control(key)["box"] != box; }, 5s);
    }
    return nullptr;
  }
  // True once the page's lines of that kind ("statuses", "notes") hold `text`.
  bool page_lists(const std::string& lines, const std::string& text, std::chrono::milliseconds limit) {
    return eventually([&] {
      const auto state = page();
      if (state.is_discarded() || !state.contains(lines)) return false;
      for (const auto& s : state[lines]) {
        if (s == text) return true;
      }
      return false;
    }, limit);
  }
  bool status_shows(const std::string& text, std::chrono::milliseconds limit = 120s) {
    return page_lists("statuses", text, limit);
  }
  // Opens the settings and waits for the update status `text`. A click that comes while a just-started window is
  // still settling can go unanswered, so the tab is clicked again until the status shows.
  bool settings_show(unsigned long window, const std::string& text) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      const auto settings = control("Settings");
      if (settings.is_null()) return false;
      click(window, settings["box"]);
      if (status_shows(text, 20s)) {
        steps.count("settings_show " + text, attempt + 1);
        return true;
      }
    }
    steps.count("settings_show " + text, 6);
    const auto state = page();
    ADD_FAILURE() << "the settings never showed \"" << text << "\"; the page's statuses: "
                  << (state.is_discarded() ? std::string("no picture") : state.value("statuses", nlohmann::json()).dump())
                  << ", title " << (state.is_discarded() ? std::string() : state.value("title", nlohmann::json()).dump());
    return false;
  }
  void screenshot(const std::string& name) {
    const auto shot = velmora_test::take_screenshot(desktop->display());
    const auto path = velmora_test::test_output_dir() / (name + ".png");
    EXPECT_TRUE(shot.save_png(path));
    std::cout << "screenshot: " << path.string() << std::endl;
  }

  std::unique_ptr<velmora_test::Desktop_Session> desktop;
  std::unique_ptr<velmora_test::Desktop_Session::Program> keyring;   // killed by pid when the test ends
  velmora_e2e::Counted_Steps steps;   // the clicks tried again, printed at the test's end
  velmora_test::Temp_Dir work;
  fs::path config, logs, install;
  const fs::path tmp = work.path() / "tmp";
  const fs::path record = work.path() / "patcher.args";
  const fs::path state_file = work.path() / "ui-state.json";
};

TEST_F(VelmoraUpdate, AStartWhileTheInstallationIsLockedEndsBeforeAnyWindow) {
  const fs::path lock = install / ".lock";
  auto holder = desktop->start({"flock", "-x", lock.string(), "sleep", "300"});
  ASSERT_TRUE(eventually([&] {
    return velmora_test::run_process({"flock", "-n", lock.string(), "true"}).exit_code != 0;
  }, 30s));
  write_text(config / "next.patch", "pending");   // not even looked at
  recording_patcher();
  auto velmora = start({});
  EXPECT_EQ(velmora->wait(120s), std::optional<int>(0)) << velmora->err();
  EXPECT_TRUE(velmora_e2e::client_windows(*desktop).empty());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::exists(config / "next.patch"));
}

TEST_F(VelmoraUpdate, APendingPatchGoesToThePatcherWithTheClientsOwnArguments) {
  recording_patcher();
  const fs::path shm = "/dev/shm/velmora-update-e2e-" + std::to_string(getpid());
  struct stat here {}, there {};
  const bool other_fs = ::stat(tmp.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev &&
                        fs::create_directories(shm);
  for (const fs::path& folder : other_fs ? std::vector<fs::path>{tmp, shm} : std::vector<fs::path>{tmp}) {
    fs::remove(record);
    write_text(config / "next.patch", "the pending patch");
    auto velmora = start({"--velmora-e2e=one", "two words"}, {"TMPDIR=" + folder.string()});
    EXPECT_EQ(velmora->wait(120s), std::optional<int>(0)) << velmora->err();
    EXPECT_TRUE(velmora_e2e::client_windows(*desktop).empty());
    std::optional<std::vector<std::string>> arguments;
    ASSERT_TRUE(eventually([&] { return (arguments = velmora_test::recorded_arguments(record)).has_value(); }, 30s));
    ASSERT_EQ(arguments->size(), 12u);
    // The channel of a profile that never chose one, which the patcher holds the patch to.
    const std::vector<std::string> expected{(install / "patcher").string(), "--start-after-patching", "--log-file",
                                            (logs / "update.log").string(), "--update-channel=latest",
                                            "--outcome-file=" + (config / "update_outcome.json").string(), install.string(),
                                            std::to_string(velmora->pid()), (*arguments)[8], "--",
                                            "--velmora-e2e=one", "two words"};
    EXPECT_EQ(*arguments, expected);
    EXPECT_EQ(fs::path((*arguments)[8]).parent_path(), folder);
    EXPECT_EQ(read_bytes((*arguments)[8]), (Bytes{'t', 'h', 'e', ' ', 'p', 'e', 'n', 'd', 'i', 'n', 'g', ' ', 'p', 'a', 't', 'c', 'h'}));
    EXPECT_FALSE(fs::exists(config / "next.patch"));
  }
  if (other_fs) fs::remove_all(shm);
}

// Where `needle` stands in `hay`, when it stands there exactly once.
std::optional<size_t> only_place(const Bytes& hay, const std::string& needle) {
  const auto first = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  if (first == hay.end()) return std::nullopt;
  if (std::search(first + 1, hay.end(), needle.begin(), needle.end()) != hay.end()) return std::nullopt;
  return static_cast<size_t>(first - hay.begin());
}

std::string hex_digest(const Bytes& content) {
  const Bytes digest = com::velmora::updater::buffer_digest(content);
  return velmora_test::to_hex(digest.data(), digest.size());
}

// A zstd diff from the file `old` to `updated` (written beside the diff in `dir`).
Bytes zstd_diff(const fs::path& dir, const fs::path& old, const Bytes& updated) {
  write_bytes(dir / "new", updated);
  const auto made = velmora_test::run_process(
      {"zstd", "-q", "-f", "-1", "-T1", "--patch-from=" + old.string(), (dir / "new").string(), "-o", (dir / "diff").string()},
      {}, 300s);
  EXPECT_EQ(made.exit_code, 0) << made.err;
  fs::remove(dir / "new");
  return read_bytes(dir / "diff");
}

TEST_F(VelmoraUpdate, TheSettingsShowTheUpdateAndRestartingAppliesIt) {
  // The new version: one text of the web UI changed, and the program whose digest table knows it.
  const fs::path main_js = install / "html" / "client_ui" / "main.js";
  const Bytes old_main = read_bytes(main_js);
  const std::string from = "\"Up to date\"", to = "\"Up to date, patched\"";
  const auto text_at = only_place(old_main, from);
  ASSERT_TRUE(text_at) << "the bundle does not hold the text once";
  Bytes new_main = old_main;
  new_main.erase(new_main.begin() + static_cast<long>(*text_at), new_main.begin() + static_cast<long>(*text_at + from.size()));
  new_main.insert(new_main.begin() + static_cast<long>(*text_at), to.begin(), to.end());
  // The program is large (a sanitizer build): one copy of it in memory, changed in place.
  Bytes program = read_bytes(install / "velmora");
  const Bytes old_program_digest = com::velmora::updater::buffer_digest(program);
  const auto row_at = only_place(program, hex_digest(old_main));
  ASSERT_TRUE(row_at) << "the program does not hold the bundle's digest once";
  const std::string new_row = hex_digest(new_main);
  std::copy(new_row.begin(), new_row.end(), program.begin() + static_cast<long>(*row_at));
  const Bytes new_program_digest = com::velmora::updater::buffer_digest(program);
  const fs::path scratch = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") / ("velmora-update-e2e-" + std::to_string(getpid()))
                                                         : work.path() / "scratch";
  fs::create_directories(scratch);
  const Bytes program_diff = zstd_diff(scratch, install / "velmora", program);
  program.clear();
  program.shrink_to_fit();
  write_bytes(scratch / "old-main.js", old_main);
  const Bytes main_diff = zstd_diff(scratch, scratch / "old-main.js", new_main);
  fs::remove_all(scratch);

  const std::vector<std::tuple<std::string, int32_t, Bytes, Bytes>> records{
      {"velmora", 0755, old_program_digest, new_program_digest},
      {"html/client_ui/main.js", 0644, com::velmora::updater::buffer_digest(old_main), com::velmora::updater::buffer_digest(new_main)}};
  // The service: a newer build once (the same build afterwards), no differential patch, the full one, which
  // names that newer build in its signed payload.
  const uint64_t build = com::velmora::build_timestamp();
  const uint64_t newer = build + 1000;
  const std::string summary = tools::summary_json(records);
  const Bytes patch = tools::make_patch(tools::make_payload({{"summary.json", Bytes(summary.begin(), summary.end())},
                                                              tools::build_member(newer),
                                                              {"velmora", program_diff},
                                                              {"html/client_ui/main.js", main_diff}}));

  const std::string prefix = "/up/linux/x64/latest/";
  const auto service = serve({
      {prefix + "info.json",
       nlohmann::json::array({{{"status", 200}, {"body", "{\"timestamp\": " + std::to_string(newer) + ", \"version\": \"9.9.9\"}"}},
                              {{"status", 200}, {"body", "{\"timestamp\": " + std::to_string(build) + "}"}}})},
      {prefix + "0-" + std::to_string(newer) + ".patch",
       {{"status", 200}, {"body", {{"hex", velmora_test::to_hex(patch.data(), patch.size())}}}}}},
                       {{"username", "tester"}, {"password", "s3cret"}});
  unsigned long window = 0;
  auto velmora = start_checking(window);
  ASSERT_NE(window, 0u);
  const auto restart = prepared_update(window, *velmora);
  ASSERT_FALSE(restart.is_null());
  screenshot("update_ready");

  // The client spoke TLS with the configured credentials, asked for the differential patch first.
  const auto asked = service->paths();
  EXPECT_EQ(asked, (std::vector<std::string>{prefix + "info.json", prefix + std::to_string(build) + "-" + std::to_string(newer) + ".patch",
                                             prefix + "0-" + std::to_string(newer) + ".patch"}));
  EXPECT_EQ(service->requests(prefix + "info.json", 1)[0]["headers"]["authorization"],
            "Basic " + com::velmora::velmcrypto::base64_encode_to_string(Bytes{'t', 'e', 's', 't', 'e', 'r', ':', 's', '3', 'c', 'r', 'e', 't'}));
  EXPECT_EQ(read_bytes(config / "next.patch"), patch);

  // Restart: the client ends, the patcher applies and starts the patched client.
  fs::remove(state_file);
  click(window, restart["box"]);
  EXPECT_EQ(velmora->wait(120s), std::optional<int>(0)) << velmora->err();
  ASSERT_TRUE(update_logged("the update was applied to " + install.string()));
  EXPECT_EQ(com::velmora::updater::buffer_digest(read_bytes(install / "velmora")), new_program_digest);
  EXPECT_EQ(read_bytes(main_js), new_main);
  EXPECT_EQ(read_bytes(fs::path(VELMORA_PROGRAM_DIR) / "html" / "client_ui" / "main.js"), old_main);   // the build's own stays
  ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s));
  EXPECT_TRUE(settings_show(window, "Up to date, patched"));
  EXPECT_FALSE(visible_control(window, "settings-update-check").is_null());
  EXPECT_TRUE(status_shows("Up to date, patched"));
  screenshot("update_applied");
}

// A newer build whose patch cannot be had is no "Up to date": the section says why it could not be prepared,
// whether its patch was refused (a signed patch of another channel) or missing.
TEST_F(VelmoraUpdate, ANewerBuildThatCannotBeHadSaysWhyInTheSettings) {
  const uint64_t newer = com::velmora::build_timestamp() + 1000;
  const std::string summary = tools::summary_json({{"velmora-beta-only", 0644, Bytes(),
                                                    com::velmora::updater::buffer_digest(Bytes{'b'})}});
  const Bytes beta = tools::make_patch(tools::make_payload({{"summary.json", Bytes(summary.begin(), summary.end())},
                                                            tools::build_member(newer, "beta"),
                                                            {"velmora-beta-only", Bytes{'b'}}}));
  const std::string prefix = "/up/linux/x64/latest/";
  const auto service = serve({
      {prefix + "info.json",
       {{"status", 200}, {"body", "{\"timestamp\": " + std::to_string(newer) + ", \"version\": \"9.9.9\"}"}}},
      // No differential patch; the full one is the beta channel's at first, then gone.
      {prefix + "0-" + std::to_string(newer) + ".patch",
       nlohmann::json::array({{{"status", 200}, {"body", {{"hex", velmora_test::to_hex(beta.data(), beta.size())}}}},
                              {{"status", 404}}})}});
  unsigned long window = 0;
  auto velmora = start_checking(window);
  ASSERT_NE(window, 0u);
  for (const std::string reason : {"the update is one of the channel \"beta\", not of \"latest\"", "404 Not Found"}) {
    SCOPED_TRACE(reason);
    auto check = visible_control(window, "settings-update-check");
    ASSERT_FALSE(check.is_null());
    click(window, check["box"]);
    EXPECT_TRUE(status_shows("The published update could not be prepared: " + reason, 180s))
        << page()["statuses"].dump() << velmora->err();
    EXPECT_FALSE(status_shows("Up to date", 1s));
    const nlohmann::json notes = page()["notes"];
    EXPECT_NE(std::find(notes.begin(), notes.end(), "Version 9.9.9 is published"), notes.end()) << notes.dump();
  }
  screenshot("update_not_prepared");
  EXPECT_FALSE(fs::exists(config / "next.patch"));
  EXPECT_FALSE(fs::exists(install / "velmora-beta-only"));
}

// A build whose patches fit the installation but cannot be applied (a file they create is not what their list
// promises): "Restart to update" hands the differential patch to the real patch program, which puts everything
// back and starts the client again; the client says why the update could not be installed, and its own check,
// which finds that build offered again, prepares neither of its two patches (no "Update ready", no restart: no
// loop). The person's "Try again" prepares it again.
TEST_F(VelmoraUpdate, APatchThePatchProgramCannotInstallIsSaidAfterTheRestartAndNotOfferedAgain) {
  const uint64_t build = com::velmora::build_timestamp();
  const uint64_t newer = build + 1000;
  const std::string summary = tools::summary_json({{"velmora-broken", 0644, Bytes(),
                                                    com::velmora::updater::buffer_digest(Bytes{'x'})}});
  // Two patches of the build, each signed by a key of its own.
  const auto broken = [&] {
    return tools::make_patch(tools::make_payload({{"summary.json", Bytes(summary.begin(), summary.end())},
                                                  tools::build_member(newer), {"velmora-broken", Bytes{'y'}}}));
  };
  const Bytes differential_patch = broken(), full_patch = broken();
  ASSERT_NE(differential_patch, full_patch);
  const std::string prefix = "/up/linux/x64/latest/";
  const std::string differential = prefix + std::to_string(build) + "-" + std::to_string(newer) + ".patch";
  const std::string full = prefix + "0-" + std::to_string(newer) + ".patch";
  const auto hex = [](const Bytes& bytes) {
    return nlohmann::json{{"status", 200}, {"body", {{"hex", velmora_test::to_hex(bytes.data(), bytes.size())}}}};
  };
  const auto service = serve({
      {prefix + "info.json", {{"status", 200}, {"body", "{\"timestamp\": " + std::to_string(newer) + ", \"version\": \"9.9.9\"}"}}},
      {differential, hex(differential_patch)},
      {full, hex(full_patch)}});
  unsigned long window = 0;
  auto velmora = start_checking(window);
  ASSERT_NE(window, 0u);
  const auto restart = prepared_update(window, *velmora);
  ASSERT_FALSE(restart.is_null());
  EXPECT_EQ(read_bytes(config / "next.patch"), differential_patch);
  fs::remove(state_file);
  click(window, restart["box"]);
  EXPECT_EQ(velmora->wait(120s), std::optional<int>(0)) << velmora->err();
  ASSERT_TRUE(update_logged("the update failed: failed to apply patch"));

  // The client the patch program started again says it at once, before any check.
  const std::string refused = "The update could not be installed: failed to apply patch";
  ASSERT_TRUE(eventually([&] { return (window = velmora_e2e::velmora_window(*desktop)) != 0; }, 120s));
  ASSERT_TRUE(settings_show(window, refused));
  screenshot("update_not_installed");
  const auto before_answer = visible_control(window, "settings-update-check");
  ASSERT_FALSE(before_answer.is_null());
  EXPECT_FALSE(fs::exists(install / "velmora-broken"));
  EXPECT_FALSE(fs::exists(config / "next.patch"));

  // Its own first check finds the build offered again: only the information is fetched, the reason stays.
  const size_t asked = service->paths().size();
  ASSERT_TRUE(eventually([&] {
    for (const auto& line : velmora_test::client_log_lines(logs)) {
      if (line.find("build " + std::to_string(newer) + " is not prepared again") != std::string::npos) return true;
    }
    return false;
  }, 180s)) << testing::PrintToString(service->paths());
  // The page shows that answer a moment after the log line, with the published version it names; that line comes
  // below the buttons, so "Try again" stays where a person (or a box read from an earlier picture) clicks it.
  ASSERT_TRUE(page_lists("notes", "Version 9.9.9 is published", 120s)) << page()["notes"].dump();
  EXPECT_EQ(visible_control(window, "settings-update-check")["box"], before_answer["box"]);
  EXPECT_EQ(service->paths().size(), asked + 1);
  EXPECT_EQ(service->paths().back(), prefix + "info.json");
  EXPECT_TRUE(status_shows(refused)) << page()["statuses"].dump();
  const nlohmann::json last = page();
  for (const auto& c : last.value("controls", nlohmann::json::array())) EXPECT_NE(c["id"], "settings-update-restart");
  EXPECT_FALSE(fs::exists(config / "next.patch"));
  screenshot("update_not_offered_again");

  // The person asks to try again: the button says so, and the update is prepared once more.
  const auto again = visible_control(window, "settings-update-check");
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["text"], "Try again");
  click(window, again["box"]);
  EXPECT_TRUE(status_shows("Update ready", 180s)) << page()["statuses"].dump();
  EXPECT_EQ(read_bytes(config / "next.patch"), differential_patch);
}

}  // namespace
