// The account domain's methods that reach the account facade: each hands the page's arguments and its
// callback to the facade, which answers once (its failure value when the request is lost); without account
// services the page gets the method's default answer at once.
#include <exception>

#include "api/account_domain.h"
#include "binding/account_result_values.h"
#include "binding/vl_binding_browser.h"
#include "myvelmora/account.h"

namespace com::velmora::client::ui {

// Runs `call` before it returns, so the methods' lambdas may capture their parameters by
// reference. Exactly one path is taken: either `done` gets the defaults here, or `call` takes over
// the answer. That lets a caller move its callback inside `call`. The number and types of
// `defaults` must fit the signature of `done`, since they are passed on as they stand.
template <class Done, class Call, class... D>
void VLBindingBrowserAccount::withAccount(Done& done, Call&& call, const D&... defaults) {
  // Both steps can give null, a missing binding or a binding without services, and either one
  // leads to the defaults.
  MyVelmora* services = m_binding != nullptr ? m_binding->myVelmora() : nullptr;
  MyVelmora::Account* account = services != nullptr ? services->account() : nullptr;
  if (account == nullptr) {
    // Answers within the calling method, so the page's callback has already run when that method
    // returns.
    done(defaults...);
    return;
  }
  call(*account);
}

// The pattern most methods here follow: the callback is wrapped in the facade's completion type
// and the values after the lambda are the default answer. With no services the page gets code 0
// and an empty string, so 0 alone does not tell that the facade was asked.
void VLBindingBrowserAccount::loginAccount(std::string email, std::string password, std::string otp,
                                           Callback<uint32_t, const std::string&> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.login(email, password, otp, MyVelmora::Account::Login_Done(done)); },
              0u, std::string());
}

void VLBindingBrowserAccount::createAccount(std::string email, std::string username, std::string password,
                                            Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.create_account(email, username, password, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::resendActivation(std::string email, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.request_new_activation(email, MyVelmora::Account::Code_Done(done)); },
              0u);
}

// The callback takes two codes, hence two defaults; with a single 0u the call `done(defaults...)`
// would not compile.
void VLBindingBrowserAccount::changePassword(std::string current, std::string next, Callback<uint32_t, uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.change_password(current, next, MyVelmora::Account::Password_Done(done));
  }, 0u, 0u);
}

void VLBindingBrowserAccount::changeUsername(std::string password, std::string username, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.change_username(password, username, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::validatePassword(std::string password, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.validate_password(password, MyVelmora::Account::Code_Done(done)); },
              0u);
}

void VLBindingBrowserAccount::requestOwnMyvlAvatar(Callback<std::vector<PropertyMap>> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.request_own_myvl_avatar(MyVelmora::Account::Avatars_Done(done)); },
              std::vector<PropertyMap>());
}

// The answer is a bool, not a code, so the default is false where the code-answering methods give
// 0.
void VLBindingBrowserAccount::prerequestContactAvatars(std::vector<std::string> ids, Callback<bool> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.prerequest_contacts_avatars(ids, std::function<void(bool)>(done));
  }, false);
}

void VLBindingBrowserAccount::requestContactAvatar(std::string id, Callback<std::vector<PropertyMap>> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.request_contact_myvl_avatar(id, MyVelmora::Account::Avatars_Done(done));
  }, std::vector<PropertyMap>());
}

void VLBindingBrowserAccount::requestAvatarWithVlServerClientProperty(std::string property,
                                                                      Callback<std::vector<PropertyMap>> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.request_avatar_with_vl_server_client_property(property, MyVelmora::Account::Avatars_Done(done));
  }, std::vector<PropertyMap>());
}

