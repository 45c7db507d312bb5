#include "windows/soundbackend_was/common/was_device_record.h"

#include <cstring>

namespace com::velmora::audio::was {

namespace {
std::string counted(const char* text, uint8_t length)
{
    return std::string(text, length < kRecordTextCapacity ? length : kRecordTextCapacity - 1);
}
}  // namespace

Sound_Device_Info info_of(const Sound_Device_Record& record)
{
    return {counted(record.id, record.id_length), counted(record.name, record.name_length),
            counted(record.interface_name, record.interface_name_length),
            counted(record.description, record.description_length), static_cast<int16_t>(record.form_factor)};
}

void put_record_text(char* field, uint8_t& length, const std::string& utf8)
{
    size_t size = utf8.size();
    if (size > kRecordTextCapacity - 1) {
        size = kRecordTextCapacity - 1;
        // Back over continuation bytes (10xxxxxx) to the lead byte of the character that does not fit.
        while (size > 0 && (static_cast<unsigned char>(utf8[size]) & 0xC0) == 0x80) --size;
    }
    std::memcpy(field, utf8.data(), size);
    field[size] = '\0';
    length = static_cast<uint8_t>(size);
}

void set_text_length(uint8_t& length, size_t utf8_with_nul_count)
{
    length = static_cast<uint8_t>(utf8_with_nul_count > 0 ? utf8_with_nul_count - 1 : 0);
}

}  // namespace com::velmora::audio::was
