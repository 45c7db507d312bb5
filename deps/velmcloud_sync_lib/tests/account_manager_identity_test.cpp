// The account manager's identity against the fake account service signing with a test chain: a sign-in without
// identity data renews it and signs in again with the new data, which is then kept; what a sign-in does with
// identity data that expires soon, does not verify, or whose key does not open; tokens made on the account pass
// on another installation that trusts the same root.
#include <gtest/gtest.h>

#include <thread>

#include "account_manager_fixture.h"
#include "mock/forwarding_cloud.h"
#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmcloud_sync_client_lib/tests/identity_fixture.h"
#include "velmora_common_lib/src/time/customtime.h"
#include "velmcloud_common/myvelmora_avatar_common.pb.h"
#include "velmcloud_common/myvelmora_user.pb.h"
#include "velmcloud_sync_client_lib/src/lib/signed_data.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"

namespace account_manager_test {
namespace {

using identity_test::Signing_Service;
using velmora_test::to_hex;

const uint64_t kStart = static_cast<uint64_t>(com::velmora::now_seconds());

// Waits (bounded) until `done` holds.
bool wait_until(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class AccountManagerIdentity : public Account_Manager_Fixture {
protected:
    AccountManagerIdentity()
    {
        // A current ed key, so that the sign-in loads the item master key.
        com::velmora::sync::encryption::Encryption maker;
        const std::string ed_key = maker.create_wrapped_password(
            com::velmora::sync::encryption::derive_login_key(kPassword, kEmail),
            com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail), kUuid);
        service->control({{"op", "account"}, {"uuid", kUuid}, {"key_hex", to_hex(ed_key)}});
        make_identity_manager(signer);
    }
    // The manager's I/O thread reads the root it was given until the manager ends, so the manager ends first.
    ~AccountManagerIdentity() override { manager.reset(); }

    // A manager that trusts `trusted`'s root; the service signs with `signer`.
    void make_identity_manager(const Signing_Service& trusted)
    {
        root = trusted.trusted_root();
        sign_identities(signer.signer_private, signer.chain);
        manager.reset();
        auto io = std::make_unique<boost::asio::io_context>();
        Cloud_Service_Urls urls;
        urls.authentication = {service->url("/authentication")};
        urls.user = {service->url("/user")};
        std::shared_ptr<com::velmora::myvelmora::sync::ICloud_Sync> cloud =
            std::make_shared<Cloud_Sync_Impl>(io.get(), urls, 30, Cloud_Transport_Options{service->ca_file(), {}});
        if (wrap_cloud)
            cloud = wrap_cloud(std::move(cloud));
        Account_Manager_Options options;
        options.ca_file = service->ca_file();
        options.clock = clock;
        options.identity_root = &root;
        IAccount_Manager::WebInfo web;
        web.web_api_url = service->url("/api/");
        manager = std::make_unique<Account_Manager_Impl>(&owner, std::move(cloud), std::move(io), 20, web, options);
    }

    size_t renewals() { return service->events("identity").size(); }

    bool has_line(const std::string& line)
    {
        const auto lines = sink.messages(com::velmora::logging::LogLevel_INFO, "");
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    size_t lines_of(const std::string& line)
    {
        const auto lines = sink.messages(com::velmora::logging::LogLevel_INFO, "");
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }

    // Signs in and waits until the renewed identity is kept (the login after the renewal carries it).
    void sign_in_with_identity()
    {
        ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
        ASSERT_TRUE(wait_until([&] {
            String out;
            return manager->get_myvlid_data(out) == Account_Error::no_error;
        })) << owner.trace();
        // The renewal drops the session; the sign-in after it brings a new one.
        ASSERT_TRUE(wait_until([&] {
            return owner.count(code(Error_Common::login_ok)) >= 2 && !manager->get_session().empty();
        })) << owner.trace();
        drain_io();
    }

    Signing_Service signer{30, kStart};
    com::velmora3::vl3cert::Key_Pair_Ptr root;
    velmora_test::Recording_Sink sink;
};

TEST_F(AccountManagerIdentity, ASignInWithoutIdentityRenewsItAndKeepsWhatTheNextSignInBrings)
{
    String none;
    EXPECT_EQ(manager->get_myvlid_data(none), Account_Error::not_initialized);
    sign_in_with_identity();
    const auto renewal = service->wait_events("identity", 1).at(0);
    EXPECT_TRUE(renewal["proof_valid"].get<bool>());
    EXPECT_EQ(renewal["error"], 0);
    EXPECT_TRUE(has_line("requested new myvlid data"));

    String out;
    ASSERT_EQ(manager->get_myvlid_data(out), Account_Error::no_error);
    const auto bytes = com::velmora::velmcrypto::base64_decode_to_bytes(out.text());
    com::velmora::myvelmora::proto::MyVelmoraIdData stored;
    ASSERT_TRUE(stored.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(to_hex(stored.user_public_key()), renewal["user_public_key"].get<std::string>());
    EXPECT_EQ(stored.account_creation_time(), reverse_bytes(1600000000)) << "kept in storage form";
    EXPECT_TRUE(stored.user_private_key().decrypted_user_private_key().empty())
        << "the form kept for storage and the page has no open key";

    // The form that signs a proof: the creation time as the service signed it and the key of the pair, open.
    std::string signing;
    Signing_Obstacle obstacle = Signing_Obstacle::damaged;
    ASSERT_EQ(manager->signing_identity_text(signing, obstacle), Account_Error::no_error);
    EXPECT_EQ(obstacle, Signing_Obstacle::none);
    const auto signing_bytes = com::velmora::velmcrypto::base64_decode_to_bytes(signing);
    com::velmora::myvelmora::proto::MyVelmoraIdData proving;
    ASSERT_TRUE(proving.ParseFromArray(signing_bytes.data(), static_cast<int>(signing_bytes.size())));
    EXPECT_EQ(proving.account_creation_time(), 1600000000u);
    const std::string& key = proving.user_private_key().decrypted_user_private_key();
    ASSERT_EQ(key.size(), 32u);
    uint8_t derived[32] = {};
    com::velmora3::vl3cert::public_from_private(derived, reinterpret_cast<const uint8_t*>(key.data()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(derived), 32), stored.user_public_key());
    EXPECT_EQ(proving.public_signature(), stored.public_signature());

    // The identity kept is valid: checking it again asks for nothing.
    ASSERT_TRUE(wait_until([&] { return manager->get_status() == Account_Status::connected; }));
    sink.clear();
    manager->check_myvlid();
    EXPECT_FALSE(has_line("requested new myvlid data"));
}

// The account's own avatar comes with a sign-in that carries the identity, signed by the service for it: kept
// when the signature holds under the reply's user certificate, left as it was when it does not, and an avatar
// without images is kept unchecked.
TEST_F(AccountManagerIdentity, TheSignInsAvatarIsKeptOnlyWhenTheServicesSignatureForTheAccountHolds)
{
    namespace pa = com::velmora::myvelmora::proto;
    const std::string myvlid = std::string(1, '\x01') + std::string(32, '\0');  // the fake's identity
    const auto signed_avatar = [&](const std::string& name) {
        pa::AvatarData data;
        auto* image = data.mutable_info()->add_map();
        image->set_state(static_cast<pa::AvatarState>(1));
        image->set_name(name);
        data.set_timestamp(kStart);
        data.set_sign(com::velmora::account::ed25519_sign(
            data.info().SerializeAsString() + myvlid + com::velmora::account::to_be_bytes(kStart), signer.signer_public,
            signer.signer_private));
        return data;
    };
    const auto reply_with = [&](const pa::AvatarData& avatar) {
        service->control({{"op", "account"},
                          {"uuid", kUuid},
                          {"user_avatar_hex", to_hex(avatar.SerializeAsString())},
                          {"user_cert_hex", to_hex(signer.chain)}});
    };
    const auto own = [&] {
        std::string out;
        return manager->own_avatar_data(out) == Account_Error::no_error ? out : std::string();
    };
    // A sign-in that asks for a new avatar list: a deletion is followed by one.
    const auto sign_in_again = [&] {
        const size_t logins = owner.count(code(Error_Common::login_ok));
        pa::user::RequestDeleteAvatarInfoRequest none;
        ASSERT_EQ(manager->request_avatar_delete(none.SerializeAsString(), nullptr), Account_Error::no_error);
        ASSERT_TRUE(wait_until([&] { return owner.count(code(Error_Common::login_ok)) > logins; })) << owner.trace();
        drain_io();
    };

    const pa::AvatarData first = signed_avatar("first.png");
    reply_with(first);
    sign_in_with_identity();
    EXPECT_EQ(own(), first.SerializeAsString());

    pa::AvatarData forged = signed_avatar("second.png");
    forged.mutable_info()->mutable_map(0)->set_name("forged.png");
    reply_with(forged);
    sink.clear();
    sign_in_again();
    EXPECT_EQ(own(), first.SerializeAsString()) << "a forged avatar replaced the kept one";
    const auto warnings = sink.messages(com::velmora::logging::LogLevel_WARNING, "");
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        "avatar certificate check failed - keep current avatar (if any) until avatar sign was refreshed"),
              warnings.end());

    pa::AvatarData removed;
    removed.set_timestamp(kStart + 1);
    reply_with(removed);
    sign_in_again();
    EXPECT_EQ(own(), removed.SerializeAsString());
}

TEST_F(AccountManagerIdentity, AServiceThatStillHoldsTheIdentityIsAskedForItBySigningInAgain)
{
    service->control({{"op", "account"},
                      {"uuid", kUuid},
                      {"identity",
                       {{"signer_private_hex", to_hex(signer.signer_private)},
                        {"chain_hex", to_hex(signer.chain)},
                        {"still_valid", true}}}});
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    ASSERT_EQ(service->wait_events("identity", 1).at(0)["error"], 107);
    // The 107 is followed by a second sign-in.
    ASSERT_TRUE(wait_until([&] { return owner.count(code(Error_Common::login_ok)) >= 2; })) << owner.trace();
    EXPECT_TRUE(has_line("tried to update myvlid data but still valid on myvl server side"));
    EXPECT_TRUE(has_line("do a login to get the myvlid on server side"));
    // A sign-in that still brings none does not ask again: that would go on without end.
    EXPECT_TRUE(has_line("the service holds myvlid data it does not send - not requested again"));
    EXPECT_EQ(lines_of("requested new myvlid data"), 1u);
    // The owner hears that the identity is not valid.
    owner.wait_for_count("identity:0", 1);
    EXPECT_EQ(owner.count("identity:0"), 1u) << owner.trace();
    EXPECT_EQ(owner.count("identity:1"), 0u) << owner.trace();
}

// The service says it still holds valid identity data, and the sign-in that follows brings data that does not
// verify: asking again at once would repeat the same answer and another sign-in without end. It is asked for
// again after the re-login back-off (20 s, then 80 s), one request and one sign-in each time. The owner hears
// once per back-off that the identity is not valid, and once that it is when a later sign-in brings data that
// verifies.
TEST_F(AccountManagerIdentity, IdentityDataThatNeverVerifiesIsAskedForAgainOnlyAfterABackOff)
{
    com::velmora::sync::encryption::Encryption keys;
    ASSERT_EQ(keys.unlock(velmora_test::from_hex(account_state()["key_hex"]),
                          com::velmora::sync::encryption::derive_login_key(kPassword, kEmail),
                          com::velmora::sync::encryption::derive_encryption_key(kPassword, kEmail), kUuid),
              0);
    auto record = signer.identity(keys, 1600000000);
    (*record.mutable_public_signature())[3] ^= 0x20;
    service->control({{"op", "account"},
                      {"uuid", kUuid},
                      {"identity_record_hex", to_hex(record.SerializeAsString())},
                      {"identity",
                       {{"signer_private_hex", to_hex(signer.signer_private)},
                        {"chain_hex", to_hex(signer.chain)},
                        {"still_valid", true}}}});
    size_t pauses = clock->pauses().size();
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    size_t logins = 2, requests = 1;  // the sign-in, its request, the sign-in the still-valid answer asks for
    for (const int32_t wait : {20'000, 80'000}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(clock->wait_for_pause(++pauses)) << "no back-off: " << service->events("json_login").size()
                                                     << " sign-ins, " << renewals() << " requests";
        EXPECT_EQ(clock->pauses().back(), wait);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(service->events("json_login").size(), logins) << "signed in again without waiting";
        EXPECT_EQ(renewals(), requests) << "asked again without waiting";
        EXPECT_TRUE(has_line("the service holds myvlid data that is not valid - requested again later"));
        EXPECT_EQ(owner.count("identity:0"), logins - 1) << owner.trace();
        sink.clear();
        clock->advance_ms(static_cast<uint64_t>(wait));
        ASSERT_EQ(service->wait_events("identity", ++requests).size(), requests);
        ASSERT_EQ(service->wait_events("json_login", ++logins).size(), logins);
    }
    // The service now holds data that verifies: the next sign-in brings it.
    ASSERT_TRUE(clock->wait_for_pause(++pauses));
    service->control({{"op", "account"},
                      {"uuid", kUuid},
                      {"identity_record_hex", to_hex(signer.identity(keys, 1600000000).SerializeAsString())}});
    clock->advance_ms(static_cast<uint64_t>(clock->pauses().back()));
    owner.wait_for_count("identity:1", 1);
    EXPECT_EQ(owner.count("identity:0"), logins - 1) << owner.trace();
    EXPECT_EQ(owner.count("identity:1"), 1u) << owner.trace();
}

// A service that signs identity data already expiring within the renewal lead: the sign-in after its `ok` would
// ask again at once, get the same, and sign in again without end. The data is kept, and asked for again only
// after the back-off (20 s, then 80 s), one request and one sign-in each time.
TEST_F(AccountManagerIdentity, IdentityDataSignedToExpireSoonIsAskedForAgainOnlyAfterABackOff)
{
    const Signing_Service short_lived(signer, 8, kStart);
    sign_identities(short_lived.signer_private, short_lived.chain);
    size_t pauses = clock->pauses().size();
    ASSERT_EQ(setup(kEmail, kPassword), Account_Error::no_error);
    size_t logins = 2, requests = 1;  // the sign-in, its request, the sign-in after the `ok`
    for (const int32_t wait : {20'000, 80'000}) {
        SCOPED_TRACE(wait);
        ASSERT_TRUE(clock->wait_for_pause(++pauses)) << "no back-off: " << service->events("json_login").size()
                                                     << " sign-ins, " << renewals() << " requests";
        EXPECT_EQ(clock->pauses().back(), wait);
        EXPECT_EQ(service->events("json_login").size(), logins) << "signed in again without waiting";
        EXPECT_EQ(renewals(), requests) << "asked again without waiting";
        String out;
        EXPECT_EQ(manager->get_myvlid_data(out), Account_Error::no_error) << "the signed data is kept";
        clock->advance_ms(static_cast<uint64_t>(wait));
        ASSERT_EQ(service->wait_events("identity", ++requests).size(), requests);
        ASSERT_EQ(service->wait_events("json_login", ++logins).size(), logins);
    }
    EXPECT_TRUE(has_line("the service signs myvlid data that expires within 10 days - requested again later"));
    EXPECT_EQ(owner.count("identity:0"), 0u) << "valid data is no failed identity: " << owner.trace();
}

// One identity request at a time: an answer's completion that lives on after it ran (here a copy the cloud
// connection keeps) does not free the flag of the request made after it.
TEST_F(AccountManagerIdentity, ACompletionThatOutlivesItsAnswerLeavesTheNextRequestAlone)
{
    struct Keeping_Cloud final : velmora_test::Forwarding_Cloud {
        using Forwarding_Cloud::Forwarding_Cloud;
        void set_new_user_public_key(std::shared_ptr<com::velmora::myvelmora::proto::user::NewUserPublicKeyData> req,
                                     std::shared_ptr<com::velmora::myvelmora::proto::user::NewUserPublicKeyDataResponse> resp,
                                     const Cloud_Callback& done) override
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                kept.push_back(done);
            }
            m_inner->set_new_user_public_key(std::move(req), std::move(resp), done);
        }
        std::mutex mutex;
        std::vector<Cloud_Callback> kept;
    };
    std::shared_ptr<Keeping_Cloud> keeping;
    wrap_cloud = [&](auto inner) {
        keeping = std::make_shared<Keeping_Cloud>(std::move(inner));
        return keeping;
    };
    make_identity_manager(signer);
    sign_in_with_identity();
    ASSERT_TRUE(wait_until([&] { return manager->get_status() == Account_Status::connected; }));
    const size_t requests = renewals();
    service->fault("/user", {{"hold", "second"}});
    ASSERT_TRUE(manager->request_new_myvlid());
    service->wait_events("held", 1);
    // The earlier answers' completions end now; the outstanding request's stays.
    std::vector<velmora_test::Forwarding_Cloud::Cloud_Callback> gone;
    {
        std::lock_guard<std::mutex> lock(keeping->mutex);
        ASSERT_GE(keeping->kept.size(), 2u);
        auto outstanding = std::move(keeping->kept.back());
        keeping->kept.pop_back();
        gone.swap(keeping->kept);
        keeping->kept.push_back(std::move(outstanding));
    }
    gone.clear();
    EXPECT_FALSE(manager->request_new_myvlid()) << "a second request while one is outstanding";
    service->control({{"op", "release"}, {"name", "second"}});
    ASSERT_EQ(service->wait_events("identity", requests + 1).size(), requests + 1);
}

