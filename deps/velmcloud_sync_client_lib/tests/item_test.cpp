// The item envelope's accessors, the typed bodies and their holders, the hotkey-profile and config accessors,
// and the collision record.
#include "velmcloud_sync_client_lib/src/lib/collision.h"
#include "velmcloud_sync_client_lib/src/lib/item.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"

#include <gtest/gtest.h>

using namespace com::velmora::sync;
using com::velmora::interfaces::Const_String_Ref;
using com::velmora::interfaces::String;

namespace {

Item bookmark()
{
    Item item;
    item.set_type(Item_Type::bookmark);
    proto::Bookmark_Data body;
    body.set_name("home");
    item.set_bookmark(body);
    return item;
}

TEST(ItemEnvelope, IdentifierCodes)
{
    Item item;
    Uuid_Bytes id{};
    EXPECT_EQ(item.get_uuid(id), Item_Error::not_initialized);
    item.data().set_item_uuid("00112233-4455-6677-8899-aabbccddeef");  // 31 digits
    EXPECT_EQ(item.get_uuid(id), Item_Error::invalid_uuid);
    const UUID value = UUID::random();
    item.set_uuid(value.bytes());
    ASSERT_EQ(item.get_uuid(id), Item_Error::no_error);
    EXPECT_EQ(id, value.bytes());
    EXPECT_EQ(item.data().item_uuid(), value.to_string());
    EXPECT_EQ(item.get_sync_version(id), Item_Error::not_initialized);
    EXPECT_FALSE(item.has_sync_version());
}

TEST(ItemEnvelope, TypeFlagAndTime)
{
    Item item;
    item.set_type(Item_Type::unknown);
    Item_Type type = Item_Type::bookmark;
    EXPECT_EQ(item.get_type(type), Item_Error::not_initialized) << "unknown is not written";
    item.data().set_item_type(42);
    ASSERT_EQ(item.get_type(type), Item_Error::no_error);
    EXPECT_EQ(type, Item_Type::unknown);
    uint32_t flag = 0;
    EXPECT_EQ(item.get_manipulated(flag), Item_Error::not_initialized);
    item.set_manipulated(kItemDeleted);
    ASSERT_EQ(item.get_manipulated(flag), Item_Error::no_error);
    EXPECT_EQ(flag, kItemDeleted);
    uint64_t seconds = 0;
    EXPECT_EQ(item.get_timestamp(seconds), Item_Error::not_initialized);
    item.set_timestamp(12345);
    ASSERT_EQ(item.get_timestamp(seconds), Item_Error::no_error);
    EXPECT_EQ(seconds, 12345u);
}

TEST(ItemBodies, KindsAndBytes)
{
    Item item = bookmark();
    proto::Identity_Data identity;
    identity.set_nickname("keep");
    EXPECT_EQ(item.get_identity(identity), Item_Error::property_not_set);
    EXPECT_EQ(identity.nickname(), "keep") << "the out message is untouched";
    identity.set_is_default(true);
    EXPECT_EQ(item.set_identity(identity), Item_Error::no_error);
    EXPECT_TRUE(item.body_is(Item_Type::identity));
    EXPECT_FALSE(item.data().has_bookmark());

    Item whisper;
    proto::Whisper_list_data list;
    list.set_name("team");
    whisper.set_whisper_list(list);
    std::string bytes;
    ASSERT_EQ(whisper.get_body_bytes(bytes), Item_Error::no_error);
    EXPECT_EQ(bytes, list.SerializeAsString());
    Item empty;
    EXPECT_EQ(empty.get_body_bytes(bytes), Item_Error::property_not_set);

    proto::Contact contact;
    contact.set_custom_name("c");
    Item target;
    EXPECT_EQ(target.set_body_bytes(contact.SerializeAsString(), Item_Type::contacts), Item_Error::no_error);
    EXPECT_EQ(target.data().contact().custom_name(), "c");
    proto::Group_Chats chats;
    chats.set_category_name("g");
    EXPECT_EQ(target.set_body_bytes(chats.SerializeAsString(), Item_Type::group_chats), Item_Error::no_error);
    EXPECT_TRUE(target.data().has_group_chats());
    EXPECT_EQ(target.set_body_bytes("", static_cast<Item_Type>(10)), Item_Error::invalid_type);
    EXPECT_EQ(target.set_body_bytes("\xff\xff", Item_Type::bookmark), Item_Error::unable_to_serialize);
}

TEST(ItemBodies, IdentityHolderCodes)
{
    Item item;
    item.set_type(Item_Type::identity);
    proto::Identity_Data body;
    body.set_nickname("");
    item.set_identity(body);
    auto identity = make_identity(item);
    ASSERT_TRUE(identity);
    std::string text = "x";
    EXPECT_EQ(identity->get_nickname(text), Item_Error::property_not_set);
    EXPECT_EQ(identity->get_id_name(text), Item_Error::not_initialized);
    bool flag = true;
    EXPECT_EQ(identity->get_is_default(flag), Item_Error::not_initialized);
    EXPECT_FALSE(make_identity(bookmark()));
}

TEST(ItemWholes, SerialiseCopyIdentical)
{
    Item item = bookmark();
    item.set_uuid(UUID::random().bytes());
    const Item_Ptr copy = copy_item(item);
    EXPECT_TRUE(items_identical(item, *copy));
    copy->set_timestamp(1);
    EXPECT_FALSE(items_identical(item, *copy));
    EXPECT_FALSE(Item::parse("\x0a\xff"));
}

TEST(HotkeyProfileAccessors, DefaultFlagAndProfileUuid)
{
    Hotkey_Profile profile;
    bool flag = true;
    EXPECT_EQ(profile.get_profile_is_default(flag), Item_Error::not_initialized);
    profile.set_profile_is_default(false);
    ASSERT_EQ(profile.get_profile_is_default(flag), Item_Error::no_error);
    EXPECT_FALSE(flag);
    profile.data().set_uuid("not an id");
    Uuid_Bytes id{};
    id[0] = 7;
    EXPECT_EQ(profile.get_profile_uuid(id), Item_Error::invalid_uuid);
    EXPECT_EQ(id[0], 7);
    const UUID value = UUID::random();
    profile.set_profile_uuid(value.bytes());
    ASSERT_EQ(profile.get_profile_uuid(id), Item_Error::no_error);
    EXPECT_EQ(id, value.bytes());
}

TEST(ConfigAccessors, ChatCredentialsPresenceTokenAndDeData)
{
    proto::Config_data config;
    std::string token = "keep";
    EXPECT_EQ(get_global_presence_token(config, token), Item_Error::not_initialized);
    set_global_presence_token(config, "");
    ASSERT_EQ(get_global_presence_token(config, token), Item_Error::no_error);
    EXPECT_EQ(token, "");

    config.mutable_vlchat_credentials()->set_domain("d");
    config.mutable_vlchat_credentials()->set_username("u");
    EXPECT_FALSE(has_chat_credentials(config));
    std::string domain = "x", user = "x", password = "x";
    EXPECT_EQ(get_chat_credentials(config, domain, user, password), Item_Error::not_initialized);
    EXPECT_EQ(domain, "x");
    set_chat_credentials(config, "d", "u", "p");
    ASSERT_EQ(get_chat_credentials(config, domain, user, password), Item_Error::no_error);
    EXPECT_EQ(password, "p");

    proto::VLCHAT_DE_Data entry;
    entry.set_url("u1");
    add_chat_de_data(config, entry);
    EXPECT_EQ(get_chat_de_data(config).size(), 1u);
    set_chat_de_data(config, {});
    EXPECT_EQ(config.vlchat_de_data_size(), 0);
}

TEST(CollisionRecord, EqualsCloneAndSet)
{
    const Collision a("remote", "local", Collision_Options::use_local_item, Collision_Options::use_remote_item);
    Collision b("remote", "local", Collision_Options::use_local_item, Collision_Options::add_item);
    EXPECT_FALSE(a.equals(b));
    Collision* copy = new Collision(std::string(30000, 'r'), "local", Collision_Options::add_item,
                                    Collision_Options::move_to_local_item);
    Collision* clone = copy->clone();
    copy->release();
    String remote;
    clone->get_remote_item(remote);
    EXPECT_EQ(remote.text().size(), 30000u);
    clone->release();

    const std::string empty;
    const std::string local = "L";
    b.set(Const_String_Ref(empty), Const_String_Ref(local), 0, 4);
    int first = -1;
    unsigned second = 0;
    b.get_options(&first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 4u);
    String local_out;
    b.get_local_item(local_out);
    EXPECT_EQ(local_out.text(), "L");
}

}  // namespace
