// The collisions the sync client library reports and waits on: one entry per item, holding both versions
// already turned into interface items, the two options offered and the entry's own copy of the library's
// collision. Two kinds are settled at once without being stored: bookmarks whose two versions agree in every
// field the user saved (solved with use_local_item) and reports that carry nothing usable. The sync facade
// walks the entries later and chooses; `Sync_Impl::solve_collision` hands the choice to the library and
// removes the entry.
//
// Every operation holds the handler's re-entrant lock for its whole run (the automatic solution removes the
// entry from inside `handle`). Lock order: the registry's lock before this one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sync/sync_items.h"
#include "velmcloud_sync_client_lib/src/lib/collision.h"

namespace com::velmora::client::ui::sync {

class Sync_Impl;

class Collision_Handler {
 public:
  enum class Collision_Parse_Result : int32_t { entry_added = 0, ignored = 1, solved_automatically = 2 };

  struct Collision_Entry {
    Collision_Entry() = default;
    Collision_Entry(Collision_Entry&&) noexcept = default;
    Collision_Entry& operator=(Collision_Entry&&) noexcept = default;

    std::unique_ptr<Item> local_item;   // empty when no item could be built
    std::unique_ptr<Item> remote_item;  // empty when no item could be built
    Collision_Options first_option = Collision_Options::delete_item_locally;
    Collision_Options second_option = Collision_Options::use_local_item;
    std::unique_ptr<::com::velmora::sync::Collision> collision;
  };

  using Entries = std::map<std::string, Collision_Entry>;

  // `controller` solves the collisions settled at once and outlives the handler.
  explicit Collision_Handler(Sync_Impl* controller);

  // Decides, stores or solves the collision, then calls `done` once with the outcome, before returning.
  void handle(const ::com::velmora::sync::IConst_Collision& collision,
              const std::function<void(Collision_Parse_Result)>& done);
  // Removes the first entry whose collision equals `collision`; then, when none is left, calls `on_empty`
  // (also when nothing was removed).
  void remove(const ::com::velmora::sync::IConst_Collision& collision, const std::function<void()>& on_empty);
  void remove_by_uuid(const std::string& uuid);
  // Drops every entry; raises nothing.
  void clear();
  // Returns once a `handle` running on another thread has finished.
  void wait_until_idle();
  bool empty();
  // Calls `reader` with the entries under the lock; it must not change them.
  void read(const std::function<void(const Entries&)>& reader);

  // An entry of both versions (exposed for tests of the builder).
  Collision_Entry build_entry(const ::com::velmora::sync::IConst_Collision& collision) const;

 private:
  Collision_Parse_Result decide(const ::com::velmora::sync::IConst_Collision& collision, std::string& uuid);

  Entries m_entries;
  std::recursive_mutex m_lock;
  Sync_Impl* m_controller;
  std::function<void(const ::com::velmora::sync::IConst_Collision&)> m_auto_solve;
};

}  // namespace com::velmora::client::ui::sync
