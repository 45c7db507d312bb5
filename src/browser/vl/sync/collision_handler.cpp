/*
 * Decides what happens to each sync collision and keeps the open ones, keyed by the local item's
 * uuid. Incoming collisions are ignored, settled at once through the controller, or turned into an
 * entry holding both items and a copy of the library's collision. One recursive mutex guards the
 * entries and stays locked while callbacks run. A callback may therefore call the handler again on
 * the same thread, but must not wait for another thread that needs the handler.
 */
#include "sync/collision_handler.h"

#include <utility>

#include "sync/collision_questions.h"
#include "sync/sync_controller.h"
#include "velmcloud_sync_client_lib/src/lib/Sync_Decision_Helper.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace lib = ::com::velmora::sync;
namespace interfaces = ::com::velmora::interfaces;
namespace pb = ::com::velmora::sync::proto;

// The builder's rule checks: logged, then the building goes on.
void rule_failed(const char* expression, int line) {
  logging::logMessage(std::string("Assertion \"") + expression +
                          "\" failed at ../../../src/browser/vl/sync/collision_handler:" + std::to_string(line) + "; ",
                      logging::LogLevel_ERROR, "", 0);
}

void develop(const char* text) { logging::logMessage(text, logging::LogLevel_DEVEL, "", 0); }

template <class T>
std::unique_ptr<Item> owned(T item) {
  // Moves the concrete item to the heap; the result converts to a pointer to Item, so T must
  // derive from it.
  return std::make_unique<T>(std::move(item));
}

}  // namespace

Collision_Handler::Collision_Handler(Sync_Impl* controller) : m_controller(controller) {
  // The stored function captures `this` and uses the raw controller pointer, so the handler must
  // stay at its address and the controller must outlive it.
  m_auto_solve = [this](const lib::IConst_Collision& collision) {
    m_controller->solve_collision(collision, Collision_Options::use_local_item);
  };
}

// `uuid` is written only once both sides have parsed and the local one has a type; on earlier
// returns it keeps its old value.
Collision_Handler::Collision_Parse_Result Collision_Handler::decide(const lib::IConst_Collision& collision,
                                                                    std::string& uuid) {
  const Collision_Texts forms = collision_texts(collision);
  if (forms.local.empty() && forms.remote.empty()) return Collision_Parse_Result::ignored;
  pb::Item_Data local, remote;
  if (!parse_item_data(forms.local, local) || !parse_item_data(forms.remote, remote))
    return Collision_Parse_Result::ignored;
  if (!local.has_item_type()) return Collision_Parse_Result::ignored;
  uuid = local.item_uuid();
  // A bookmark whose remote side carries no bookmark part skips this block and becomes an entry.
  if (local.item_type() == static_cast<uint32_t>(Item_Type::bookmark) && remote.has_bookmark()) {
    if (!local.has_bookmark()) return Collision_Parse_Result::ignored;
    // The library's own rule of what the person saves: a bookmark it counts as changed is never settled here
    // by keeping this side's copy.
    if (lib::items_equal_for_collision(Item_Type::bookmark, forms.local, forms.remote)) {
      m_auto_solve(collision);
      return Collision_Parse_Result::solved_automatically;
    }
  }
  return Collision_Parse_Result::entry_added;
}

void Collision_Handler::handle(const lib::IConst_Collision& collision,
                               const std::function<void(Collision_Parse_Result)>& done) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  std::string uuid;
  const Collision_Parse_Result result = decide(collision, uuid);
  if (result == Collision_Parse_Result::entry_added) {
    Collision_Entry entry = build_entry(collision);
    // Emplacing into a map keeps an existing element, so the old entry has to go first for the
    // newest collision to win. The new entry is already built by then, so an exception while
    // building leaves the old one in place.
    m_entries.erase(uuid);
    m_entries.emplace(uuid, std::move(entry));
  }
  // Called for every result, including ignored.
  done(result);
}

