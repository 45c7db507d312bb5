// The fixed 1000-byte description of one endpoint that the Windows backend hands out through
// vl3soundbackend_enumDevices and vl3soundbackend_getDefaultDevice. Its first 504 bytes are the plug-in
// interface's BackendDeviceRecord (lengths, id, name), so a host that knows only those reads it unchanged; the
// interface name, the description and the form factor follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "velm_audio/velm_audio/private/sound_backend_plugin.h"

namespace com::velmora::audio::was {

inline constexpr size_t kRecordTextCapacity = 248;  // NUL included

struct Sound_Device_Record {
    uint8_t id_length;
    uint8_t name_length;
    uint8_t interface_name_length;
    uint8_t description_length;
    uint16_t form_factor;  // the low 16 bits of the endpoint's form factor
    uint8_t zero;          // always 0
    uint8_t reserved;
    char id[kRecordTextCapacity];
    char name[kRecordTextCapacity];
    char interface_name[kRecordTextCapacity];
    char description[kRecordTextCapacity];
};

static_assert(sizeof(Sound_Device_Record) == 1000);
static_assert(offsetof(Sound_Device_Record, form_factor) == 4 && offsetof(Sound_Device_Record, zero) == 6 &&
              offsetof(Sound_Device_Record, id) == 8 && offsetof(Sound_Device_Record, name) == 256 &&
              offsetof(Sound_Device_Record, interface_name) == 504 &&
              offsetof(Sound_Device_Record, description) == 752);
// The plug-in interface's record is a prefix of this one.
static_assert(offsetof(BackendDeviceRecord, id_length) == offsetof(Sound_Device_Record, id_length) &&
              offsetof(BackendDeviceRecord, name_length) == offsetof(Sound_Device_Record, name_length) &&
              offsetof(BackendDeviceRecord, id) == offsetof(Sound_Device_Record, id) &&
              offsetof(BackendDeviceRecord, name) == offsetof(Sound_Device_Record, name) &&
              sizeof(BackendDeviceRecord) <= sizeof(Sound_Device_Record));

// The host's view of a record: each text cut to its length byte, the form factor copied.
struct Sound_Device_Info {
    std::string id;
    std::string name;
    std::string interface_name;
    std::string description;
    int16_t form_factor = 0;
    bool operator==(const Sound_Device_Info&) const = default;
};

Sound_Device_Info info_of(const Sound_Device_Record& record);

// Stores a UTF-8 text into a record field with its NUL and its length byte: whole when it fits
// (kRecordTextCapacity - 1 bytes), else cut behind the last whole character that fits, so that one endpoint
// with a long name is still listed.
void put_record_text(char* field, uint8_t& length, const std::string& utf8);

// Stores `utf8_with_nul_count` converted bytes (the terminating NUL counted, as the conversion answers) into a
// text field and its length byte: the length is the count minus one.
void set_text_length(uint8_t& length, size_t utf8_with_nul_count);

}  // namespace com::velmora::audio::was
