// The process entry of the Linux client: the WebKit engine with the client's web-process module beside the
// executable, and the renderer application for the process kinds that run script.
#include "cef/webkit/webkit_engine.h"
#include "renderer/client_app_renderer.h"
#include "shell/directories.h"
#include "shell/program_main.h"

int main(int argc, char** argv) {
  using namespace com::velmora;
  // Without a GPU, GL is a software rasteriser: pages are drawn on the CPU directly.
  const bool software_rendering = !cef::webkit::gpu_device_present();
  if (software_rendering) cef::webkit::draw_without_gl();
  client::ui::ProgramParts parts;
  parts.install_engine = [software_rendering] {
    cef::webkit::Webkit_Config config;
    config.extension_directory = (client::ui::GetExecutableDirectory() / "webkit_extension").string();
    config.software_rendering = software_rendering;
    cef::webkit::install_webkit_engine(config);
  };
  parts.renderer_app = [] { return cef::Ref_Ptr<cef::App>(cef::make_ref<client::ui::ClientAppRenderer>()); };
  return client::ui::program_main(argc, argv, parts);
}
