// The badge image cache: keeps the newest global badge list, downloads each badge's icon and details image
// once per list version into "<cache>/badges/<version>/" and maps each badge uuid to the two "vlic://badges/"
// addresses the web UI loads (the image-cache scheme serves them from the same relative path).
//
// Lock-free for readers: the list and the uuid table are published as immutable snapshots through atomic
// shared pointers, so a lookup never waits and a replaced snapshot lives while a reader holds it. Caching
// passes run one at a time on the HTTP client's owner context (the shared I/O worker); a pass's downloads run
// one after the other (images::Download_Pass) and their handlers touch only their file.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "myvelmora/cache_images.h"
#include "velmcloud_common/global_badge_list.pb.h"

namespace com::velmora::client::ui::badges {

struct Badge_Image_Entry {
  std::string file_name;
  std::string icon_url;
  std::string details_url;
};

class Badges_Image_Manager {
 public:
  using BadgeList = ::com::velmora::myvelmora::proto::cloud::BadgeList;
  using Badge = ::com::velmora::myvelmora::proto::cloud::Badge;
  using Table = std::unordered_map<std::string, Badge_Image_Entry>;

  // The program's cache directory and HTTP client, or those given (tests).
  Badges_Image_Manager();
  explicit Badges_Image_Manager(images::Download_Context context);
  // A pass still queued does nothing once the manager is gone; downloads already started finish their file
  // and tell nobody.
  ~Badges_Image_Manager();
  Badges_Image_Manager(const Badges_Image_Manager&) = delete;
  Badges_Image_Manager& operator=(const Badges_Image_Manager&) = delete;

  // Takes a serialised BadgeList. One whose version, "updated" and badge count all equal the current list's
  // is ignored; a list that does not parse is dropped (logged once). Otherwise it becomes current and a
  // caching pass is queued. Returns at once.
  void set_badge_list(const std::string& serialised);
  // Called, on the HTTP client's thread, when a caching pass has handed out the list's addresses and when one
  // of its images has arrived: what a page shows of the catalogue is then worth reading again. Set it before
  // the first list.
  void set_on_changed(std::function<void()> changed);
  // Empty when the uuid has no entry (yet).
  std::string get_icon_url(const std::string& uuid) const;
  std::string get_details_url(const std::string& uuid) const;

  // The file name of a uuid: spaces become underscores.
  static std::string file_name_of(const std::string& uuid);

 private:
  struct State {
    images::Download_Context context;
    std::atomic<std::shared_ptr<const BadgeList>> list;
    std::atomic<std::shared_ptr<const Table>> table;
    std::atomic<bool> reported_bad_list{false};
    std::mutex changed_mutex;
    std::function<void()> changed;  // guarded by changed_mutex; cleared when the manager goes
    std::shared_ptr<images::Download_Pass> pass;  // the latest pass's downloads; on the owner context only
  };
  static void tell_changed(State& state);
  static void refresh_icons(const std::shared_ptr<State>& state);
  static void add_entry(State& state, const std::string& uuid, const Badge_Image_Entry& entry);
  static void cache_icons(const std::shared_ptr<State>& state, images::Download_Pass& pass,
                          const std::filesystem::path& directory, const std::string& icon_file,
                          const std::string& details_file, const Badge& badge);

  std::shared_ptr<State> m_state;
};

}  // namespace com::velmora::client::ui::badges
