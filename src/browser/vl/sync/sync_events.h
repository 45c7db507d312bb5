// Sync events: the account manager's and the sync library's reports reach the interface objects through one
// registry of small typed listeners. The registry never owns a listener; a listener leaves the registry when
// it is destroyed, and `SyncEventOwner` ties the listeners an object registered to that object's lifetime.
//
// The registry's lock is held while listeners run. A raise from inside a listener, on the thread already
// raising, walks the table without taking the lock again; a listener must not register, remove or destroy
// listeners of the same registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velmcloud_sync_client_lib/src/lib/account_enums.h"
#include "velmcloud_sync_client_lib/src/lib/payload.h"
#include "velmcloud_sync_client_lib/src/lib/sync_enums.h"

namespace com::velmora::client::ui::sync {

enum class EventType : int32_t {
  account_error = 0,
  account_status = 1,
  management_result = 2,
  backup_key_result = 3,
  sync_error = 4,
  sync_status = 5,
  collision_pending = 6,
  collisions_cleared = 7,
  addons_changed = 8,
  bookmarks_changed = 9,
  hotkey_profiles_changed = 10,
  config_changed = 11,
  items_over_limit = 12,
  // 13 is never raised
  local_items_moved = 14,
  client_update_request = 15,
  password_requested = 16,
  identities_changed = 17,
  contact_avatar_result = 18,
  file_upload_result = 19,
  file_download_result = 20,
  whisper_lists_changed = 21,
  contacts_changed = 22,
  auth_token_used = 23,
  // false: the account's identity did not verify (asked for again later); true: it verified after that.
  identity_verified = 24,
  // A person's answer on another installation replaced what was saved here: (this side's copy it replaced, the
  // copy now held), each a serialised Item_Data.
  edit_replaced = 25,
};

using PayloadPtr = std::shared_ptr<::com::velmora::common::Payload>;
// The items of each class over the size limit, as (name, uuid) pairs.
using Items_Over_Limit =
    std::map<::com::velmora::sync::Item_Type, std::vector<std::pair<std::string, std::string>>>;

// The listener signature of each type that has listeners; types without one (8, 14) are raised to nobody.
// Nothing in the program listens to items_over_limit (12); its listener class lets an observer hear the table.
template <EventType N>
struct Event_Signature {};
#define VELMORA_SYNC_EVENT_SIGNATURE(N, ...) \
  template <>                                \
  struct Event_Signature<EventType::N> {     \
    using type = void(__VA_ARGS__);          \
  }
VELMORA_SYNC_EVENT_SIGNATURE(account_error, ::com::velmora::account::Error_Common, PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(account_status, ::com::velmora::account::Account_Status);
VELMORA_SYNC_EVENT_SIGNATURE(management_result, ::com::velmora::account::Management_Error, PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(backup_key_result, ::com::velmora::account::Management_Error, const std::string&,
                             PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(sync_error, ::com::velmora::sync::Sync_Error_Type);
VELMORA_SYNC_EVENT_SIGNATURE(sync_status, ::com::velmora::sync::Sync_Status);
VELMORA_SYNC_EVENT_SIGNATURE(collision_pending);
VELMORA_SYNC_EVENT_SIGNATURE(collisions_cleared);
VELMORA_SYNC_EVENT_SIGNATURE(bookmarks_changed);
VELMORA_SYNC_EVENT_SIGNATURE(hotkey_profiles_changed);
VELMORA_SYNC_EVENT_SIGNATURE(config_changed);
VELMORA_SYNC_EVENT_SIGNATURE(items_over_limit, const Items_Over_Limit&);
VELMORA_SYNC_EVENT_SIGNATURE(client_update_request, ::com::velmora::account::Client_Update_Request);
VELMORA_SYNC_EVENT_SIGNATURE(password_requested);
VELMORA_SYNC_EVENT_SIGNATURE(identities_changed);
VELMORA_SYNC_EVENT_SIGNATURE(contact_avatar_result, ::com::velmora::account::Management_Error, const std::string&,
                             PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(file_upload_result, bool, const std::string&, PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(file_download_result, bool, std::string&&, PayloadPtr);
VELMORA_SYNC_EVENT_SIGNATURE(whisper_lists_changed);
VELMORA_SYNC_EVENT_SIGNATURE(contacts_changed);
VELMORA_SYNC_EVENT_SIGNATURE(auth_token_used, const std::string&);
VELMORA_SYNC_EVENT_SIGNATURE(identity_verified, bool);
VELMORA_SYNC_EVENT_SIGNATURE(edit_replaced, const std::string&, const std::string&);
#undef VELMORA_SYNC_EVENT_SIGNATURE

template <EventType N, class = void>
struct Has_Listeners : std::false_type {};
template <EventType N>
struct Has_Listeners<N, std::void_t<typename Event_Signature<N>::type>> : std::true_type {};

class SyncEventHandler;

// A registered listener. `id` is 0 and `on_remove` empty until the registry takes it.
class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  virtual ~Event() { leave(); }
  virtual EventType type() const = 0;

  int32_t id = 0;
  std::function<void()> on_remove;

 protected:
  // Out of the registry (waiting for a raise in progress on another thread), at most once.
  void leave() {
    if (!on_remove) return;
    auto remove = std::move(on_remove);
    on_remove = nullptr;
    remove();
  }
};

template <EventType N, class F>
class EventT final : public Event {
 public:
  explicit EventT(std::function<F> cb) : callback(std::move(cb)) {}
  // Leaves the registry before the callback goes, so that no raise on another thread can reach a destroyed
  // callback.
  ~EventT() override { leave(); }
  EventType type() const override { return N; }

  std::function<F> callback;
};

// The listener class of type N.
template <EventType N>
using Listener = EventT<N, typename Event_Signature<N>::type>;

class SyncEventHandler {
 public:
  SyncEventHandler() = default;
  SyncEventHandler(const SyncEventHandler&) = delete;
  SyncEventHandler& operator=(const SyncEventHandler&) = delete;

  // Registers `event` (not owned): gives it the next id (the first is 1; ids are never reused) and the means
  // to leave when it is destroyed. From inside a listener the new one is reached from the next raise on.
  void add_event(Event& event);

  // Calls every listener of type N with `args`, in no defined order. A listener that throws is logged and
  // the others still run.
  template <EventType N, class... Args>
  void raise(Args&&... args) {
    if constexpr (Has_Listeners<N>::value) {
      Raise_Scope scope(*this);
      for (const auto& [id, event] : m_events) {
        if (event == nullptr || event->type() != N) continue;
        auto& listener = static_cast<Listener<N>&>(*event);
        try {
          // Each listener gets its own copy of what is handed over by value or by move.
          listener.callback(Args(args)...);
        } catch (const std::exception& e) {
          listener_failed(N, e.what());
        } catch (...) {
          listener_failed(N, "unknown exception");
        }
      }
    }
  }

  // The number of registered listeners.
  size_t size();

  // Holds the lock for a raise, unless this thread is raising already (a raise from inside a listener). A
  // library callback holds one for its whole run, so that every raise inside it walks under that one hold.
  class Raise_Scope {
   public:
    explicit Raise_Scope(SyncEventHandler& handler);
    ~Raise_Scope();
    Raise_Scope(const Raise_Scope&) = delete;
    Raise_Scope& operator=(const Raise_Scope&) = delete;

   private:
    SyncEventHandler& m_handler;
    bool m_locked = false;
  };

 private:
  void remove(int32_t id);
  bool raising_here() const { return m_raising.load() == std::this_thread::get_id(); }
  // Once the outermost raise ends: the listeners that left during it go, those that came join.
  void settle();
  static void listener_failed(EventType type, const char* what);

  std::mutex m_lock;
  std::atomic<std::thread::id> m_raising{};
  // A listener that leaves while its thread raises stays as null until the raise ends: the raise walks this map.
  std::unordered_map<int32_t, Event*> m_events;
  std::vector<std::pair<int32_t, Event*>> m_joining;  // registered while their thread raised
  bool m_left_while_raising = false;
  int32_t m_last_id = 0;
};

// The base of every object that listens: owns the listeners it registered, which leave the registry when
// the owner is destroyed. The registry must outlive the owner.
class SyncEventOwner {
 public:
  explicit SyncEventOwner(SyncEventHandler* handler) : m_handler(handler) {}
  SyncEventOwner(const SyncEventOwner&) = delete;
  SyncEventOwner& operator=(const SyncEventOwner&) = delete;
  virtual ~SyncEventOwner() = default;

  // Registers the listener and keeps it; answers its id.
  uint32_t add(std::unique_ptr<Event> event);

  // Makes, registers and keeps a listener of type N.
  template <EventType N>
  uint32_t listen(std::function<typename Event_Signature<N>::type> callback) {
    return add(std::make_unique<Listener<N>>(std::move(callback)));
  }

 protected:
  SyncEventHandler* handler() const { return m_handler; }
  // Takes every listener out of the registry, waiting for a raise running on another thread. An owner whose
  // listeners use its own members calls this first in its destructor: the base's destructor runs only after
  // those members are gone, while another thread may still be raising.
  void stop_listening();

 private:
  SyncEventHandler* m_handler;
  std::mutex m_lock;
  std::unordered_map<uint32_t, std::unique_ptr<Event>> m_events;
};

}  // namespace com::velmora::client::ui::sync
