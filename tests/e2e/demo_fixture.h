// scripts/run.sh's demo as the window tests start it: the test voice server with scripts/demo_server.json (its
// file side serving a copy of scripts/demo_files), and velmora started with the server's client link.
#pragma once

#include <filesystem>
#include <fstream>

#include "ui_window.h"

namespace velmora_ui_window {

// The demo server on a free port named by the link on the command line; the person connects from the dialog the
// link fills. A test changes the configuration in configure_demo().
class VelmoraUiDemo : public VelmoraUiOnServer {
 protected:
  // A microphone of its own that hears nothing (not the speakers' monitor, which hears Alice).
  std::vector<std::string> pulse_modules() override {
    return {"module-null-source source_name=mic rate=48000 description=Microphone"};
  }
  void configure(nlohmann::json& config) override {
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "scripts" / "demo_server.json");
    config = nlohmann::json::parse(in);
    std::filesystem::copy(std::filesystem::path(VELMORA_SOURCE_DIR) / "scripts" / "demo_files", files.path(),
                          std::filesystem::copy_options::recursive);
    config["filetransfer"] = {{"root", files.path().string()}};
    // The client's link names the server's port: a free one is taken first, for the link and the server.
    server_options.port = velmora_test::free_port(true);
    arguments = {"--connect=vl3server://127.0.0.1:" + std::to_string(server_options.port) + "?nickname=amy"};
    configure_demo(config);
  }
  virtual void configure_demo(nlohmann::json& /*config*/) {}
  // The program's environment as run.sh makes it: scripts/demo_environment's NAME=value lines beside the sound's.
  std::vector<std::string> environment() override {
    auto all = VelmoraUiOnServer::environment();
    std::ifstream in(std::filesystem::path(VELMORA_SOURCE_DIR) / "scripts" / "demo_environment");
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#' && line.find('=') != std::string::npos) all.push_back(line);
    return all;
  }
  // Connects with a click on the dialog's Connect button (a link's dialog focuses Cancel); the page's picture once
  // the demo's tree is there.
  nlohmann::json connect_to_demo() {
    const nlohmann::json dialog = page_shows("the dialog from the link", [](const nlohmann::json& s) {
      return s["dialog"] == true && s["focus"].is_object() && s["focus"]["id"] == "connect-cancel";
    });
    if (dialog.is_null()) return nullptr;
    click(control(dialog, "connect-submit")["box"]);
    return page_shows("the demo's tree", [](const nlohmann::json& s) {
      return row_index(s, "client", "Bob") >= 0 && row_index(s, "client", "Erin") >= 0 && row_index(s, "client", "amy") >= 0;
    });
  }
};

}  // namespace velmora_ui_window
