// The account facade's two-factor authentication and account data: the account manager answers each
// completion exactly once; the facade converts the service's codes where the page expects management codes.
#include "myvelmora/account.h"
#include "velmcloud_sync_client_lib/src/lib/Encryption.h"
#include "velmcloud_sync_client_lib/src/lib/enum_names.h"

namespace com::velmora::client::ui {
namespace {

namespace user = ::com::velmora::myvelmora::proto::user;

uint32_t management_code_of(MyVelmora::Account::Return_Code error) {
  return static_cast<uint32_t>(::com::velmora::to_management_error(static_cast<uint32_t>(error)));
}

// The returned function owns the completion, so it can still be called after the facade method
// that built it has returned.
std::function<void(MyVelmora::Account::Return_Code)> converted(MyVelmora::Account::Code_Done&& done) {
  return [done = std::move(done)](MyVelmora::Account::Return_Code error) { done(management_code_of(error)); };
}

}  // namespace

// Only the code and the picture are changed on the way to the page; the secret and the mime type
// go through as they come, also when the code reports an error.
void MyVelmora::Account::generate_otp_setup_secret(const std::string& password, Otp_Secret_Done&& done) {
  impl().generate_otp_setup_secret(
      password, [done = std::move(done)](Return_Code error, const std::string& secret, const std::string& image,
                                         const std::string& mime) {
        // The picture arrives as raw bytes and leaves as base64 text. An empty one skips the
        // encoder and stays an empty string.
        const std::string shown = image.empty() ? image : ::com::velmora::sync::encryption::to_base64(image);
        done(management_code_of(error), secret, shown, mime);
      });
}

void MyVelmora::Account::confirm_two_factor_auth_type_otp(const std::string& password, const std::string& otp,
                                                          Code_Done&& done) {
  impl().confirm_two_factor_auth_type_otp(password, otp, converted(std::move(done)));
}

// The page's number becomes the service's enum value by a plain cast, so both sides have to number
// the types alike.
void MyVelmora::Account::remove_two_factor_auth_type(const std::string& password, uint32_t type, Code_Done&& done) {
  impl().remove_two_factor_auth_type(password, static_cast<user::AuthType>(type), converted(std::move(done)));
}

// The code goes out as its plain number here, not through management_code_of as for confirming and
// removing, so a caller must not read the two kinds alike.
void MyVelmora::Account::update_two_factor_auth_type(uint32_t type, Code_Done&& done) {
  impl().update_two_factor_auth_type(static_cast<user::AuthType>(type),
                                     [done = std::move(done)](Return_Code error) { done(static_cast<uint32_t>(error)); });
}

// The types are copied in their order whatever the code says, so the completion has to look at the
// code first.
void MyVelmora::Account::get_two_factor_auth_type(Auth_Types_Done&& done) {
  impl().get_two_factor_auth_type([done = std::move(done)](Return_Code error, const std::vector<unsigned>& types) {
    done(static_cast<uint32_t>(error), std::vector<uint32_t>(types.begin(), types.end()));
  });
}

// Selectors keep their order and duplicates, and an empty list is passed on as empty. The
// completion is handed over unwrapped, so its code is not converted.
void MyVelmora::Account::get_account_data(const std::vector<uint32_t>& selectors, Account_Data_Done&& done) {
  std::vector<user::UserAccountDataSelector> wanted;
  wanted.reserve(selectors.size());
  for (uint32_t s : selectors) wanted.push_back(static_cast<user::UserAccountDataSelector>(s));
  impl().get_account_data(wanted, std::move(done));
}

}  // namespace com::velmora::client::ui
