// The web-process module of the WebKit engine. WebKit loads it into each web process it starts; the
// module hosts the layer's renderer side there, on the web process's main thread. Its application object
// comes from the one factory below, which the embedding program links into its module (CMake:
// velmora_webkit_extension(<target> <folder> <sources with the factory>)).
#pragma once

#include "cef/app.h"

typedef struct _WebKitWebExtension WebKitWebExtension;

namespace com::velmora::cef::webkit {

// Defined by the embedding program: the renderer's application object (called once per web process).
Ref_Ptr<App> create_webkit_renderer_app();

// The extension object of this web process (null before WebKit initialised the module), for code that
// needs WebKit itself.
WebKitWebExtension* current_web_extension();

}  // namespace com::velmora::cef::webkit
