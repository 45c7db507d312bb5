// The API's interfaces, made from the one method table: VLBindingBase<Domain><Impl> declares one virtual
// member per row of its domain, VLApiBindingBase derives from all thirteen and declares the core rows.
// Every member has a default body that refuses the call with std::logic_error("The method or operation
// is not implemented."): it answers nothing, and the arguments it took by value (a Callback among them,
// with its frame) are released as the exception leaves. The browser's domain classes override them all.
//
// The registrations are here too: registerAccountMethods ... registerCoreMethods walk their domain's rows
// and hand each name with its member to the binder (see registerDomainMethods).
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

#include "binding/api_types.h"

namespace com::velmora::client::ui {

// Throws the default bodies' refusal.
[[noreturn]] inline void apiMethodNotImplemented() {
  throw std::logic_error("The method or operation is not implemented.");
}

// ---- selecting one domain's rows of the table ----
// VL_API_IF_DOMAIN(D, W, text) gives text when the row's domain D is W, nothing otherwise.
#define VL_API_CAT_(a, b) a##b
#define VL_API_CAT(a, b) VL_API_CAT_(a, b)
#define VL_API_SECOND_(a, b, ...) b
#define VL_API_SECOND(...) VL_API_SECOND_(__VA_ARGS__, 0, ~)
#define VL_API_SAME_Account_Account ~, 1
#define VL_API_SAME_Audio_Audio ~, 1
#define VL_API_SAME_Channel_Channel ~, 1
#define VL_API_SAME_Client_Client ~, 1
#define VL_API_SAME_Extensions_Extensions ~, 1
#define VL_API_SAME_General_General ~, 1
#define VL_API_SAME_Hotkey_Hotkey ~, 1
#define VL_API_SAME_Identity_Identity ~, 1
#define VL_API_SAME_Permissions_Permissions ~, 1
#define VL_API_SAME_Server_Server ~, 1
#define VL_API_SAME_VLChat_VLChat ~, 1
#define VL_API_SAME_Notifications_Notifications ~, 1
#define VL_API_SAME_Ui_Ui ~, 1
#define VL_API_SAME_Core_Core ~, 1
#define VL_API_KEEP_1(...) __VA_ARGS__
#define VL_API_KEEP_0(...)
#define VL_API_IS_SAME(D, W) VL_API_SECOND(VL_API_CAT(VL_API_CAT(VL_API_SAME_, D), VL_API_CAT(_, W)))
#define VL_API_IF_DOMAIN(D, W, ...) VL_API_CAT(VL_API_KEEP_, VL_API_IS_SAME(D, W))(__VA_ARGS__)

// One interface per domain: a virtual member with the default body per row of the domain.
#define VL_API_INTERFACE_MEMBER(D, W, member, types) \
  VL_API_IF_DOMAIN(D, W, virtual void member types { apiMethodNotImplemented(); })

template <class Impl>
class VLBindingBaseAccount {
 public:
  virtual ~VLBindingBaseAccount() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Account, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseAudio {
 public:
  virtual ~VLBindingBaseAudio() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Audio, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseChannel {
 public:
  virtual ~VLBindingBaseChannel() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Channel, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseClient {
 public:
  virtual ~VLBindingBaseClient() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Client, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseExtensions {
 public:
  virtual ~VLBindingBaseExtensions() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Extensions, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseGeneral {
 public:
  virtual ~VLBindingBaseGeneral() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, General, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseHotkey {
 public:
  virtual ~VLBindingBaseHotkey() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Hotkey, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseIdentity {
 public:
  virtual ~VLBindingBaseIdentity() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Identity, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBasePermissions {
 public:
  virtual ~VLBindingBasePermissions() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Permissions, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseServer {
 public:
  virtual ~VLBindingBaseServer() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Server, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseVLChat {
 public:
  virtual ~VLBindingBaseVLChat() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, VLChat, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseNotifications {
 public:
  virtual ~VLBindingBaseNotifications() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Notifications, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

template <class Impl>
class VLBindingBaseUi {
 public:
  virtual ~VLBindingBaseUi() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Ui, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

// The binding object's own rows (getChromeVersion, hotReload, ...), as an interface of their own so that the
// browser's binding object can derive from it beside its thirteen domain classes.
template <class Impl>
class VLBindingBaseCore {
 public:
  virtual ~VLBindingBaseCore() = default;
#define VL_API_METHOD(D, name, member, types) VL_API_INTERFACE_MEMBER(D, Core, member, types)
#include "binding/api_methods.def"
#undef VL_API_METHOD
};

// The whole API over its implementing classes: the core rows (first, so that a member pointer of a core row
// taken through the implementing class needs no adjustment) and the thirteen interfaces.
template <class Self, class Account, class Audio, class Channel, class Client, class Extensions, class General,
          class Hotkey, class Identity, class Permissions, class Server, class VLChat, class Notifications, class Ui>
class VLApiBindingBase : public VLBindingBaseCore<Self>,
                         public VLBindingBaseAccount<Account>,
                         public VLBindingBaseAudio<Audio>,
                         public VLBindingBaseChannel<Channel>,
                         public VLBindingBaseClient<Client>,
                         public VLBindingBaseExtensions<Extensions>,
                         public VLBindingBaseGeneral<General>,
                         public VLBindingBaseHotkey<Hotkey>,
                         public VLBindingBaseIdentity<Identity>,
                         public VLBindingBasePermissions<Permissions>,
                         public VLBindingBaseServer<Server>,
                         public VLBindingBaseVLChat<VLChat>,
                         public VLBindingBaseNotifications<Notifications>,
                         public VLBindingBaseUi<Ui> {
 public:
  ~VLApiBindingBase() override = default;
};

// ---- registrations ----

// Binds every row of the domain, in table order: binder.bindMethod(name, member) with the member as a
// pointer to a member function of the binder's implementing class for the domain, named by the binder's
// member types Account_Impl ... Ui_Impl and Core_Impl. The member's type must equal the row's signature
// exactly (the cast refuses anything else at compile time).
template <class DomainTag, class Binder>
void registerDomainMethods(Binder& binder) {
#define VL_API_METHOD(D, name, member, types)                                                    \
  if constexpr (std::is_same_v<DomainTag, api_domain::D>) {                                      \
    binder.bindMethod(std::string(name),                                                         \
                      static_cast<void (Binder::D##_Impl::*) types>(&Binder::D##_Impl::member)); \
  }
#include "binding/api_methods.def"
#undef VL_API_METHOD
}

template <class Binder> void registerAccountMethods(Binder& b) { registerDomainMethods<api_domain::Account>(b); }
template <class Binder> void registerAudioMethods(Binder& b) { registerDomainMethods<api_domain::Audio>(b); }
template <class Binder> void registerChannelMethods(Binder& b) { registerDomainMethods<api_domain::Channel>(b); }
template <class Binder> void registerClientMethods(Binder& b) { registerDomainMethods<api_domain::Client>(b); }
template <class Binder> void registerExtensionsMethods(Binder& b) { registerDomainMethods<api_domain::Extensions>(b); }
template <class Binder> void registerGeneralMethods(Binder& b) { registerDomainMethods<api_domain::General>(b); }
template <class Binder> void registerHotkeyMethods(Binder& b) { registerDomainMethods<api_domain::Hotkey>(b); }
template <class Binder> void registerIdentityMethods(Binder& b) { registerDomainMethods<api_domain::Identity>(b); }
template <class Binder> void registerPermissionsMethods(Binder& b) { registerDomainMethods<api_domain::Permissions>(b); }
template <class Binder> void registerServerMethods(Binder& b) { registerDomainMethods<api_domain::Server>(b); }
template <class Binder> void registerVLChatMethods(Binder& b) { registerDomainMethods<api_domain::VLChat>(b); }
template <class Binder> void registerNotificationsMethods(Binder& b) { registerDomainMethods<api_domain::Notifications>(b); }
template <class Binder> void registerUiMethods(Binder& b) { registerDomainMethods<api_domain::Ui>(b); }
template <class Binder> void registerCoreMethods(Binder& b) { registerDomainMethods<api_domain::Core>(b); }

// All domains in registration order, the core methods last.
template <class Binder>
void registerAllMethods(Binder& b) {
  registerAccountMethods(b);
  registerAudioMethods(b);
  registerChannelMethods(b);
  registerClientMethods(b);
  registerExtensionsMethods(b);
  registerGeneralMethods(b);
  registerHotkeyMethods(b);
  registerIdentityMethods(b);
  registerPermissionsMethods(b);
  registerServerMethods(b);
  registerVLChatMethods(b);
  registerNotificationsMethods(b);
  registerUiMethods(b);
  registerCoreMethods(b);
}

}  // namespace com::velmora::client::ui
