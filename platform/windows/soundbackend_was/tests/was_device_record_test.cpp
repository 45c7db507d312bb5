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

}  // namespace
}  // namespace com::velmora::audio::was
