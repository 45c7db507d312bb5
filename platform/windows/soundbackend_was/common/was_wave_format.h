// The stream format records of the Windows audio engine, in their exact byte layout (packed), so that the
// negotiation logic can run and be tested away from Windows; the Windows build checks that they match the
// system's WAVEFORMATEX and WAVEFORMATEXTENSIBLE and reads the engine's records through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace com::velmora::audio::was {

enum : uint16_t {
    WAVE_TAG_PCM = 1,
    WAVE_TAG_IEEE_FLOAT = 3,
    WAVE_TAG_EXTENSIBLE = 0xFFFE,
};

struct Wave_Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    bool operator==(const Wave_Guid& other) const { return std::memcmp(this, &other, sizeof other) == 0; }
};

// {00000001-0000-0010-8000-00AA00389B71} and {00000003-...}.
inline constexpr Wave_Guid kSubtypePcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr Wave_Guid kSubtypeFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

#pragma pack(push, 1)
struct Wave_Format {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;  // bytes that follow (22 for the extensible form)
};
struct Wave_Format_Extensible {
    Wave_Format format;
    uint16_t valid_bits_per_sample;
    uint32_t channel_mask;
    Wave_Guid sub_format;
};
#pragma pack(pop)

static_assert(sizeof(Wave_Format) == 18 && sizeof(Wave_Format_Extensible) == 40);

// The extensible view of a format whose tag says it has one, else null.
inline Wave_Format_Extensible* extensible(Wave_Format* format)
{
    return format && format->format_tag == WAVE_TAG_EXTENSIBLE ? reinterpret_cast<Wave_Format_Extensible*>(format)
                                                              : nullptr;
}
inline const Wave_Format_Extensible* extensible(const Wave_Format* format)
{
    return extensible(const_cast<Wave_Format*>(format));
}

// 32-bit float samples, plain or extensible.
bool is_float32(const Wave_Format& format);

}  // namespace com::velmora::audio::was
