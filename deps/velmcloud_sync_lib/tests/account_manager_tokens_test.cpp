// Signing a second installation in with an authentication-token package against the fake account service on
// 127.0.0.1 (the package opened by Python's AESGCM as well), packages that do not open, the account's token
// list and the end of their access, a new account's registration, and a renewed session's queued action.
#include <future>

#include "account_manager_fixture.h"
#include "velmcloud_common/Account_Serializing.pb.h"
#include "velmcrypto/src/base64.h"

namespace account_manager_test {
namespace {

using com::velmora::account::proto::Auth_Token_Package;
using com::velmora::velmcrypto::base64_decode_to_bytes;
using com::velmora::velmcrypto::base64_encode_to_string;

constexpr const char* kSecret = "a long and private package secret";

std::string decode(const std::string& text)
{
    const auto bytes = base64_decode_to_bytes(text);
    return {bytes.begin(), bytes.end()};
}

std::string encode(const std::string& bytes)
{
    return base64_encode_to_string({bytes.begin(), bytes.end()});
}

Auth_Token_Package parse(const std::string& text)
{
    Auth_Token_Package package;
    EXPECT_TRUE(package.ParseFromString(decode(text)));
    return package;
}

std::string text_of(const Auth_Token_Package& package)
{
    return encode(package.SerializeAsString());
}

// Opens a package with python3-cryptography: prints the hex of the sealed key.
const char* const kPythonOpen = R"(
import sys, base64, hashlib
sys.path.insert(0, sys.argv[1])
import Account_Serializing_pb2
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
package = Account_Serializing_pb2.Auth_Token_Package()
package.ParseFromString(base64.b64decode(sys.argv[2], validate=True))
key = hashlib.sha256(sys.argv[3].encode()).digest()
sealed = package.encrypted_encryption_password + base64.b64decode(package.encryption_tag, validate=True)
print(AESGCM(key).decrypt(base64.b64decode(package.iv, validate=True), sealed, None).hex())
)";

class AccountManagerTokens : public Account_Manager_Fixture {
protected:
    // Signs the fixture's installation in with the account's current ed key.
    void sign_in()
    {
        seed_key(current_ed_key());
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
        ASSERT_TRUE(wait_ready());
        service->wait_events("json_login", 1);
    }

