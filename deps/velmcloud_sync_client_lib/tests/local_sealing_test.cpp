// What the library hands its host to store: under a master item password every item blob and every record
// sealed with encrypt_local carries none of the secrets and names in it, opens only with the same password, and
// a damaged blob is reported (10) and kept, never lost; an export that cannot seal answers 2 and leaves the
// host's set as it was. Without a password the host gets the plain bytes.
#include "velmcloud_sync_client_lib/src/lib/Sync_Client_Lib_Impl.h"

#include <gtest/gtest.h>

#include "item_fixtures.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

using namespace sync_test;
using com::velmora::interfaces::Const_String_Ref;
using com::velmora::interfaces::String_List;
using com::velmora::interfaces::make_const_string_list;

namespace {

// Passed to init wherever an engine needs a host. Each callback does nothing, so these tests judge
// the engine by its return codes, its getters and the lists it exports, not by what it reports to
// the host.
class Silent_Host : public ISync_Client_Lib_Func_Ptr {
public:
    void on_sync_error_Ptr(Sync_Error_Type) override {}
    void on_sync_status_Ptr(Sync_Status) override {}
    void on_item_events_Ptr(const IItem_Event_List&) override {}
    void on_collision_event_Ptr(const IConst_Collision&) override {}
};

// The current item cipher whose generator fails once `draws` fills were served (-1: never).
class Failing_Generator_Cipher final : public encryption::Encryption_Impl {
public:
    uint8_t version() const override { return m_real->version(); }
    std::string hash(const std::string& data) override { return m_real->hash(data); }
    std::string derive_key(const std::string& password, const std::string& salt, uint32_t iterations) override
    {
        return m_real->derive_key(password, salt, iterations);
    }
    // Forwarded calls run inside m_real, and random bytes that m_real draws for itself come from
    // its own generator. Only fills requested through this object's random_bytes count against
    // `draws`.
    std::pair<std::string, std::string> seal_with_new_key(const std::string& data) override
    {
        return m_real->seal_with_new_key(data);
    }
    // Serves a fill while `draws` is positive and counts it down; at 0 it returns an empty string,
    // which is how a failed generator looks to the caller. With draws = 2 the first two calls are
    // served, leaving 0, and the third and later ones fail. With -1 neither test matches, so every
    // call goes through and the counter stays put.
    std::string random_bytes(size_t count) override
    {
        if (draws == 0)
            return {};
        if (draws > 0)
            --draws;
        return m_real->random_bytes(count);
    }
    std::string gcm_seal(const std::string& plain, const std::string& key) override
    {
        return m_real->gcm_seal(plain, key);
    }
    std::string gcm_open(const std::string& wrapped, const std::string& key) override
    {
        return m_real->gcm_open(wrapped, key);
    }
    std::string encrypt_one(const std::string& plain) override { return m_real->encrypt_one(plain); }
    std::string encrypt_two(const std::string& plain) override { return m_real->encrypt_two(plain); }
    std::string decrypt_one(std::string_view sealed) override { return m_real->decrypt_one(sealed); }
    std::string decrypt_two(std::string_view sealed) override { return m_real->decrypt_two(sealed); }
    bool set_key_two(const std::string& key) override { return m_real->set_key_two(key); }
    bool set_key_one(const std::string& key) override { return m_real->set_key_one(key); }
    std::string encrypt_with_key(const std::string& plain, const std::string& key) override
    {
        return m_real->encrypt_with_key(plain, key);
    }
    std::string decrypt_with_key(const std::string& sealed, const std::string& key) override
    {
        return m_real->decrypt_with_key(sealed, key);
    }

