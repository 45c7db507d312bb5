#include "windows/soundbackend_was/common/was_device_record.h"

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

void set_text_length(uint8_t& length, size_t utf8_with_nul_count)
{
    length = static_cast<uint8_t>(utf8_with_nul_count > 0 ? utf8_with_nul_count - 1 : 0);
}

}  // namespace com::velmora::audio::was