// The local side decides the type and the remote one counts only when the local does not parse. If
// they differ, say a local bookmark and a remote contact, the mismatch is logged and both are read
// as bookmarks.
Collision_Handler::Collision_Entry Collision_Handler::build_entry(const lib::IConst_Collision& collision) const {
  const Collision_Texts forms = collision_texts(collision);
  Collision_Entry entry;
  pb::Item_Data local, remote;
  const bool local_parsed = !forms.local.empty() && parse_item_data(forms.local, local);
  const bool remote_parsed = !forms.remote.empty() && parse_item_data(forms.remote, remote);
  Item_Type type = Item_Type::unknown;
  if (forms.local.empty() && forms.remote.empty()) {
    rule_failed("!(local_string.empty() && remote_string.empty())", 51);
  } else if (local_parsed) {
    type = static_cast<Item_Type>(local.item_type());
    if (remote_parsed && type != static_cast<Item_Type>(remote.item_type()))
      rule_failed("type == static_cast<velmora::sync::Item_Type>(remote_item.item_type())", 75);
  } else if (remote_parsed) {
    type = static_cast<Item_Type>(remote.item_type());
  }
  const Item_Serialisation& s = m_controller->serialisation();
  // Both sides through the class's reader, each with the location local.
  auto build = [&](auto reader) {
    entry.local_item = owned((s.*reader)(forms.local, Sync_Location::local));
    entry.remote_item = owned((s.*reader)(forms.remote, Sync_Location::local));
  };
  switch (type) {
    case Item_Type::bookmark: build(&Item_Serialisation::bookmark_from_string); break;
    case Item_Type::identity: build(&Item_Serialisation::identity_from_string); break;
    case Item_Type::hotkey_profile: build(&Item_Serialisation::hotkey_profile_from_string); break;
    case Item_Type::add_on: build(&Item_Serialisation::addon_from_string); break;
    case Item_Type::item_folder: build(&Item_Serialisation::folder_from_string); break;
    case Item_Type::contacts: build(&Item_Serialisation::contact_from_string); break;
    // No items are created here, but the entry is still returned and handle() stores it, so
    // readers must expect both item pointers to be null.
    default:
      if (type == Item_Type::unknown) rule_failed("type != velmora::sync::Item_Type::unknown", 80);
      develop("invalid collision item type");
      if (type == Item_Type::unknown) rule_failed("type != velmora::sync::Item_Type::unknown", 135);
      develop("unable to create item in collision handling");
      break;
  }
  entry.first_option = forms.first;
  entry.second_option = forms.second;
  // The entry owns a clone, because the caller's collision need not outlive the call.
  entry.collision.reset(collision.clone());
  return entry;
}

// Finds the entry by comparing collisions, not by uuid. `on_empty` runs whenever nothing is left,
// even if no entry matched and the map was empty before.
void Collision_Handler::remove(const lib::IConst_Collision& collision, const std::function<void()>& on_empty) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  const std::unique_ptr<lib::Collision> probe(collision.clone());
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->second.collision && it->second.collision->equals(*probe)) {
      m_entries.erase(it);
      // The erase invalidates the iterator, so the loop must end here.
      break;
    }
  }
  if (m_entries.empty() && on_empty) on_empty();
}

// Does not report an emptied map, unlike remove().
void Collision_Handler::remove_by_uuid(const std::string& uuid) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_entries.erase(uuid);
}

void Collision_Handler::clear() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_entries.clear();
}

// Taking the lock waits until another thread has finished its work in the handler. It does not
// hold off work that starts later, and returns at once on a thread that already holds the lock.
void Collision_Handler::wait_until_idle() { std::lock_guard<std::recursive_mutex> lock(m_lock); }

bool Collision_Handler::empty() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_entries.empty();
}

// The map is protected only during the call, so the reader must not keep references to it or its
// entries.
void Collision_Handler::read(const std::function<void(const Entries&)>& reader) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  reader(m_entries);
}

}  // namespace com::velmora::client::ui::sync
