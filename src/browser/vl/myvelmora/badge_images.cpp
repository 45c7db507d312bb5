/*
 * Turns serialised badge lists into picture addresses and fetches the pictures that are not on
 * disk yet. A new list is published on the caller's thread; the rest runs as a pass posted to the
 * HTTP client's owner context, which rebuilds the address table and queues the downloads. Lookups
 * read only that table, so an address can be handed out before its file exists, and the change
 * callback tells when to look again. Passes and downloads work on a shared state they reach
 * through weak pointers, not on the manager itself.
 */
#include "myvelmora/badge_images.h"

#include <boost/asio/post.hpp>
#include <system_error>

#include <spdlog/spdlog.h>

#include "resources/resource_environment.h"
#include "velmprotobufrpc/http/http_client.h"

namespace com::velmora::client::ui::badges {

namespace fs = std::filesystem;

Badges_Image_Manager::Badges_Image_Manager() : Badges_Image_Manager(images::program_context()) {}

// Both snapshots start empty but not null, because the lookups and add_entry dereference the table
// unchecked. A first list without version, update time and badges equals the empty one and is
// ignored.
Badges_Image_Manager::Badges_Image_Manager(images::Download_Context context) : m_state(std::make_shared<State>()) {
  m_state->context = std::move(context);
  m_state->list.store(std::make_shared<const BadgeList>());
  m_state->table.store(std::make_shared<const Table>());
}

Badges_Image_Manager::~Badges_Image_Manager() {
  // A download finishing now may hold the state a while longer; it must not reach whoever set the callback.
  std::lock_guard<std::mutex> lock(m_state->changed_mutex);
  m_state->changed = nullptr;
}

void Badges_Image_Manager::set_on_changed(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(m_state->changed_mutex);
  m_state->changed = std::move(changed);
}

// The callback runs with the mutex held, which is what lets the destructor wait for a call in
// progress. It must therefore not set another callback or destroy the manager: the mutex is not
// recursive.
void Badges_Image_Manager::tell_changed(State& state) {
  std::lock_guard<std::mutex> lock(state.changed_mutex);
  if (state.changed) state.changed();
}

std::string Badges_Image_Manager::file_name_of(const std::string& uuid) {
  std::string name = uuid;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

void Badges_Image_Manager::set_badge_list(const std::string& serialised) {
  auto next = std::make_shared<BadgeList>();
  if (!next->ParseFromString(serialised)) {
    // The exchange returns the former value, so only the first bad list is logged; the current
    // list and table stay as they are.
    if (!m_state->reported_bad_list.exchange(true)) ResourceLogger()->warn("Dropped a badge list that does not parse");
    return;
  }
  std::shared_ptr<const BadgeList> current = m_state->list.load();
  do {
    // A failed exchange reloads the current list, so this test runs again against whatever another
    // thread has just published.
    if (current && current->version() == next->version() && current->updated() == next->updated() &&
        current->badges_size() == next->badges_size()) {
      return;
    }
  } while (!m_state->list.compare_exchange_weak(current, next));
  http_v2::Http_Client* http = m_state->context.http;
  if (http == nullptr) return;  // nothing can be fetched
  boost::asio::post(http->owner_context(), [weak = std::weak_ptr<State>(m_state)] {
    if (auto state = weak.lock()) refresh_icons(state);
  });
}

void Badges_Image_Manager::refresh_icons(const std::shared_ptr<State>& state) {
  // The list is read when the pass runs, not when it was posted: of two lists set in quick
  // succession, both passes may work on the second.
  const std::shared_ptr<const BadgeList> list = state->list.load();
  if (!list) return;
  // Emptied first because add_entry keeps existing entries, and old addresses carry the old
  // version. Until a badge is added again its lookups return empty, and they stay so if the
  // directory cannot be made.
  state->table.store(std::make_shared<const Table>());
  const std::string version = std::to_string(list->version());
  const fs::path directory = state->context.cache_directory / "badges" / version;
  if (!images::ensure_directory(directory)) return;
  std::error_code ec;
  bool reported_insecure = false;
  bool any = false;
  // A newer list's pass replaces the one of the list before, whose pictures are not wanted any more.
  std::shared_ptr<images::Download_Pass> pass;
  if (state->context.http != nullptr) pass = std::make_shared<images::Download_Pass>(*state->context.http);
  if (state->pass) state->pass->cancel();
  state->pass = pass;
  for (const Badge& badge : list->badges()) {
    const std::string name = file_name_of(badge.uuid());
    // The name becomes part of a path and of an address. A badge that fails here gets no entry.
    if (!images::is_single_component(name)) continue;
    const std::string details_name = name + "_details";
    const std::string icon_url = "vlic://badges/" + version + "/" + name;
    add_entry(*state, badge.uuid(), {name, icon_url, icon_url + "_details"});
    any = true;
    // If either file is missing, both are fetched again. A file system error counts as missing,
    // since the error code form does not throw.
    if (fs::is_regular_file(directory / name, ec) && fs::is_regular_file(directory / details_name, ec)) continue;
    if (!images::is_https_address(badge.url())) {
      // A list may only point at the content service over https; one line per pass is enough.
      if (!reported_insecure) ResourceLogger()->warn("Badge images refused: {} is no https address", badge.url());
      reported_insecure = true;
      continue;
    }
    if (pass) cache_icons(state, *pass, directory, name, details_name, badge);
  }
  if (any) tell_changed(*state);
}

void Badges_Image_Manager::add_entry(State& state, const std::string& uuid, const Badge_Image_Entry& entry) {
  std::shared_ptr<const Table> seen = state.table.load();
  std::shared_ptr<const Table> next;
  do {
    // The first entry wins when a list names a uuid twice. The copy below is made anew on each
    // retry, because a failed exchange has replaced the snapshot it must extend.
    if (seen->count(uuid) != 0) return;
    auto copy = std::make_shared<Table>(*seen);
    copy->emplace(uuid, entry);
    next = std::move(copy);
  } while (!state.table.compare_exchange_weak(seen, next));
}

void Badges_Image_Manager::cache_icons(const std::shared_ptr<State>& state, images::Download_Pass& pass,
                                       const fs::path& directory, const std::string& icon_file,
                                       const std::string& details_file, const Badge& badge) {
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) fs::create_directory(directory, ec);
  // A page that drew the badge before its picture was here shows a broken image until it reads the list again.
  auto arrived = [weak = std::weak_ptr<State>(state)](bool written) {
    if (!written) return;
    if (auto alive = weak.lock()) tell_changed(*alive);
  };
  // Only the source address gets ".svg"; the file name has to match the one refresh_icons looks
  // for and puts into the "vlic" address.
  pass.add(badge.url() + ".svg", directory / icon_file, arrived);
  pass.add(badge.url() + "_details.svg", directory / details_file, arrived);
}

// The snapshot held here keeps the entry alive during the lookup, and the address is returned as a
// copy, so it outlasts a table replaced meanwhile.
std::string Badges_Image_Manager::get_icon_url(const std::string& uuid) const {
  const auto table = m_state->table.load();
  const auto it = table->find(uuid);
  return it == table->end() ? std::string() : it->second.icon_url;
}

std::string Badges_Image_Manager::get_details_url(const std::string& uuid) const {
  const auto table = m_state->table.load();
  const auto it = table->find(uuid);
  return it == table->end() ? std::string() : it->second.details_url;
}

}  // namespace com::velmora::client::ui::badges
