// The account side as the chat domain reaches it, over the account-service object: the chat part of the
// synchronisation (central chat credentials, the homebase list of the synchronised settings item), the
// account's chat service and the account's chat tokens.
//
// Any thread. The binding hands these to the chat domain after it made the account-service object and
// detaches them before that object goes; a detached set answers every request with its neutral value, as
// the chat domain's defaults do when it has none.
#pragma once

#include <memory>

#include "myvelmora/vlchat_services.h"

namespace com::velmora::client::ui {

class MyVelmora;

namespace myvelmora {

class VLChat_Account_Link {
 public:
  // `owner` is not owned: it lives until detach().
  explicit VLChat_Account_Link(MyVelmora& owner);
  ~VLChat_Account_Link();
  VLChat_Account_Link(const VLChat_Account_Link&) = delete;
  VLChat_Account_Link& operator=(const VLChat_Account_Link&) = delete;

  // The three parts, all over this link's owner.
  VLChat_Account_Services services() const;
  // Waits for calls in progress to end; later calls answer their neutral values.
  void detach();

  struct Gate;

 private:
  std::shared_ptr<Gate> m_gate;
};

}  // namespace myvelmora
}  // namespace com::velmora::client::ui