namespace {

// One running upload in a count: it leaves the count at its end, or when its completion goes unanswered.
class Counted_Upload {
 public:
  // Counts from construction on. Sharing ownership of the counter keeps it alive for a completion
  // that runs after the domain object is gone.
  explicit Counted_Upload(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) { ++*m_count; }
  // Covers a completion that is destroyed without being called; otherwise the count would stay
  // raised for the rest of the run.
  ~Counted_Upload() { end(); }
  // One increment must be matched by one decrement, so an entry cannot be copied; completions
  // share it through a shared_ptr instead.
  Counted_Upload(const Counted_Upload&) = delete;
  Counted_Upload& operator=(const Counted_Upload&) = delete;
  void end() {
    // The exchange lets only the first caller decrement, even when an answer and the destructor
    // come from different threads. With one upload the count goes 0 to 1 in the constructor and
    // back to 0 at the first end(); the destructor's later end() finds true and leaves it at 0.
    if (!m_ended.exchange(true)) --*m_count;
  }

 private:
  std::shared_ptr<std::atomic<int>> m_count;
  std::atomic<bool> m_ended{false};
};

}  // namespace

void VLBindingBrowserAccount::uploadAvatar(std::string image, std::vector<uint32_t> states, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    // Created before the facade is called, so the upload is already counted if the answer comes
    // during that call. The completion holds a share of it, which keeps the entry counted after
    // this lambda returns.
    auto running = std::make_shared<Counted_Upload>(m_avatarUploads);
    MyVelmora::Account::Code_Done answered = [running, done](uint32_t code) mutable {
      // Leaves the count before the page is answered, so a callback that reads
      // avatarUploadsRunning no longer finds this upload in it.
      running->end();
      done(code);
    };
    try {
      // `answered` may be moved from by the time an exception arrives, which is why the handler
      // below works with its own `running` and `done`.
      a.upload_own_myvl_avatar(image, states, std::move(answered));
    } catch (const std::exception&) {
      // The image could not be read (no such file, too large, unreadable): nothing was sent.
      running->end();
      // The exception is turned into an ordinary error code, so the page gets its answer through
      // the callback and nothing is thrown out of uploadAvatar for a std::exception.
      done(static_cast<uint32_t>(::com::velmora::account::Management_Error::invalid_input_data));
    }
  }, 0u);
}

void VLBindingBrowserAccount::deleteAvatar(std::vector<uint32_t> states, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.request_avatar_delete_for_states(states, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

namespace {
// Error text for both the upload and the download default, so the two report missing account
// services with the same words.
constexpr char kNoAccountServices[] = "internal structures not initialized";
}  // namespace

// The defaults follow the callback's order: success, file id, error text, size. The size is
// written as uint64_t{0} to match the callback's type exactly.
void VLBindingBrowserAccount::myVlFileTransferUpload(std::string path, std::string userId, std::string roomId,
                                                     Callback<bool, std::string, std::string, uint64_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.file_transfer_upload_bytes(path, userId, roomId, MyVelmora::Account::Upload_Done(done));
  }, false, std::string(), std::string(kNoAccountServices), uint64_t{0});
}

void VLBindingBrowserAccount::myVlFileTransferDownload(
    const std::string& userId, const std::string& roomId, const std::string& fileId,
    std::function<void(bool, const std::string&, const std::string&)> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    // Moving the parameter out through the reference capture is sound only because withAccount
    // does not touch `done` again once it has run the lambda.
    a.file_transfer_download_bytes(userId, roomId, fileId, std::move(done));
  }, false, std::string(), std::string(kNoAccountServices));
}

// This callback has no place for an error text, so a file that is not cached and missing account
// services both arrive as false.
void VLBindingBrowserAccount::myVlFileTransferIsCached(const std::string& userId, const std::string& roomId,
                                                       const std::string& messageId, const std::string& fileId,
                                                       Callback<bool, std::string, std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.file_transfer_is_cached(userId, roomId, messageId, fileId, MyVelmora::Account::Cached_Done(done));
  }, false, std::string(), std::string());
}

// Like the other getters that call `done` themselves, this one reads the facade's value and
// answers before it returns; no completion is handed over. Callers must expect their callback to
// run inside the call.
void VLBindingBrowserAccount::getAccountUsername(Callback<std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_username()); }, std::string());
}

void VLBindingBrowserAccount::getAccountEmail(Callback<std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_email()); }, std::string());
}

void VLBindingBrowserAccount::getAccountMyvelmoraId(Callback<std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_myvl_id()); }, std::string());
}

void VLBindingBrowserAccount::getAccountPermissions(Callback<std::vector<std::string>> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_permissions()); }, std::vector<std::string>());
}