    // Public so that a test can arm the failure in the middle of its run, once the set-up that
    // also needs random bytes is done.
    int draws = -1;

private:
    // Built for kCurrentVersion, so version() and the sealing forwarded here match what an engine
    // with the stock cipher writes. That is why a plain make_engine() can reopen blobs sealed
    // through this class.
    std::unique_ptr<encryption::Encryption_Impl> m_real =
        encryption::create_encryption_impl(encryption::kCurrentVersion);
};

// The texts searched for in sealed output: the master password itself, the names and passwords
// that secret_items puts into its three items, and the start of the record given to encrypt_local.
// A new secret in secret_items is covered only once it is listed here as well.
const char* const kSecrets[] = {"master-password-1", "bookmark-server-secret", "My Bookmark Name", "NickOfTheUser",
                                "chat-password-xyz", "chat-user-name", "login-key-text"};

class LocalSealing : public ::testing::Test {
protected:
    // Each engine gets an Encryption of its own, so two engines in a test share no key. A second
    // engine can open the first one's blobs only through the password given to its init, as after
    // a restart. The engine gets the address of the fixture's io; engines are locals of the test
    // body and so end before it.
    std::unique_ptr<Sync_Client_Lib_Impl> make_engine()
    {
        return std::make_unique<Sync_Client_Lib_Impl>(&io, std::make_shared<encryption::Encryption>(), nullptr,
                                                      nullptr);
    }

    // Bookmark, identity and config items carrying the test's names and secrets.
    std::vector<std::string> secret_items()
    {
        Item bookmark = make_item({Item_Type::bookmark, "My Bookmark Name", false});
        proto::Bookmark_Data body;
        // The body is read back before it is changed, so that the name given to make_item is still
        // in it when set_bookmark stores it with the password added.
        bookmark.get_bookmark(body);
        body.set_server_password("bookmark-server-secret");
        bookmark.set_bookmark(body);
        Item identity = make_item({Item_Type::identity, "NickOfTheUser", false});
        Item config = make_item({Item_Type::config, "c", false});
        proto::Config_data settings;
        set_chat_credentials(settings, "chat.example.org", "chat-user-name", "chat-password-xyz");
        config.set_config_data(settings);
        // The bookmark comes first: the test without a password adds only items[0] and looks for
        // the bookmark's server password in the result.
        return {bookmark.serialized(), identity.serialized(), config.serialized()};
    }

    // Exports through a fresh list and returns its texts. The check is an EXPECT because a fatal
    // gtest assertion cannot be used in a function that returns a value; after a failed export the
    // test goes on with whatever the list holds.
    std::vector<std::string> stored(Sync_Client_Lib_Impl& engine)
    {
        String_List out;
        EXPECT_EQ(engine.get_items_for_storage(out), Item_Error::no_error);
        return out.texts();
    }

