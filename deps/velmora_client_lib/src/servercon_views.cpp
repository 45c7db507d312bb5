/*
 * Builds views by locking a weak reference briefly and keeping just the plain pointer, and
 * releases them again. Clients and channels share the same two templates.
 */
#include "velmora_client_lib/src/servercon_views.h"

#include "velmora_common_lib/src/chanclients/channel.h"
#include "velmora_common_lib/src/chanclients/client.h"

namespace com::velmora {
namespace {

template <class T>
Object_View<T> makeView(const Object_Ptr<T>& reference) {
    T* object = nullptr;
    if (!reference.weak().expired()) {
        // The strong holder lives only for this block: the view keeps the weak part and the pointer.
        const Object_Ptr_Strong<T> strong = reference.lock();
        object = strong.get();
    }
    Object_View<T> view;
    // The handle exists even for a null object, with an empty lock, so a missing object shows in
    // its pointer.
    view.handle = std::make_shared<Sync_Handle<T*, View_Lock>>(object, View_Lock());
    // The stored copy carries true even if the incoming flag was false and the pointer is null.
    view.reference = reference.withFlag(true);
    return view;
}

template <class T>
void releaseView(Object_View<T>& view) {
    view.handle.reset();
    view.reference = Object_Ptr<T>();
}

}  // namespace

Client_View makeClientView(const Client_Ptr& reference) { return makeView(reference); }
Channel_View makeChannelView(const Channel_Ptr& reference) { return makeView(reference); }
void releaseClientView(Client_View& view) { releaseView(view); }
void releaseChannelView(Channel_View& view) { releaseView(view); }

}  // namespace com::velmora