void VLBindingBrowserAccount::getAccountHashedPassword(Callback<std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_hashed_password()); }, std::string());
}

// The facade decides whether the sign-out takes place, and its code goes to the page unchanged; a
// non-zero code must not be treated as signed out.
void VLBindingBrowserAccount::logoutAccount(Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.logout(MyVelmora::Account::Code_Done(done)); }, 0u);
}

// A snapshot taken at the moment of the call. Changes made afterwards are not in it, which is why
// logoutAccountDroppingChanges takes the ids that were shown instead of dropping whatever is
// unsent.
void VLBindingBrowserAccount::getUnsentItemChanges(Callback<std::vector<PropertyMap>> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.unsent_changes()); }, std::vector<PropertyMap>());
}

void VLBindingBrowserAccount::logoutAccountDroppingChanges(std::vector<std::string> named, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.logout_dropping_changes(named, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::getMyvlAccountState(Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) { done(a.get_myvl_account_state()); }, 0u);
}

void VLBindingBrowserAccount::requestNewBackupKey(std::string password, Callback<uint32_t, std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.request_new_backup_key(password, MyVelmora::Account::Key_Done(done));
  }, 0u, std::string());
}

void VLBindingBrowserAccount::useBackupKey(std::string key, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.use_backup_key(key, MyVelmora::Account::Code_Done(done)); }, 0u);
}

void VLBindingBrowserAccount::startItemFallback(Callback<uint32_t, std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) { a.start_item_fallback(MyVelmora::Account::Key_Done(done)); }, 0u,
              std::string());
}

// Four defaults, the code and three strings, one for each argument of the callback.
void VLBindingBrowserAccount::generateOtpSetupSecret(std::string password,
                                                     Callback<uint32_t, std::string, std::string, std::string> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.generate_otp_setup_secret(password, MyVelmora::Account::Otp_Secret_Done(done));
  }, 0u, std::string(), std::string(), std::string());
}

void VLBindingBrowserAccount::confirmTwoFactorAuthTypeOtp(std::string password, std::string otp,
                                                          Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.confirm_two_factor_auth_type_otp(password, otp, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::removeTwoFactorAuthType(std::string password, uint32_t type, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.remove_two_factor_auth_type(password, type, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::updateTwoFactorAuthType(uint32_t type, Callback<uint32_t> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.update_two_factor_auth_type(type, MyVelmora::Account::Code_Done(done));
  }, 0u);
}

void VLBindingBrowserAccount::getTwoFactorAuthType(Callback<uint32_t, std::vector<uint32_t>> done) {
  withAccount(done, [&](MyVelmora::Account& a) {
    a.get_two_factor_auth_type(MyVelmora::Account::Auth_Types_Done(done));
  }, 0u, std::vector<uint32_t>());
}

void VLBindingBrowserAccount::getAccountData(std::vector<uint32_t> selectors, Callback<uint32_t, PropertyMap> done) {
  // Stands between facade and page: it turns the service's message into the page's map and passes
  // the code on as a number. Both the real answer and the default run through it.
  MyVelmora::Account::Account_Data_Done answer =
      [done](MyVelmora::Account::Return_Code error, const ::com::velmora::myvelmora::proto::user::UserAccountData& data) {
        const auto code = static_cast<uint32_t>(error);
        // The message is converted only for code 0; with an error its content is ignored and the
        // page gets an empty map.
        done(code, code == 0 ? accountDataToPropertyMap(data) : PropertyMap());
      };
  // The default has to be a message, not a map, because withAccount hands it to `answer`. With the
  // value-initialised code 0 the page then receives the conversion of an empty message, not the
  // bare {} that an error gives.
  const ::com::velmora::myvelmora::proto::user::UserAccountData empty;
  // `answer` is both the callback for the defaults and the completion moved into the facade; this
  // works because only one of the two uses happens.
  withAccount(answer, [&](MyVelmora::Account& a) { a.get_account_data(selectors, std::move(answer)); },
              MyVelmora::Account::Return_Code(), empty);
}

}  // namespace com::velmora::client::ui