    // Nothing in these tests runs it, so work an engine posts here is not carried out. What is
    // checked has to be complete when the engine's call returns.
    boost::asio::io_context io;
    Silent_Host host;
};

TEST_F(LocalSealing, SealedBlobsHoldNoSecretAndOpenOnlyWithThePassword)
{
    auto engine = make_engine();
    const std::string password = "master-password-1";
    ASSERT_EQ(engine->init(&host, make_const_string_list({}), Const_String_Ref(password)), Item_Error::no_error);
    for (const std::string& item : secret_items())
        ASSERT_EQ(engine->add_item(Sync_Location::local, Const_String_Ref(item)), Item_Error::no_error);
    const std::vector<std::string> blobs = stored(*engine);
    ASSERT_EQ(blobs.size(), 3u);
    std::string record;
    // Records take another path than items: the caller gets the sealed text back and keeps it, and
    // it is not part of the export. It must hide its content just as well, so it joins the blobs
    // in the search below.
    ASSERT_TRUE(engine->encrypt_local("login-key-text and the rest of an account record", record));
    std::vector<std::string> all = blobs;
    all.push_back(record);
    for (const std::string& blob : all) {
        for (const char* secret : kSecrets)
            EXPECT_EQ(blob.find(secret), std::string::npos) << secret;
    }
    // The blobs of one export start with the same 20 bytes, and the next export of the same items
    // starts differently. A salt drawn once per init would pass the first check and fail the
    // second.
    for (const std::string& blob : blobs)
        EXPECT_EQ(blob.substr(0, 20), blobs[0].substr(0, 20)) << "one salt per export";
    EXPECT_NE(stored(*engine)[0].substr(0, 20), blobs[0].substr(0, 20)) << "a fresh salt for the next";

    // The second engine knows only the password and the blobs. That it opens both the items and
    // the separate record shows that whatever else is needed to derive the key travels with the
    // sealed text.
    auto same = make_engine();
    ASSERT_EQ(same->init(&host, make_const_string_list(blobs), Const_String_Ref(password)), Item_Error::no_error);
    EXPECT_EQ(same->get_item_count(Item_Type::bookmark), 1u);
    EXPECT_EQ(same->get_vlchat_credentials().password, "chat-password-xyz");
    std::string opened;
    ASSERT_TRUE(same->decrypt_local(record, opened));
    // Compares the first 14 characters, the length of "login-key-text", which is the part of the
    // record that kSecrets looks for.
    EXPECT_EQ(opened.substr(0, 14), "login-key-text");

    // With the wrong password init reports the error, yet the engine stays usable: it shows no
    // bookmark and refuses the record, but its export still has three blobs. A host that stores
    // this export does not lose items over a mistyped password.
    auto other = make_engine();
    EXPECT_EQ(other->init(&host, make_const_string_list(blobs), Const_String_Ref(std::string("another-password"))),
              Item_Error::invalid_item_master_key);
    EXPECT_FALSE(other->decrypt_local(record, opened));
    EXPECT_EQ(other->get_item_count(Item_Type::bookmark), 0u);
    EXPECT_EQ(stored(*other).size(), 3u) << "what did not open is written back unchanged";
}

TEST_F(LocalSealing, ADamagedBlobAnswersTenAndIsKept)
{
    auto engine = make_engine();
    const std::string password = "master-password-1";
    ASSERT_EQ(engine->init(&host, make_const_string_list({}), Const_String_Ref(password)), Item_Error::no_error);
    for (const std::string& item : secret_items())
        ASSERT_EQ(engine->add_item(Sync_Location::local, Const_String_Ref(item)), Item_Error::no_error);
    std::vector<std::string> blobs = stored(*engine);
    // Flips one bit behind the first 20 bytes that an export's blobs share, so the damage is
    // confined to this one blob and the other two still open.
    blobs[1][30] = static_cast<char>(blobs[1][30] ^ 0x40);
    auto reloaded = make_engine();
    EXPECT_EQ(reloaded->init(&host, make_const_string_list(blobs), Const_String_Ref(password)),
              Item_Error::invalid_item_master_key);
    const std::vector<std::string> again = stored(*reloaded);
    ASSERT_EQ(again.size(), 3u) << "two sealed anew and the damaged one as it was";
    // The damaged blob is searched for by its exact bytes, not by position: the others are sealed
    // anew and look different, and the order of the export is not what matters here.
    EXPECT_NE(std::find(again.begin(), again.end(), blobs[1]), again.end());

    auto empty_first = make_engine();
    // blobs[0] is undamaged, so the error comes from the entry in front of it. One bad entry is
    // enough for the answer, even when an intact blob follows.
    EXPECT_EQ(empty_first->init(&host, make_const_string_list({"", blobs[0]}), Const_String_Ref(password)),
              Item_Error::invalid_item_master_key);
}

TEST_F(LocalSealing, AnExportThatCannotSealAnswersTwoAndTheHostKeepsItsSet)
{
    // The generator fails for the export's salt (first draw), or for the second item's IV after the salt and
    // the first item were sealed.
    for (const int draws : {0, 2}) {
        SCOPED_TRACE(draws);
        auto owned = std::make_unique<Failing_Generator_Cipher>();
        // The raw pointer is taken before ownership moves into the Encryption, because the test
        // has to reach the cipher afterwards. It is valid as long as the engine's Encryption
        // lives, here to the end of the loop body.
        Failing_Generator_Cipher* cipher = owned.get();
        Sync_Client_Lib_Impl engine(&io, std::make_shared<encryption::Encryption>(std::move(owned)), nullptr,
                                    nullptr);
        const std::string password = "master-password-1";
        ASSERT_EQ(engine.init(&host, make_const_string_list({}), Const_String_Ref(password)), Item_Error::no_error);
        for (const std::string& item : secret_items())
            ASSERT_EQ(engine.add_item(Sync_Location::local, Const_String_Ref(item)), Item_Error::no_error);
        String_List host_set;
        // A first export with the generator still unlimited gives the host a complete set, the one
        // that the failing export must not touch.
        ASSERT_EQ(engine.get_items_for_storage(host_set), Item_Error::no_error);
        const std::vector<std::string> previous = host_set.texts();
        ASSERT_EQ(previous.size(), 3u);

        // Armed only now, so the draws of init, add_item and the first export are not counted.
        // With 0 the salt fails at once; with 2 the salt and the first item's IV are served and
        // the third draw, the second item's IV, fails halfway through the set.
        cipher->draws = draws;
        EXPECT_EQ(engine.get_items_for_storage(host_set), Item_Error::unable_to_serialize);
        // Compares every text, not only the count: replacing a single blob by the one already
        // sealed anew would leave three entries and still mix two exports.
        EXPECT_EQ(host_set.texts(), previous) << "nothing replaced, added or half-written";

        // The previous set still opens in full.
        auto reloaded = make_engine();
        ASSERT_EQ(reloaded->init(&host, make_const_string_list(previous), Const_String_Ref(password)),
                  Item_Error::no_error);
        EXPECT_EQ(reloaded->get_item_count(Item_Type::bookmark), 1u);
        EXPECT_EQ(reloaded->get_vlchat_credentials().password, "chat-password-xyz");
    }
}

TEST_F(LocalSealing, AnExportReplacesTheHostsList)
{
    // The host reuses its list: what it held (a blob of an item gone since, an earlier export) is replaced by
    // the current set, sealed or plain.
    for (const char* password : {"", "master-password-1"}) {
        SCOPED_TRACE(password);
        auto engine = make_engine();
        ASSERT_EQ(engine->init(&host, make_const_string_list({}), Const_String_Ref(password)), Item_Error::no_error);
        for (const std::string& item : secret_items())
            ASSERT_EQ(engine->add_item(Sync_Location::local, Const_String_Ref(item)), Item_Error::no_error);
        String_List host_set;
        // A leftover from an earlier state in the host's list. If the export only appended, the
        // list would hold four entries and this text would still be found.
        com::velmora::interfaces::push_text(host_set, "blob of an item removed since");
        ASSERT_EQ(engine->get_items_for_storage(host_set), Item_Error::no_error);
        std::vector<std::string> first = host_set.texts();
        ASSERT_EQ(first.size(), 3u);
        EXPECT_EQ(std::find(first.begin(), first.end(), "blob of an item removed since"), first.end());
        // Exports again into the same list: the count has to stay 3, not grow to 6. The reload
        // below uses this second result, so it also shows that the replaced set is complete.
        ASSERT_EQ(engine->get_items_for_storage(host_set), Item_Error::no_error);
        EXPECT_EQ(host_set.size(), 3u) << "the second export is not added to the first";
        auto reloaded = make_engine();
        ASSERT_EQ(reloaded->init(&host, make_const_string_list(host_set.texts()), Const_String_Ref(password)),
                  Item_Error::no_error);
        EXPECT_EQ(reloaded->get_item_count(Item_Type::bookmark), 1u);
        EXPECT_EQ(reloaded->get_item_count(Item_Type::identity), 1u);
    }
}

TEST_F(LocalSealing, WithoutAPasswordTheHostGetsPlainItems)
{
    auto engine = make_engine();
    ASSERT_EQ(engine->init(&host, make_const_string_list({}), Const_String_Ref(std::string())), Item_Error::no_error);
    const std::vector<std::string> items = secret_items();
    ASSERT_EQ(engine->add_item(Sync_Location::local, Const_String_Ref(items[0])), Item_Error::no_error);
    const std::vector<std::string> blobs = stored(*engine);
    ASSERT_EQ(blobs.size(), 1u);
    // The reverse of the sealed case: the secret is readable in the blob, and Item::parse takes
    // the blob as it is, with no step in between.
    EXPECT_NE(blobs[0].find("bookmark-server-secret"), std::string::npos);
    EXPECT_TRUE(Item::parse(blobs[0]));
    std::string record;
    // Without a master password encrypt_local answers false and leaves the output empty; it does
    // not hand the plain text back as if it were sealed. Callers must check the result before they
    // store the record.
    EXPECT_FALSE(engine->encrypt_local("x", record));
    EXPECT_TRUE(record.empty());
    // Five characters are refused and six accepted. The refused try sets nothing, since the next
    // call still counts as the first; repeating the accepted password then answers already_set.
    EXPECT_EQ(engine->set_master_item_password("12345"), Password_Change_Error::invalid_password);
    EXPECT_EQ(engine->set_master_item_password("123456"), Password_Change_Error::no_error);
    EXPECT_EQ(engine->set_master_item_password("123456"), Password_Change_Error::already_set);
    EXPECT_TRUE(engine->has_master_item_password());
}

}  // namespace
