// The 1000-byte endpoint record and the host's view of it.
#include <gtest/gtest.h>

#include <cstring>

#include "windows/soundbackend_was/common/was_device_record.h"

namespace com::velmora::audio::was {
namespace {

Sound_Device_Record record_with(const std::string& id, const std::string& name, const std::string& iface,
                                const std::string& desc, uint16_t form)
{
    Sound_Device_Record r;
    std::memset(&r, 0xAB, sizeof r);  // bytes behind each text are undefined
    auto put = [](char* field, uint8_t& length, const std::string& text) {
        std::memcpy(field, text.c_str(), text.size() + 1);
        set_text_length(length, text.size() + 1);
    };
    put(r.id, r.id_length, id);
    put(r.name, r.name_length, name);
    put(r.interface_name, r.interface_name_length, iface);
    put(r.description, r.description_length, desc);
    r.form_factor = form;
    r.zero = 0;
    return r;
}

TEST(WasDeviceRecord, LayoutOfTheThousandBytes)
{
    const Sound_Device_Record r = record_with("{0.0.0.00000000}.{A}", "Speakers", "High Definition Audio", "Speakers", 3);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(bytes[0], 20);
    EXPECT_EQ(bytes[1], 8);
    EXPECT_EQ(bytes[2], 21);
    EXPECT_EQ(bytes[3], 8);
    EXPECT_EQ(bytes[4], 3);  // headphones, little-endian
    EXPECT_EQ(bytes[5], 0);
    EXPECT_EQ(bytes[6], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), "{0.0.0.00000000}.{A}");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 256), "Speakers");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 504), "High Definition Audio");
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 752), "Speakers");
}

TEST(WasDeviceRecord, HostViewReadsTheLengthsAndThePluginPrefix)
{
    const std::string longest(247, 'n');
    const Sound_Device_Record r = record_with("id", longest, "", "desc", 3);
    EXPECT_EQ(info_of(r), (Sound_Device_Info{"id", longest, "", "desc", 3}));
    // A host that knows only the plug-in interface's record reads id and name from the same bytes.
    const auto* plain = reinterpret_cast<const BackendDeviceRecord*>(&r);
    EXPECT_EQ(std::string(plain->id, plain->id_length), "id");
    EXPECT_EQ(std::string(plain->name, plain->name_length), longest);
}

// An endpoint name longer than a field is cut behind its last whole character, never inside one.
TEST(WasDeviceRecord, LongTextsAreCutAtACharacterBoundary)
{
    const std::string a_umlaut = "\xc3\xa4", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    auto repeated = [](const std::string& piece, size_t times) {
        std::string out;
        for (size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    const struct {
        const char* what;
        std::string text;
        std::string stored;
    } cases[] = {
        {"fits", std::string(247, 'n'), std::string(247, 'n')},
        {"one byte over", std::string(248, 'n'), std::string(247, 'n')},
        {"two-byte character across the end", "long" + repeated(a_umlaut, 123), "long" + repeated(a_umlaut, 121)},
        {"three-byte character across the end", "x" + repeated(euro, 83), "x" + repeated(euro, 82)},
        {"four-byte character across the end", "ab" + repeated(clef, 62), "ab" + repeated(clef, 61)},
        {"character ending at the limit", "lon" + repeated(a_umlaut, 122) + "z", "lon" + repeated(a_umlaut, 122)},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        Sound_Device_Record r;
        std::memset(&r, 0xAB, sizeof r);
        put_record_text(r.name, r.name_length, c.text);
        EXPECT_EQ(info_of(r).name, c.stored) << c.what;
        EXPECT_EQ(r.name[r.name_length], '\0') << c.what;
        EXPECT_EQ(r.id_length, 0xAB) << c.what;   // nothing behind the field is touched
    }
}

}  // namespace
}  // namespace com::velmora::audio::was