    std::string create_package(const std::string& secret)
    {
        std::promise<std::string> made;
        manager->create_authentication_token(secret, [&](const std::string& text) { made.set_value(text); });
        auto future = made.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    // How many calls of `method` the login service has answered, once at least `expected` have been reported
    // (their event lines are read apart from the replies).
    size_t login_calls(const std::string& method, size_t expected = 0)
    {
        return service
            ->wait_events("login", expected, [&](const nlohmann::json& e) { return e.value("method", "") == method; })
            .size();
    }

    std::shared_ptr<com::velmora::myvelmora::proto::login::AuthTokenListReply> token_list()
    {
        std::promise<std::shared_ptr<com::velmora::myvelmora::proto::login::AuthTokenListReply>> listed;
        manager->getAuthTokenList([&](const auto& reply) { listed.set_value(reply); });
        auto future = listed.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    bool expire_tokens()
    {
        std::promise<bool> expired;
        manager->expireAuthTokenAccess([&](bool success) { expired.set_value(success); });
        auto future = expired.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    static Payload_Ptr payload() { return std::make_shared<com::velmora::common::Payload>(); }
};

TEST_F(AccountManagerTokens, APackageFromOneInstallationSignsInAnotherThatOpensTheSameItems)
{
    sign_in();
    const std::string text = create_package(kSecret);
    ASSERT_FALSE(text.empty());
    const Auth_Token_Package package = parse(text);
    EXPECT_EQ(package.version(), 1u);
    EXPECT_EQ(package.encrypted_encryption_password().size(), 32u) << "the raw ciphertext of the 32-byte key";
    EXPECT_EQ(package.encryption_tag().size(), 24u);
    EXPECT_EQ(package.iv().size(), 16u);

    // An independent reader opens it to the account's encryption key.
    const auto opened = velmora_test::run_python(kPythonOpen, {VELMCLOUD_PB_PYTHON_DIR, text, kSecret});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(opened.out, velmora_test::to_hex(com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail)) +
                              "\n");

    Recording_Owner other_owner;
    auto other = new_manager(other_owner, service->url("/api/"));
    ASSERT_EQ(other->setup_sync_account_using_authentication_token(text, kSecret, payload()), Account_Error::no_error);
    const std::string signed_in = code(Account_Status::connected) + " " + code(Error_Common::login_ok);
    EXPECT_EQ(other_owner.wait_for(signed_in), signed_in);
    ASSERT_TRUE(wait_ready(*other));
    EXPECT_TRUE(same_item_key(*other->encryption(), *manager->encryption()))
        << "the second installation opens what the first seals";

    // Its next sign-in needs no package: the renewal token the service handed out signs it in, and the renewed
    // session's action runs before the owner hears the outcome.
    other->renew_session([&] { other_owner.note("renewed"); });
    const std::string renewed = signed_in + " renewed " + code(Error_Common::login_ok);
    EXPECT_EQ(other_owner.wait_for(renewed), renewed);
    EXPECT_EQ(login_calls("loginWithRenewalToken", 1), 1u);
    EXPECT_EQ(login_calls("loginWithAuthToken", 1), 1u);
    other->shutdown();
}

TEST_F(AccountManagerTokens, APackageThatDoesNotOpenIsRefusedAndNothingIsSent)
{
    EXPECT_EQ(create_package(kSecret), "") << "not signed in";
    sign_in();
    EXPECT_EQ(create_package(""), "") << "an empty secret would seal the key under the digest of nothing";
    EXPECT_EQ(login_calls("requestAuthToken"), 0u);

    const std::string good = create_package(kSecret);
    ASSERT_FALSE(good.empty());
    auto changed = [&](const std::function<void(Auth_Token_Package&)>& change) {
        Auth_Token_Package package = parse(good);
        change(package);
        return text_of(package);
    };
    auto flipped = [](std::string bytes, size_t at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string secret;
    } cases[] = {
        {"another secret", good, "another secret"},
        {"an empty secret", good, ""},
        {"an IV of 16 bytes", changed([](auto& p) { p.set_iv(encode(std::string(16, 'i'))); }), kSecret},
        {"a flipped ciphertext byte",
         changed([&](auto& p) { p.set_encrypted_encryption_password(flipped(p.encrypted_encryption_password(), 5)); }),
         kSecret},
        {"a flipped tag byte",
         changed([&](auto& p) { p.set_encryption_tag(encode(flipped(decode(p.encryption_tag()), 15))); }), kSecret},
        {"no ciphertext", changed([](auto& p) { p.clear_encrypted_encryption_password(); }), kSecret},
        {"not Base64", "%%not base64%%", kSecret},
        {"Base64 of no package", encode("\xff\xff\xff\xff"), kSecret},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->setup_sync_account_using_authentication_token(c.text, c.secret, payload()),
                  Account_Error::invalid_data)
            << c.name;
    drain_io();
    EXPECT_EQ(login_calls("loginWithAuthToken"), 0u);
}

TEST_F(AccountManagerTokens, TheTokenListAndTheEndOfTheirAccessFollowTheService)
{
    EXPECT_EQ(token_list(), nullptr) << "without account data nothing is sent";
    EXPECT_FALSE(expire_tokens());
    EXPECT_EQ(login_calls("getAuthTokenList") + login_calls("expireAuthTokenAccess"), 0u);

    sign_in();
    const std::string first = create_package(kSecret);
    ASSERT_FALSE(create_package(kSecret).empty());
    auto listed = token_list();
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->entries_size(), 2);
    EXPECT_NE(listed->entries(0).id(), listed->entries(1).id());

    EXPECT_TRUE(expire_tokens());
    listed = token_list();
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->entries_size(), 0);

