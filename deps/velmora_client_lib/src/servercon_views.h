// Client_View and Channel_View: the server connection's short-lived views of a client or channel of the tree,
// made from a weak reference; the object pointer they give can be tested for null and used for one operation.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "velmora_common_lib/src/chanclients/object_ptr.h"

namespace com::velmora {

// Access handle to a held object: the object pointer and the lock under which it was taken (empty when the
// handle was made without one).
template <class Object, class Lock>
class Sync_Handle {
public:
    Sync_Handle(Object object, Lock lock) : m_object(std::move(object)), m_lock(std::move(lock)) {}
    const Object& object() const { return m_object; }
    const Lock& lock() const { return m_lock; }

private:
    Object m_object;
    Lock m_lock;
};

using View_Lock = std::shared_ptr<std::unique_lock<std::shared_mutex>>;

// A view of one model object. It keeps no strong reference: the pointer stays valid only while the tree keeps
// the object, so a view lives for one operation under the handler's lock.
template <class T>
struct Object_View {
    Object_Ptr<T> reference;
    std::shared_ptr<Sync_Handle<T*, View_Lock>> handle;

    // The object the holder owned when the view was made, or null.
    T* get() const { return handle ? handle->object() : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
};

using Client_View = Object_View<Client>;
using Channel_View = Object_View<Channel>;

// A view of the client `reference` names; null object for an empty reference, a reference whose flag is false
// or a client that is gone. Takes no lock.
Client_View makeClientView(const Client_Ptr& reference);
// As makeClientView for a channel.
Channel_View makeChannelView(const Channel_Ptr& reference);
// Drops the handle first, then the weak reference; the object and its holder are untouched.
void releaseClientView(Client_View& view);
void releaseChannelView(Channel_View& view);

}  // namespace com::velmora
