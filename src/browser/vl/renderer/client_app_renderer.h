// The application objects of every process of the client share one base, ClientAppBase, whose only work
// is declaring the client's custom schemes alike in every process. ClientAppRenderer is the application
// of the renderer (WebKit's web process): in every page it installs the window functions (minimize,
// maximize, activate, setTitle, close) and the platform name, turns calls of those functions into
// "Window.*" messages to the browser process, and hands pages, their release and every message from the
// browser process to the page's API object (VLApiBindingRenderer), of which it keeps the one per process.
#pragma once

#include <string>

#include "cef/app.h"
#include "cef/renderer.h"
#include "cef/schemes.h"
#include "renderer/video_frames_renderer.h"
#include "renderer/vl_api_binding_renderer.h"

namespace com::velmora::client::ui {

namespace cef = com::velmora::cef;

// The system a build is for, and the platform name its pages read as `os`: the macOS helper runs this same
// renderer, so the name comes from the build, not from the code's first home.
enum class Build_Platform { Linux, Windows, Mac };
constexpr const char* platform_name(Build_Platform platform) {
  switch (platform) {
    case Build_Platform::Windows: return "win32";
    case Build_Platform::Mac: return "macos";
    case Build_Platform::Linux: break;
  }
  return "linux";
}
#if defined(__APPLE__)
inline constexpr Build_Platform kBuildPlatform = Build_Platform::Mac;
#elif defined(_WIN32)
inline constexpr Build_Platform kBuildPlatform = Build_Platform::Windows;
#else
inline constexpr Build_Platform kBuildPlatform = Build_Platform::Linux;
#endif

class ClientAppBase : public virtual cef::App {
 public:
  // "vlui", "vlic" and "vl3image": standard, secure, CORS-enabled, CSP-bypassing and fetch-enabled.
  static constexpr uint32_t kCustomSchemeOptions =
      cef::Scheme_Standard | cef::Scheme_Secure | cef::Scheme_Cors_Enabled | cef::Scheme_Csp_Bypassing |
      cef::Scheme_Fetch_Enabled;

  void on_register_custom_schemes(cef::Scheme_Registrar& registrar) override {
    for (const char* scheme : {"vlui", "vlic", "vl3image"}) registrar.add_custom_scheme(scheme, kCustomSchemeOptions);
  }
};

class ClientAppRenderer : public ClientAppBase, public cef::Render_Process_Handler, public cef::JS_Handler {
 public:
  // The page's names of the window functions and the messages they send, in installation order.
  static constexpr const char* kWindowFunctions[][2] = {
      {"minimize", "Window.Minimize"}, {"maximize", "Window.Maximize"}, {"activate", "Window.Activate"},
      {"setTitle", "Window.SetTitle"}, {"close", "Window.Close"},
  };
  // The read-only global `os`.
  static constexpr const char* kPlatformName = platform_name(kBuildPlatform);
  // What a main frame sends once its page has its objects: the browser answers with the stream frames'
  // channel, which `vlclient_frames` reads.
  static constexpr char kRendererReady[] = "__OnRendererReady";

  // Makes the process's API object.
  ClientAppRenderer() : m_api(cef::make_ref<VLApiBindingRenderer>()), m_frames(cef::make_ref<VideoFramesRenderer>()) {}

  const cef::Ref_Ptr<VLApiBindingRenderer>& api() const { return m_api; }

  // cef::App
  cef::Ref_Ptr<cef::Render_Process_Handler> get_render_process_handler() override { return this; }

  // cef::Render_Process_Handler
  // Installs the five window functions and `os` on the page's global object, each read-only, then the
  // API object's `vlclient_internal` (every frame alike: which frame may act is the browser's decision).
  void on_context_created(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                          cef::Ref_Ptr<cef::JS_Context> context) override;
  void on_context_released(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                           cef::Ref_Ptr<cef::JS_Context> context) override {
    m_api->onContextReleased(browser, frame, context);
  }
  // The video session channel's pipe end goes to the stream frames; any other descriptor is closed.
  void on_descriptor_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                              const std::string& name, int descriptor) override;
  // Hands the message to the API object and reports it as not handled, whatever that did.
  bool on_process_message_received(cef::Ref_Ptr<cef::Browser> browser, cef::Ref_Ptr<cef::Frame> frame,
                                   cef::Process_Id source, cef::Ref_Ptr<cef::Process_Message> message) override {
    m_api->onProcessMessage(browser, frame, source, message);
    return false;
  }

  // cef::JS_Handler: a window function was called. Sends the message named after it from the calling
  // page's frame, each string argument at its position and any other argument as a null entry; the call's
  // value is undefined. False for any other name.
  bool execute(const std::string& name, cef::Ref_Ptr<cef::JS_Value> receiver, const cef::JS_Value_List& arguments,
               cef::Ref_Ptr<cef::JS_Value>& result, std::string& exception) override;

 private:
  cef::Ref_Ptr<VLApiBindingRenderer> m_api;
  cef::Ref_Ptr<VideoFramesRenderer> m_frames;
};

}  // namespace com::velmora::client::ui
