// Signed avatar data of contacts against a test service's chain: what is shown and what is dropped, and the
// names images are uploaded under (hashlib's SHA-256 as the reference).
#include "velmcloud_sync_client_lib/src/lib/account_avatars.h"

#include <gtest/gtest.h>

#include "identity_fixture.h"

using namespace identity_test;
using namespace com::velmora::account;
namespace pb_avatar = com::velmora::myvelmora::proto;

namespace {

const std::string kContact = std::string(1, '\x01') + std::string(32, '\x42');

pb_avatar::AvatarData signed_avatar(const Signing_Service& service, uint64_t timestamp, bool little_endian = false)
{
    pb_avatar::AvatarData data;
    auto* entry = data.mutable_info()->add_map();
    entry->set_state(static_cast<pb_avatar::AvatarState>(1));
    entry->set_name("ungWv48BzpBQUDeXa4iI7ADYaOWF3qctBDYfIAFa0");
    data.set_timestamp(timestamp);
    std::string stamp = to_be_bytes(timestamp);
    if (little_endian)
        stamp = std::string(stamp.rbegin(), stamp.rend());
    data.set_sign(ed25519_sign(data.info().SerializeAsString() + kContact + stamp, service.signer_public,
                               service.signer_private));
    pb_avatar::OptionalAvatarDataContactInfo contact;
    contact.set_myvlid(kContact);
    contact.set_user_cert(service.chain);
    data.mutable_optional()->PackFrom(contact);
    return data;
}

}  // namespace

TEST(AvatarFileName, IsTheDigestInBase64WithoutItsSpecialCharacters)
{
    // hashlib: base64(sha256(b"abc")) = "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="
    EXPECT_EQ(avatar_file_name("abc"), "ungWv48BzpBQUDeXa4iI7ADYaOWF3qctBDYfIAFa0");
    EXPECT_EQ(avatar_file_name(std::string(1000, 'x')), avatar_file_name(std::string(1000, 'x')));
    EXPECT_NE(avatar_file_name("abc"), avatar_file_name("abd"));
}

TEST(ContactAvatars, OnlyDataSignedForTheContactByAValidIdentityChainIsShown)
{
    const Signing_Service service(30);
    const auto root = service.trusted_root();
    const auto good = signed_avatar(service, 1600000000);
    struct Case {
        const char* what;
        std::function<void(pb_avatar::AvatarData&)> change;
        uint64_t now;
        bool shown;
    } cases[] = {
        {"as signed", [](auto&) {}, kNow, true},
        {"a time stamp years old is still shown", [&](auto& d) { d = signed_avatar(service, 1000); }, kNow, true},
        {"signed over a little-endian time stamp", [&](auto& d) { d = signed_avatar(service, 1600000000, true); },
         kNow, false},
        {"a sign of 63 bytes", [](auto& d) { d.mutable_sign()->pop_back(); }, kNow, false},
        {"a sign of 65 bytes", [](auto& d) { d.mutable_sign()->push_back('\0'); }, kNow, false},
        {"a changed info", [](auto& d) { d.mutable_info()->mutable_map(0)->set_name("other"); }, kNow, false},
        {"the chain has ended", [](auto&) {}, kNow + 31 * kDay, false},
        {"another Any type",
         [](auto& d) { d.mutable_optional()->set_type_url("type.googleapis.com/com.velmora.myvelmora.proto.AvatarInfo"); },
         kNow, false},
        {"the bare type name",
         [](auto& d) { d.mutable_optional()->set_type_url(std::string(avatar_contact_info_type)); }, kNow, false},
        {"another type-URL prefix",
         [](auto& d) { d.mutable_optional()->set_type_url("velmora.test/" + std::string(avatar_contact_info_type)); },
         kNow, true},
        {"a payload that does not parse", [](auto& d) { d.mutable_optional()->set_value("\xff\xff"); }, kNow, false},
        {"no payload", [](auto& d) { d.clear_optional(); }, kNow, false},
    };
    for (const auto& c : cases) {
        auto data = good;
        c.change(data);
        EXPECT_EQ(contact_avatar_verified(data, kContact, root, c.now), c.shown) << c.what;
    }
    EXPECT_FALSE(contact_avatar_verified(good, kContact, Signing_Service(30).trusted_root(), kNow)) << "another root";
    const std::string other = std::string(1, '\x01') + std::string(32, '\x43');
    EXPECT_FALSE(contact_avatar_verified(good, other, root, kNow)) << "asked for another contact";
}

TEST(ContactAvatars, TheChainMustEndInAnIdentitySigningBlock)
{
    const Signing_Service website(30, kNow, vl3cert::WEBSITE);
    const auto data = signed_avatar(website, 1600000000);
    EXPECT_FALSE(contact_avatar_verified(data, kContact, website.trusted_root(), kNow));

    const Signing_Service service(30);
    const std::string bytes = signed_avatar(service, 5).SerializeAsString();
    EXPECT_TRUE(check_avatar(bytes, kContact, service.chain, service.trusted_root(), kNow));
    EXPECT_FALSE(check_avatar(bytes, kContact.substr(1), service.chain, service.trusted_root(), kNow))
        << "another identity";
    EXPECT_FALSE(check_avatar("\x0a\xff", kContact, service.chain, service.trusted_root(), kNow));
}
