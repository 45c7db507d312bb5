// The thirteen domain parts of the binding object, in the order the binding derives from them. A domain
// whose class is not written yet is its interface with the default bodies (every call refused with "The
// method or operation is not implemented."); the domain's issue replaces its line by its class in api/.
#pragma once

#include "api/account_domain.h"
#include "api/channel_domain.h"
#include "api/client_domain.h"
#include "api/permissions_domain.h"
#include "api/server_domain.h"
#include "api/vl_binding_browser_audio.h"
#include "api/vl_binding_browser_extensions.h"
#include "api/vl_binding_browser_general.h"
#include "api/vl_binding_browser_hotkey.h"
#include "api/vl_binding_browser_identity.h"
#include "api/vl_binding_browser_ui.h"
#include "api/vlchat/vlchat_domain.h"
#include "binding/vl_api_binding_base.h"
#include "notifications/vl_binding_browser_notifications.h"

namespace com::velmora::client::ui {

// VLBindingBrowserAccount: api/account_domain.h
// VLBindingBrowserAudio: api/vl_binding_browser_audio.h
// VLBindingBrowserChannel: api/channel_domain.h
// VLBindingBrowserClient: api/client_domain.h
// VLBindingBrowserExtensions: api/vl_binding_browser_extensions.h
// VLBindingBrowserGeneral: api/vl_binding_browser_general.h
// VLBindingBrowserHotkey: api/vl_binding_browser_hotkey.h
// VLBindingBrowserIdentity: api/vl_binding_browser_identity.h
// VLBindingBrowserPermissions: api/permissions_domain.h
// VLBindingBrowserServer: api/server_domain.h
// VLBindingBrowserVLChat: api/vlchat/vlchat_domain.h
// VLBindingBrowserNotifications: notifications/vl_binding_browser_notifications.h
// VLBindingBrowserUi: api/vl_binding_browser_ui.h

}  // namespace com::velmora::client::ui