TEST_F(AccountManagerIdentity, TokensOfThisAccountPassOnAnotherInstallation)
{
    sign_in_with_identity();
    const std::string token = manager->create_vlchat_verification_token("room", "peer");
    const std::string identity_token = manager->create_vlchat_myvlid_token("hello");
    ASSERT_FALSE(token.empty());
    EXPECT_TRUE(manager->parse_vlchat_verification_token(token));
    EXPECT_TRUE(manager->parse_vlchat_myvlid_token(identity_token));

    // Another installation: its own copy of the root, nothing of this account.
    const auto elsewhere = signer.trusted_root();
    EXPECT_TRUE(verify_verification_token(token, "room", "peer", elsewhere, kStart + 60));
    const auto [valid, id] = verify_identity_token(identity_token, "hello", elsewhere, kStart + 60);
    EXPECT_TRUE(valid);
    EXPECT_FALSE(id.empty());
    EXPECT_TRUE(manager->verify_vlchat_verification_token(token, "room", "peer"));
    EXPECT_FALSE(manager->verify_vlchat_verification_token(token, "room", "other"));

    // A token of another account (another key, same root) is valid but not ours.
    auto keys = identity_test::unlocked_encryption("someone else");
    auto other = swap_creation_time(signer.identity(*keys, 1500000000));
    com::velmora::sync::encryption::Key_Record key;
    ASSERT_TRUE(keys->decrypt_key_record(other.user_private_key().encrypted_user_private_key(), key));
    other.mutable_user_private_key()->set_decrypted_user_private_key(
        identity_test::bytes_of(key.key.data(), key.key.size()));
    const std::string theirs = create_verification_token(other, "room", "peer", kStart);
    EXPECT_TRUE(manager->verify_vlchat_verification_token(theirs, "room", "peer"));
    EXPECT_FALSE(manager->parse_vlchat_verification_token(theirs));
}