    // An expired token's package still opens, but the service refuses its sign-in.
    Recording_Owner other_owner;
    auto other = new_manager(other_owner, service->url("/api/"));
    ASSERT_EQ(other->setup_sync_account_using_authentication_token(first, kSecret, payload()), Account_Error::no_error);
    EXPECT_EQ(other_owner.wait_for(code(Error_Common::login_otp_renewal_invalid)),
              code(Error_Common::login_otp_renewal_invalid));
    EXPECT_EQ(other->get_status(), Account_Status::disconnected);
    other->shutdown();
}

using AccountManagerCreate = AccountManagerTokens;

TEST_F(AccountManagerCreate, ANewAccountIsRegisteredUnderItsLoginKeyAndThenSignsIn)
{
    const std::string email = "New@Example.test";
    const std::string password = "a new long password";
    auto create = [&](const std::string& e, const std::string& p, const std::string& name) {
        return manager->create_account(Const_String(e), Const_String(p), Const_String(name), payload());
    };
    struct Refused {
        const char* name;
        std::string email, password, user_name;
    } refused[] = {
        {"an e-mail without @", "new.example.test", password, "newbie"},
        {"a password of 7 characters", email, "seven77", "newbie"},
        {"an empty user name", email, password, ""},
        {"a user name of 101 bytes", email, password, std::string(101, 'n')},
    };
    for (const auto& c : refused)
        EXPECT_EQ(create(c.email, c.password, c.user_name), Account_Error::invalid_data) << c.name;

    ASSERT_EQ(create(email, password, "newbie"), Account_Error::no_error);
    const std::string added = "management:" + std::to_string(static_cast<int>(Management_Error::add_user_success));
    EXPECT_EQ(owner.wait_for(added), added) << "nothing was sent for the refused input, nothing is reported";
    const auto events = service->wait_events("user", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value("method", ""), "addUser");
    const std::string new_uuid = events[0].value("account", "");
    EXPECT_EQ(account_state(new_uuid).value("username", ""), "newbie");
    EXPECT_EQ(manager->get_status(), Account_Status::disconnected) << "creating does not sign in";

    // The service knows it by the login key: the typed password signs it in, and its first ed key goes up.
    ASSERT_EQ(setup(email, password), Account_Error::no_error);
    owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
    ASSERT_TRUE(wait_ready());
    EXPECT_FALSE(account_state(new_uuid).value("key_hex", "").empty());

    // The same address in another case is taken; a call that fails is a connection error.
    ASSERT_EQ(create("NEW@example.TEST", password, "other"), Account_Error::no_error);
    const std::string taken = "management:" + std::to_string(static_cast<int>(Management_Error::email_already_taken));
    owner.wait_for(taken);
    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    ASSERT_EQ(create("third@example.test", password, "third"), Account_Error::no_error);
    const std::string failed =
        taken + " management:" + std::to_string(static_cast<int>(Management_Error::management_connection_error));
    const std::string trace = owner.wait_for(failed);
    EXPECT_TRUE(trace.ends_with(failed)) << trace;
}

using AccountManagerRenew = AccountManagerTokens;

TEST_F(AccountManagerRenew, ARenewedSessionRunsItsActionOnlyWhenTheServiceAnswers)
{
    sign_in();
    const size_t json_logins = service->events("json_login").size();
    manager->renew_session([&] { owner.note("renewed"); });
    const std::string renewed = code(Account_Status::connected) + " " + code(Error_Common::login_ok) + " " +
                                code(Account_Status::connecting) + " " + code(Account_Status::connected) +
                                " renewed " + code(Error_Common::login_ok);
    const std::string trace = owner.wait_for(renewed);
    EXPECT_TRUE(trace.ends_with(renewed)) << trace;
    EXPECT_EQ(service->wait_events("json_login", json_logins + 1).size(), json_logins + 1)
        << "without a session or token pair the JSON login signs in";

    // A login that cannot reach the service leaves the action unrun.
    service->fault(kPath, {{"status", 500}, {"body", "<html>down</html>"}});
    manager->renew_session([&] { owner.note("renewed"); });
    owner.wait_for(code(Error_Common::login_offline) + " " + code(Account_Status::pseudo_connected));
    drain_io();
    EXPECT_EQ(owner.count("renewed"), 1u);

    // restart_push, with no push connection, confirms the session: without one it signs in again, with one it
    // asks the service whether the session still holds.
    manager->restart_push();
    owner.wait_for(code(Account_Status::connected) + " " + code(Error_Common::login_ok));
    auto is_session = [](const nlohmann::json& e) { return e.value("method", "") == "session"; };
    const size_t sessions = login_calls("session");
    manager->restart_push();
    EXPECT_EQ(service->wait_events("login", sessions + 1, is_session).size(), sessions + 1);
}

}  // namespace
}  // namespace account_manager_test
