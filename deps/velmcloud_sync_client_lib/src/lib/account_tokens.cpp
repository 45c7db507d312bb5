// Authentication tokens: a signed-in installation asks the service for a token and hands it, with the items'
// encryption key sealed under a secret of the caller's, to another installation as a package text; that one
// opens the package and signs in with the token. Also the account's token list and the end of their access.
//
// The package: Base64 of an Auth_Token_Package holding the token, the 32-byte encryption key under
// AES-256-GCM (key: SHA-256 of the secret, a random 12-byte IV, no additional data), the Base64 tag and IV.
// Other installations read and write it, so its form stays as it is; an empty secret is refused both ways.
#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcloud_sync_client_lib/src/lib/account_manager_impl.h"
#include "velmcrypto/src/aes.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/drbg.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::account {

namespace mpb = myvelmora::proto;
namespace crypto = velmcrypto;

namespace {

constexpr size_t kKeySize = 32;

const uint8_t* bytes_of(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

std::string base64_of(const uint8_t* data, size_t size)
{
    return crypto::base64_encode_to_string(std::vector<uint8_t>(data, data + size));
}

// The bytes of a Base64 text; false for a text that is not Base64 or is empty.
bool from_base64(const std::string& text, std::string& out)
{
    const std::vector<uint8_t> bytes = crypto::base64_decode_to_bytes(text);
    out.assign(bytes.begin(), bytes.end());
    return !bytes.empty();
}

// A GCM context keyed with the SHA-256 digest of `secret`; null for an empty secret.
std::unique_ptr<crypto::aes::Gcm::Impl> package_cipher(const std::string& secret)
{
    if (secret.empty())
        return nullptr;
    uint8_t key[kKeySize];
    std::unique_ptr<crypto::aes::Gcm::Impl> gcm;
    crypto::aes::Gcm::create(gcm);
    const bool keyed = crypto::sha2::sha256(bytes_of(secret), secret.size(), key) == 0 && gcm && gcm->set_key(key);
    std::fill(std::begin(key), std::end(key), 0);
    return keyed ? std::move(gcm) : nullptr;
}

// The package text of `auth_token` and `encryption_key` under `secret`; empty on any failure.
std::string seal_package(const std::string& auth_token, const std::string& encryption_key, const std::string& secret)
{
    auto gcm = package_cipher(secret);
    uint8_t iv[crypto::aes::gcm_nonce_size];
    if (!gcm || encryption_key.empty() ||
        crypto::drbg::DRBG_Block_Ctr::fill_from_thread_generator(iv, sizeof iv) != 0)
        return {};
    auto [cipher, tag] = gcm->encrypt(bytes_of(encryption_key), iv, encryption_key.size());
    if (!cipher || !tag)
        return {};
    proto::Auth_Token_Package package;
    package.set_version(1);
    package.set_auth_token(auth_token);
    package.set_encrypted_encryption_password(reinterpret_cast<const char*>(cipher.get()), encryption_key.size());
    package.set_encryption_tag(base64_of(tag.get(), crypto::aes::gcm_tag_size));
    package.set_iv(base64_of(iv, sizeof iv));
    const std::string serialized = package.SerializeAsString();
    return base64_of(bytes_of(serialized), serialized.size());
}

// Opens a package text under `secret`: false for bad Base64, a message that does not parse, an IV that is not
// 12 bytes, a tag that is not 16, or a tag that does not authenticate (a wrong secret ends here).
bool open_package(const std::string& text, const std::string& secret, proto::Auth_Token_Package& package,
                  std::string& encryption_key)
{
    std::string serialized, iv, tag;
    if (!from_base64(text, serialized) || !package.ParseFromString(serialized) ||
        !from_base64(package.iv(), iv) || !from_base64(package.encryption_tag(), tag) ||
        iv.size() != crypto::aes::gcm_nonce_size || tag.size() != crypto::aes::gcm_tag_size ||
        package.encrypted_encryption_password().empty())
        return false;
    auto gcm = package_cipher(secret);
    if (!gcm)
        return false;
    const std::string& sealed = package.encrypted_encryption_password();
    crypto::aes::Gcm_Decrypted opened = gcm->decrypt(bytes_of(sealed), bytes_of(iv), sealed.size(), bytes_of(tag));
    if (opened.status != crypto::aes::Gcm_Status::ok || !opened.output)
        return false;
    encryption_key.assign(reinterpret_cast<const char*>(opened.output.get()), sealed.size());
    return true;
}

}  // namespace

bool Account_Manager_Impl::token_credentials(std::string& email, std::string& password,
                                             std::string* encryption_key)
{
    // Under the lock only because a logout replaces the store; nothing is sent with it held.
    Lock lock(m_mutex);
    return m_cloud && m_store->is_complete() && m_store->email(email) == Account_Error::no_error &&
           m_store->password(password) == Account_Error::no_error &&
           (!encryption_key || m_store->encryption_password(*encryption_key) == Account_Error::no_error);
}

void Account_Manager_Impl::send_auth_token_request(const std::string& email, const std::string& password,
                                                   std::function<void(const std::string&)>&& on_token)
{
    auto request = std::make_shared<mpb::AuthTokenRequest>();
    request->set_email(email);
    request->set_password(password);
    auto reply = std::make_shared<mpb::AuthTokenReply>();
    m_cloud->request_auth_token(std::move(request), reply,
                                [reply, on_token = std::move(on_token)](unsigned code, const std::string&) {
                                    const bool ok = code == 0 && reply->error() == mpb::ERROR_LOGIN_OK;
                                    on_token(ok ? reply->auth_token() : std::string());
                                });
}

void Account_Manager_Impl::create_authentication_token(const std::string& secret,
                                                       std::function<void(const std::string&)>&& done)
{
    std::string email, password, encryption_key;
    // Without a secret the package would carry the items' key under the digest of nothing.
    if (secret.empty() || !token_credentials(email, password, &encryption_key)) {
        done(std::string());
        return;
    }
    send_auth_token_request(email, password,
                            [done = std::move(done), encryption_key, secret](const std::string& token) {
                                done(token.empty() ? std::string() : seal_package(token, encryption_key, secret));
                            });
}

void Account_Manager_Impl::request_auth_token(std::function<void(const std::string&)>&& done)
{
    std::string email, password;
    if (!token_credentials(email, password, nullptr)) {
        done(std::string());
        return;
    }
    send_auth_token_request(email, password, std::move(done));
}

Account_Error Account_Manager_Impl::setup_sync_account_using_authentication_token(const std::string& text,
                                                                                  const std::string& secret,
                                                                                  Payload_Ptr payload)
{
    proto::Auth_Token_Package package;
    std::string encryption_key;
    if (!open_package(text, secret, package, encryption_key))
        return Account_Error::invalid_data;
    auto request = std::make_shared<mpb::AuthTokenLogin>();
    request->set_auth_token(package.auth_token());
    auto reply = std::make_shared<mpb::LoginSession>();
    m_cloud->login_with_auth_token(
        std::move(request), reply,
        [this, reply, auth_token = package.auth_token(), encryption_key, payload = std::move(payload),
         generation = get_request_generation().bytes()](unsigned code, const std::string&) {
            {
                // Taken over whatever the call's outcome, but never into the empty store of a later logout.
                Lock lock(m_mutex);
                if (m_request_generation.equals(generation)) {
                    m_store->set_auth_tokens(auth_token, "");
                    m_store->set_encryption_password(encryption_key);
                }
            }
            on_login_reply(code, reply, generation, payload, nullptr);
        });
    return Account_Error::no_error;
}

void Account_Manager_Impl::getAuthTokenList(
    std::function<void(const std::shared_ptr<mpb::login::AuthTokenListReply>&)>&& done)
{
    std::string email, password;
    if (!token_credentials(email, password)) {
        done(nullptr);
        return;
    }
    auto request = std::make_shared<mpb::login::AuthTokenListRequest>();
    request->set_email(email);
    request->set_password(password);
    auto reply = std::make_shared<mpb::login::AuthTokenListReply>();
    m_cloud->get_auth_token_list(std::move(request), reply,
                                 [reply, done = std::move(done)](unsigned code, const std::string&) {
                                     done(code == 0 ? reply : nullptr);
                                 });
}

void Account_Manager_Impl::expireAuthTokenAccess(std::function<void(bool)>&& done)
{
    std::string email, password;
    if (!token_credentials(email, password)) {
        done(false);
        return;
    }
    auto request = std::make_shared<mpb::login::AuthTokenExpireRequest>();
    request->set_email(email);
    request->set_password(password);
    auto reply = std::make_shared<mpb::login::AuthTokenExpireReply>();
    m_cloud->expire_auth_token_access(std::move(request), reply,
                                      [reply, done = std::move(done)](unsigned code, const std::string&) {
                                          done(code == 0 && reply->success());
                                      });
}

}  // namespace com::velmora::account
