// What the badge, chat, integration and account facades reach through the controller: the account manager's
// cloud services, the chat credentials and the payload cipher of the library, the reads of the stored account
// data, the avatar requests and the group chats.
#include <utility>

#include "sync/controller_log.h"
#include "sync/library_callbacks.h"
#include "sync/sync_controller.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_lib/src/lib/account_file_transfer.h"

namespace com::velmora::client::ui::sync {
namespace {

namespace interfaces = ::com::velmora::interfaces;
namespace account = ::com::velmora::account;

}  // namespace

::com::velmora::cloud::IBadges_Service* Sync_Impl::badges_service() {
  // Null when there is no account manager, which is also the case once shutdown() has released it,
  // so a caller has to test the result. The two getters below follow the same rule.
  return m_account_manager ? m_account_manager->get_badges_service() : nullptr;
}

::com::velmora::cloud::IVLChat_Service* Sync_Impl::vlchat_service() {
  return m_account_manager ? m_account_manager->get_chat_service() : nullptr;
}

::com::velmora::integration::IIntegration_Service* Sync_Impl::integration_service() {
  return m_account_manager ? m_account_manager->get_integration_service() : nullptr;
}

// Despite the name this is the library's encryption, not a one-way hash: check_hashed_data() is
// the way back. Without the library the result is empty, so a caller must not store it as if it
// were the sealed text.
std::string Sync_Impl::hash_plain_data(const std::string& plain) {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->encrypt_data(plain) : std::string();
}

// Returns the decrypted text, not a verdict on it; an empty string also stands for a library that
// is gone.
std::string Sync_Impl::check_hashed_data(const std::string& text) {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->decrypt_data(text) : std::string();
}

::com::velmora::sync::Chat_Credential_Set Sync_Impl::get_vlchat_credentials() {
  return m_sync_client_lib != nullptr ? m_sync_client_lib->get_vlchat_credentials()
                                      : ::com::velmora::sync::Chat_Credential_Set{};
}

// For callers that need no answer: without the library this does nothing and reports nothing.
void Sync_Impl::check_vlchat_credentials() {
  if (m_sync_client_lib != nullptr) m_sync_client_lib->renew_vlchat_credentials();
}

// A caller waiting on `done` is told false when there is nothing to ask, rather than never.
void Sync_Impl::check_vlchat_credentials(std::function<void(bool)> done) {
  if (m_sync_client_lib != nullptr)
    m_sync_client_lib->renew_vlchat_credentials(std::move(done));
  else if (done)
    done(false);
}

// Differs from check_vlchat_credentials() only in asking the library to ensure the credentials
// rather than renew them. Without the library `done` hears false on the caller's thread, before
// this returns, so the caller must not hold a lock that `done` takes.
void Sync_Impl::check_vlchat_credentials_once(std::function<void(bool)> done) {
  if (m_sync_client_lib != nullptr)
    m_sync_client_lib->ensure_vlchat_credentials(std::move(done));
  else if (done)
    done(false);
}

std::string Sync_Impl::own_avatar_data() {
  std::string data;
  // On an error, whatever the manager may have written into `data` is dropped, so a caller sees
  // either the bytes of a successful read or an empty string.
  if (!m_account_manager || m_account_manager->own_avatar_data(data) != Account_Error::no_error) return {};
  return data;
}

std::string Sync_Impl::account_id_text() { return m_account_manager ? m_account_manager->account_id_text() : std::string(); }

std::string Sync_Impl::account_certificate_text() {
  return m_account_manager ? m_account_manager->certificate_text() : std::string();
}

// Sorts the manager's answer into the three states of Signing_Identity: a text that can sign,
// nothing to prove, or an identity that exists but cannot sign now.
Signing_Identity Sync_Impl::signing_identity() {
  if (!m_account_manager) return {};
  std::string text;
  Signing_Identity::Obstacle obstacle = Signing_Identity::Obstacle::none;
  const Account_Error result = m_account_manager->signing_identity_text(text, obstacle);
  // The constructor turns an empty text into State::none, so success without a text does not count
  // as ready.
  if (result == Account_Error::no_error) return Signing_Identity(std::move(text));
  // Not initialized is the ordinary state without a signed-in account, so it yields `none` and is
  // not logged as an error.
  if (result == Account_Error::not_initialized) return {};
  log_error(std::string("The account identity cannot sign for voice servers: ") + account_error_text(result) + ", " +
            ::com::velmora::signing_obstacle_name(static_cast<uint32_t>(obstacle)));
  // If the manager failed without naming an obstacle, unreadable() records it as damaged, so the
  // caller still finds a reason.
  return Signing_Identity::unreadable(obstacle);
}

std::vector<std::string> Sync_Impl::account_permissions() {
  return m_account_manager ? m_account_manager->permissions() : std::vector<std::string>();
}

// True says only that the manager took the request without an error. With no manager the payload
// is dropped and the result is false.
bool Sync_Impl::request_contact_avatar_list(const std::string& request, PayloadPtr payload) {
  return m_account_manager &&
         m_account_manager->request_contact_avatars(request, std::move(payload)) == Account_Error::no_error;
}

bool Sync_Impl::read_avatar_data(const std::string& data, const std::string& myvlid, const std::string& chain) {
  return m_account_manager && m_account_manager->check_avatar(data, myvlid, chain);
}

// Gives the caller no result: with no manager the images and the payload are dropped and no
// callback runs from here.
void Sync_Impl::request_avatar_signed_urls(account::Avatar_Images images, PayloadPtr payload) {
  if (m_account_manager) m_account_manager->upload_own_avatar(std::move(images), std::move(payload));
}

void Sync_Impl::request_avatar_delete(const std::vector<uint32_t>& states, PayloadPtr payload) {
  // Without a manager this ends silently; the failure callback below covers only a request that
  // the manager turned down.
  if (!m_account_manager) return;
  ::com::velmora::myvelmora::proto::user::RequestDeleteAvatarInfoRequest request;
  // An empty `states` is not caught here: it reaches the manager as a request without images.
  for (const uint32_t state : states)
    request.add_images(static_cast<::com::velmora::myvelmora::proto::AvatarState>(state));
  // The payload is copied here, not moved, because the failure path below still has to hand it to
  // the callback.
  if (m_account_manager->request_avatar_delete(request.SerializeAsString(), payload) == Account_Error::no_error) return;
  log_warning("failed to trigger delete avatar");
  // Answers a refused request through the management callback, so that whoever waits on the
  // payload hears of it. It runs on this thread before the method returns, and reports
  // invalid_input_data whatever error the manager gave.
  m_account_callbacks->on_management_Ptr(account::Management_Error::invalid_input_data, std::move(payload));
}

namespace {

// The transfer's error text where the event handlers read it.
void note_error(const PayloadPtr& payload, const std::string& error) {
  // A success, which comes with an empty error, leaves the payload without an "error_msg" entry. A
  // null payload is allowed.
  if (payload && !error.empty()) payload->add_string("error_msg", error);
}

}  // namespace

bool Sync_Impl::file_transfer_upload_bytes(std::string&& bytes, const std::string& user_id, const std::string& room_id,
                                           PayloadPtr payload) {
  auto* transfer = m_account_manager ? m_account_manager->get_file_transfer() : nullptr;
  // On this early false no completion was registered, so on_file_upload_Ptr will not run for this
  // payload.
  if (transfer == nullptr) return false;
  // The manager shuts its cloud connection down before its callbacks go, so no transfer completes after them.
  auto* callbacks = m_account_callbacks.get();
  // The completion holds its own reference to the payload, which keeps it alive until the transfer
  // ends, but only a bare pointer to the callbacks. That pointer relies on the shutdown order
  // described above.
  return transfer->upload_bytes(std::move(bytes), user_id, room_id,
                                [callbacks, payload](bool ok, const std::string& file_id, const std::string& error) {
                                  // Comes before the callback, since the handlers it reaches read
                                  // the error from the payload.
                                  note_error(payload, error);
                                  callbacks->on_file_upload_Ptr(ok, file_id, payload);
                                });
}

bool Sync_Impl::file_transfer_download_bytes(const std::string& user_id, const std::string& room_id,
                                             const std::string& file_id, PayloadPtr payload) {
  auto* transfer = m_account_manager ? m_account_manager->get_file_transfer() : nullptr;
  if (transfer == nullptr) return false;
  // A bare pointer under the same shutdown order as in file_transfer_upload_bytes().
  auto* callbacks = m_account_callbacks.get();
  return transfer->download_bytes(user_id, room_id, file_id,
                                  [callbacks, payload](bool ok, std::string&& data, const std::string& error) {
                                    note_error(payload, error);
                                    // The downloaded bytes are moved on, so a large file is not
                                    // copied; `data` must not be read after this.
                                    callbacks->on_file_download_Ptr(ok, std::move(data), payload);
                                  });
}

std::vector<Item_Data> Sync_Impl::get_group_chats() {
  std::vector<Item_Data> out;
  if (m_sync_client_lib == nullptr) return out;
  interfaces::String_List local, remote;
  // The library fills both lists, but only the remote one is used, which matches add_group_chat()
  // storing its items at the remote location.
  m_sync_client_lib->get_group_chats(local, remote);
  for (const std::string& entry : remote.texts()) {
    Item_Data data;
    // One entry that does not parse costs only itself: of three entries with a broken second one,
    // the first and third are returned.
    if (!data.ParseFromString(entry)) {
      log_error("found invalid group chat item");
      continue;
    }
    out.push_back(std::move(data));
  }
  return out;
}

bool Sync_Impl::add_group_chat(const ::com::velmora::sync::proto::Group_Chats& chats) {
  if (m_sync_client_lib == nullptr) return false;
  Item_Data data;
  // Both ids are drawn anew on each call, so passing the same chats twice offers two distinct
  // items. To change an existing item, use update_group_chat() with its stored id.
  data.set_item_uuid(new_uuid());
  data.set_sync_version_uuid(new_uuid());
  // The type and the member filled below are set separately and have to agree.
  data.set_item_type(static_cast<uint32_t>(Item_Type::group_chats));
  *data.mutable_group_chats() = chats;
  return add_item(data.SerializeAsString(), Sync_Location::remote);
}

// Unlike the other updates, an update that changes nothing fails here.
bool Sync_Impl::update_group_chat(const Item_Data& item) {
  // The item goes over with the ids it carries; unlike add_group_chat(), no new version id is
  // drawn here.
  return m_sync_client_lib != nullptr &&
         m_sync_client_lib->update_item(Sync_Location::remote, interfaces::Const_String_Ref(item.SerializeAsString())) ==
             Item_Error::no_error;
}

}  // namespace com::velmora::client::ui::sync
