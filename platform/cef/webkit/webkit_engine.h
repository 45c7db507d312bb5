// The real engine behind the browser layer: WebKitGTK 4.1 in this process, with GTK's main loop as the UI
// loop. WebKit starts its own web and network processes; the renderer side of the layer runs in the web
// process, in a module built with velmora_webkit_extension() (CMake) around the application's renderer
// factory (cef/webkit/extension/extension.h).
//
// What WebKit has no equivalent for: the page's sound is never handed to the client (WebKit plays it
// itself); the per-request hook of the client is not called; URL requests from a frame send its cookies but
// store none they receive; the media player reads no address of the application's schemes; the
// framework switches do nothing but "lang" and "autoplay-policy".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cef/engine.h"
#include "cef/webkit/gpu_device.h"

typedef struct _WebKitWebView WebKitWebView;

namespace com::velmora::cef::webkit {

struct Webkit_Config {
    // The folder that holds the web-process module (and nothing else: WebKit loads every module there).
    std::string extension_directory;
    // Draw without the GPU (hardware-acceleration policy "never"), for X servers without GL and machines
    // without a GPU (gpu_device_present).
    bool software_rendering = false;
    // False: the web-process module lets every request of a page go without asking the browser process (the
    // client's request hooks then see none). For measuring what the question costs; the client keeps it on.
    bool ask_about_requests = true;
};

// Makes WebKit draw without GL in this process and in the web processes it starts (its environment, which
// they inherit); the views' policy (software_rendering) alone leaves GL to this process. Called before any
// thread starts, since it changes the environment.
void draw_without_gl();

// Makes the engine and installs it (set_engine).
std::shared_ptr<Engine> install_webkit_engine(Webkit_Config config);

// The WebKit view that shows the browser, null when none (UI thread). For code that needs WebKit itself.
WebKitWebView* webkit_view_of(Ref_Ptr<Browser> browser);

}  // namespace com::velmora::cef::webkit