TEST_F(AccountManagerIdentity, ASignInRenewsIdentityDataThatExpiresSoonOrDoesNotVerify)
{
    sign_in_with_identity();
    struct Case {
        const char* what;
        double days_left;
        bool break_signature;
        bool own_key;
        const char* line;
        bool renewed;
    } cases[] = {
        {"ends in 9.5 days", 9.5, false, true, nullptr, false},
        {"ends in 8 days", 8, false, true, "current myvlid data expires within 10 days - request new", true},
        {"bad signature, key opens", 30, true, true, "current myvlid data is invalid - request new", true},
        {"bad signature, key does not open", 30, true, false,
         "current myvlid data is invalid - blocked to request new", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Signing_Service row(signer, c.days_left, kStart);
        auto keys = c.own_key ? manager->encryption() : identity_test::unlocked_encryption("not this account");
        auto record = row.identity(*keys, 1600000000);
        if (c.break_signature)
            (*record.mutable_public_signature())[3] ^= 0x20;
        service->control(
            {{"op", "account"}, {"uuid", kUuid}, {"identity_record_hex", to_hex(record.SerializeAsString())}});
        sink.clear();
        const size_t renewed_before = renewals();
        const size_t logins = owner.count(code(Error_Common::login_ok));
        // The next sign-in brings the record.
        end_session_at_service();
        manager->refresh_session();
        ASSERT_TRUE(wait_until([&] { return owner.count(code(Error_Common::login_ok)) > logins; })) << owner.trace();
        if (c.line) {
            EXPECT_TRUE(has_line(c.line));
        }
        EXPECT_EQ(has_line("requested new myvlid data"), c.renewed);
        if (c.renewed) {
            // The renewal is signed and followed by a sign-in that keeps it.
            service->wait_events("identity", renewed_before + 1);
            ASSERT_TRUE(wait_until([&] { return owner.count(code(Error_Common::login_ok)) > logins + 1; }))
                << owner.trace();
        }
        drain_io();
        String out;
        EXPECT_EQ(manager->get_myvlid_data(out), Account_Error::no_error) << "a valid identity is kept";
    }
}


class AccountManagerAvatars : public AccountManagerIdentity {
protected:
    static std::string contact_key(int n)
    {
        com::velmora::myvelmora::proto::user::AvatarRequestID::MYVLKey key;
        key.set_id(std::string(1, '\x01') + std::string(32, static_cast<char>(n)));
        return key.SerializeAsString();
    }
    static std::string request_of(int count)
    {
        com::velmora::myvelmora::proto::user::RequestContactsAvatarInfoRequest request;
        for (int n = 0; n < count; ++n) {
            com::velmora::myvelmora::proto::user::AvatarRequestID::MYVLKey key;
            key.ParseFromString(contact_key(n));
            request.add_id()->mutable_key()->PackFrom(key);
        }
        return request.SerializeAsString();
    }
    // Avatar data of contact `n`, signed by `service` (a broken signature when `valid` is false).
    static std::string avatar_of(const Signing_Service& service, int n, bool valid)
    {
        com::velmora::myvelmora::proto::AvatarData data;
        data.mutable_info()->add_map()->set_name("image-" + std::to_string(n));
        data.set_timestamp(1600000000);
        com::velmora::myvelmora::proto::user::AvatarRequestID::MYVLKey key;
        key.ParseFromString(contact_key(n));
        std::string sign = com::velmora::account::ed25519_sign(
            data.info().SerializeAsString() + key.id() + com::velmora::account::to_be_bytes(1600000000),
            service.signer_public, service.signer_private);
        if (!valid)
            sign[0] ^= 1;
        data.set_sign(sign);
        com::velmora::myvelmora::proto::OptionalAvatarDataContactInfo contact;
        contact.set_myvlid(key.id());
        contact.set_user_cert(service.chain);
        data.mutable_optional()->PackFrom(contact);
        return data.SerializeAsString();
    }
    std::shared_ptr<com::velmora::common::Payload> payload = std::make_shared<com::velmora::common::Payload>();
};

TEST_F(AccountManagerAvatars, ContactsAreAskedForFifteenAtATimeAndOnlyVerifiedAvatarsReported)
{
    EXPECT_EQ(manager->request_contact_avatars(request_of(1), payload), Account_Error::invalid_data) << "no session";
    sign_in_with_identity();
    EXPECT_EQ(manager->request_contact_avatars("\xff\xff", payload), Account_Error::invalid_item_string);

    // Contact 0 has a verified avatar, 1 a broken one, 2 an entry without data, 4 contact 0's verified avatar;
    // 3 the service leaves out.
    service->control({{"op", "account"},
                      {"uuid", kUuid},
                      {"contact_avatars",
                       {{to_hex(contact_key(0).substr(2)), to_hex(avatar_of(signer, 0, true))},
                        {to_hex(contact_key(1).substr(2)), to_hex(avatar_of(signer, 1, false))},
                        {to_hex(contact_key(2).substr(2)), ""},
                        {to_hex(contact_key(4).substr(2)), to_hex(avatar_of(signer, 0, true))}}}});
    struct Case {
        int contacts;
        size_t batches;
        std::string reports;
    } cases[] = {
        {0, 1, "avatar:22+payload"},
        {15, 1, "avatar:22+payload"},
        {16, 2, "avatar:22 avatar:22+payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contacts);
        const std::string before = owner.trace();
        const size_t batches = service->events("avatars").size();
        ASSERT_EQ(manager->request_contact_avatars(request_of(c.contacts), payload), Account_Error::no_error);
        const std::string expected = before + " " + c.reports;
        EXPECT_EQ(owner.wait_for(expected), expected);
        const auto events = service->wait_events("avatars", batches + c.batches);
        EXPECT_EQ(events.size(), batches + c.batches);
    }
    // The 15-contact answer: 0 verified, 1 dropped, 2 without data, 4 dropped (another contact's avatar, however
    // well signed), the rest (left out) listed without data.
    const auto responses = owner.avatar_responses();
    com::velmora::myvelmora::proto::user::RequestContactsAvatarInfoResponse answer;
    ASSERT_TRUE(answer.ParseFromString(responses.at(1)));
    ASSERT_EQ(answer.data_size(), 13);
    com::velmora::myvelmora::proto::user::AvatarRequestID::MYVLKey first;
    ASSERT_TRUE(answer.data(0).id().key().UnpackTo(&first));
    EXPECT_EQ(first.SerializeAsString(), contact_key(0));
    EXPECT_TRUE(answer.data(0).has_info());
    for (int i = 1; i < answer.data_size(); ++i)
        EXPECT_FALSE(answer.data(i).has_info()) << i;

    // A failed second batch: the first is reported, then the connection error ends the run.
    service->fault("/user", {{"status", 200}});
    service->fault("/user", {{"status", 500}, {"body", "<html>down</html>"}});
    const std::string before = owner.trace();
    ASSERT_EQ(manager->request_contact_avatars(request_of(16), payload), Account_Error::no_error);
    const std::string expected = before + " avatar:22 avatar:1+payload";
    EXPECT_EQ(owner.wait_for(expected), expected);
}

}  // namespace
}  // namespace account_manager_test
