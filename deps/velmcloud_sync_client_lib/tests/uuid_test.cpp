// The identifier's text form and its parse rules, and the event of one item change.
#include "velmcloud_sync_client_lib/src/lib/item_event.h"
#include "velmcloud_sync_client_lib/src/lib/std_wrappers.h"
#include "velmcloud_sync_client_lib/src/lib/uuid.h"

#include <gtest/gtest.h>

using namespace com::velmora::sync;
using com::velmora::interfaces::String;

namespace {

Uuid_Bytes counting(uint8_t step)
{
    Uuid_Bytes bytes{};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * step);
    return bytes;
}

TEST(UuidText, FormatsGroupsOfLowerCaseHex)
{
    EXPECT_EQ(UUID(counting(1)).to_string(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(UUID(counting(0x11)).to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    String out;
    UUID(counting(1)).to_string(out);
    EXPECT_EQ(out.text(), "00010203-0405-0607-0809-0a0b0c0d0e0f");
}

TEST(UuidText, ParseRules)
{
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"00112233-4455-6677-8899-aabbccddeeff", true},
        {"00112233445566778899AABBCCDDEEFF", true},          // no dashes, upper case
        {"0011-22334455-66778899aabb-ccdd-eeff", true},      // dashes elsewhere
        {"--00112233445566778899aabbccddeeff--", true},
        {"00112233-4455-6677-8899-aabbccddeef", false},      // 31 digits
        {"00112233-4455-6677-8899-aabbccddeeff0", false},    // 33 digits
        {"0011-233-4455-6677-8899-aabbccddeeff", false},     // the usual layout, a dash in place of a digit
        {"", false},
    };
    for (const Case& c : cases) {
        UUID value(counting(3));
        EXPECT_EQ(value.parse(c.text), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(value.bytes(), counting(0x11)) << c.text;
        else
            EXPECT_EQ(value.bytes(), counting(3)) << "a rejected length leaves the value: " << c.text;
    }
}

TEST(UuidText, ABadPairStopsWithZeroThere)
{
    UUID value(counting(3));
    EXPECT_FALSE(value.parse("zz112233445566778899aabbccddeeff"));
    EXPECT_EQ(value.bytes()[0], 0);
    EXPECT_EQ(value.bytes()[1], 3);
    UUID later(counting(3));
    EXPECT_FALSE(later.parse("0011zz33445566778899aabbccddeeff"));
    EXPECT_EQ(later.bytes()[0], 0x00);
    EXPECT_EQ(later.bytes()[1], 0x11);
    EXPECT_EQ(later.bytes()[2], 0);
    UUID dashed(counting(3));
    EXPECT_FALSE(dashed.parse("00zz2233-4455-6677-8899-aabbccddeeff")) << "the usual layout follows the same rule";
    EXPECT_EQ(dashed.bytes()[0], 0x00);
    EXPECT_EQ(dashed.bytes()[1], 0);
    EXPECT_EQ(dashed.bytes()[2], 6);
}

TEST(UuidGenerate, FreshBytesEachTime)
{
    const UUID a = UUID::random();
    const UUID b = UUID::random();
    EXPECT_FALSE(a.is_zero());
    EXPECT_FALSE(a == b);
}

TEST(ItemEvent, AccessorsAndEquality)
{
    const Item_Event sized(Item_Event_Kind::max_size_reached, "", counting(1), Item_Type::bookmark);
    String data("untouched");
    sized.get_item_data(data);
    EXPECT_EQ(data.text(), "");
    UUID id;
    sized.get_uuid(id);
    EXPECT_EQ(id.bytes(), counting(1));

    const Item_Event a(Item_Event_Kind::added, "x", counting(1), Item_Type::bookmark);
    const Item_Event b(Item_Event_Kind::added, "x", counting(1), Item_Type::identity);
    EXPECT_TRUE(a.equals(Item_Event(Item_Event_Kind::added, "x", counting(1), Item_Type::bookmark)));
    EXPECT_FALSE(a.equals(b));

    const std::vector<Item_Event> events = {a, b};
    const Item_Event_List list(events.begin(), events.end());
    ASSERT_EQ(list.size(), 2u);
    Item_Type type = Item_Type::unknown;
    list.at(1)->get_item_type(type);
    EXPECT_EQ(type, Item_Type::identity);
}

}  // namespace
