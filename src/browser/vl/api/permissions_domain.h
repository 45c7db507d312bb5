// The permissions domain of the page's API, one part of the binding object: permission lists and their
// changes for server groups, channel groups, channels, clients and clients in a channel, server and channel
// groups and their members, effective permissions, and the permission catalogue (kept per server build in the
// settings database). Every request is sent under a return code tagged with its connection and answered once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/vl_api_binding_base.h"

namespace com::velmora::client::ui {

class VLBindingBrowser;

class VLBindingBrowserPermissions : public VLBindingBasePermissions<VLBindingBrowserPermissions> {
 public:
  explicit VLBindingBrowserPermissions(VLBindingBrowser* core) : m_core(core) {}

  // Target kinds: 0 server group, 1 channel group, 2 channel, 3 client, 4 client in a channel (first id the
  // channel, second the client database id). Another kind answers 1538.
  // Equal requests (same connection, kind and ids as numbers) send one list request and get the same map;
  // the shared answer goes once the last of them has been answered.
  void requestPermissions(int32_t kind, uint64_t connectionId, std::string firstId, std::string secondId,
                          Callback<uint32_t, PropertyMap> done) override;
  void requestPermissionsAdd(int32_t kind, uint64_t connectionId, std::string firstId, std::string secondId,
                             bool continueOnError, PropertyMap permissions, Callback<uint32_t> done) override;
  void requestPermissionsDel(int32_t kind, uint64_t connectionId, std::string firstId, std::string secondId,
                             bool continueOnError, std::vector<uint32_t> permissionIds, Callback<uint32_t> done) override;
  void requestEffectivePermissions(uint64_t connectionId, std::string channelId, std::string databaseId,
                                   std::vector<uint32_t> permissionIds, Callback<uint32_t, PropertyMap> done) override;

  // Groups: kind 0 server group, 1 channel group; ids must be whole decimal numbers (1538 otherwise).
  void requestGroupCopy(uint64_t connectionId, int32_t kind, std::string name, int32_t type, std::string sourceId,
                        std::string targetId, Callback<uint32_t> done) override;
  void requestGroupAdd(uint64_t connectionId, int32_t kind, std::string name, int32_t type, Callback<uint32_t> done) override;
  void requestGroupDel(uint64_t connectionId, int32_t kind, std::string groupId, bool force, Callback<uint32_t> done) override;
  void requestServerGroupClientAction(uint64_t connectionId, bool add, std::string groupId, std::string databaseId,
                                      Callback<uint32_t> done) override;
  void requestServerGroupsByClientID(uint64_t connectionId, std::string databaseId, Callback<uint32_t> done) override;
  void requestServerGroupClientList(uint64_t connectionId, std::string groupId, bool withNames,
                                    Callback<uint32_t> done) override;
  void requestChannelGroupClientSet(uint64_t connectionId, std::vector<std::string> groupIds,
                                    std::vector<std::string> channelIds, std::vector<std::string> databaseIds,
                                    Callback<uint32_t> done) override;
  void requestGroupRename(uint64_t connectionId, int32_t kind, std::string groupId, std::string name,
                          Callback<uint32_t> done) override;
  void requestChannelGroupClientList(uint64_t connectionId, std::string channelId, std::string databaseId,
                                     std::string groupId, Callback<uint32_t> done) override;

  // The catalogue (permission_catalogue.cpp): "neededPermissions", then the stored catalogue of the server's
  // build as "permissionList", or the server asked for it.
  void retrievePermissions(uint64_t connectionId) override;
  // Sends the stored catalogue of the build, or asks the server when none is stored or it does not read whole.
  void loadPermissionList(uint64_t buildNumber, uint64_t connectionId, bool hotReload);

 private:
  // The requests waiting on one list request: its first one sent it, the equal ones joined; its answer takes
  // the list once and gives each the same map.
  struct ListAnswer {
    std::vector<Callback<uint32_t, PropertyMap>> callbacks;
  };
  // The list requests under way, by return code; an entry goes once its answer came.
  struct ListAnswers {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<ListAnswer>> byCode;
  };

 public:
  // How many shared answers are kept (tests).
  size_t sharedListAnswers() const;

 private:
  VLBindingBrowser* const m_core;
  const std::shared_ptr<ListAnswers> m_listAnswers = std::make_shared<ListAnswers>();
};

}  // namespace com::velmora::client::ui
