/*
 * Builds and parses 512-byte ustar header records, and moves through an archive by way of four
 * callbacks. The stream counts its own position from the bytes it asks for and never queries the
 * callbacks for it. Reading a header always returns to the start of that record, so skipping,
 * searching and reading data can each parse the same header again. The count of bytes still due
 * links the calls on one member: it tells a data read whether a header must come first, and a data
 * write when to pad.
 */
#include "updater/tar_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace com::velmora::updater {
namespace {

constexpr size_t kNameField = 100;
constexpr size_t kPrefixField = 155;

// Offsets of the header record's fields.
enum : size_t {
    kName = 0,
    kMode = 100,
    kOwner = 108,
    kGroup = 116,
    kSize = 124,
    kMtime = 136,
    kChecksum = 148,
    kType = 156,
    kLinkname = 157,
    kMagic = 257,
    kVersion = 263,
    kUserName = 265,
    kGroupName = 297,
    kPrefix = 345,
};

// Leading spaces are skipped and the first byte that is no octal digit ends the number, so
// zero-ended, space-ended and completely filled fields all parse. A field without digits gives 0.
uint64_t octal(const unsigned char* field, size_t size) {
    size_t i = 0;
    while (i < size && field[i] == ' ') ++i;
    uint64_t value = 0;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0');
    return value;
}

uint64_t checksum_of(const unsigned char* record) {
    // Eight spaces of value 32 make 256, so the sum does not depend on what the checksum field
    // holds at the time. An all-zero record sums to 256.
    uint64_t sum = 256;  // the checksum field itself counts as eight spaces
    for (size_t i = 0; i < kTarRecord; ++i) {
        if (i < kChecksum || i >= kChecksum + 8) sum += record[i];
    }
    return sum;
}

std::string text_field(const unsigned char* field, size_t size) {
    // A text that fills its field has no zero byte after it; the field size then bounds the
    // string.
    const auto* end = static_cast<const unsigned char*>(std::memchr(field, 0, size));
    return std::string(reinterpret_cast<const char*>(field), end ? static_cast<size_t>(end - field) : size);
}

// Octal digits in a field of `size` bytes (at most size - 1 digits and a zero byte); a value too large for the
// field keeps its low digits.
void put_octal(unsigned char* field, size_t size, uint64_t value) {
    // A 64-bit value needs at most 22 octal digits.
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    } while (value != 0 && count < size - 1);
    // The digits were gathered lowest first and are turned round here. They start at the left of
    // the field without leading zeros: 0664 becomes "664" and a zero byte.
    for (size_t i = 0; i < count; ++i) field[i] = static_cast<unsigned char>(digits[count - 1 - i]);
    field[count] = 0;
}

}  // namespace

const char* tar_error_text(int code) {
    switch (code) {
    case kTarSuccess: return "success";
    case kTarFailure: return "failure";
    case kTarOpenFailed: return "could not open";
    case kTarReadFailed: return "could not read";
    case kTarWriteFailed: return "could not write";
    case kTarSeekFailed: return "could not seek";
    case kTarBadChecksum: return "bad checksum";
    case kTarNullRecord: return "null record";
    case kTarNotFound: return "file not found";
    default: return "unknown error";
    }
}

int parse_tar_header(const unsigned char* record, Tar_Header& header) {
    // This test has to come before the checksum: an all-zero record sums to 256 while its field
    // reads as 0, so it would be reported as a bad checksum instead of the end of the archive.
    if (record[kChecksum] == 0) return kTarNullRecord;
    // Nothing is stored in the header until the record has passed, so a failed parse leaves the
    // caller's values as they were.
    if (checksum_of(record) != octal(record + kChecksum, 8)) return kTarBadChecksum;
    header.mode = static_cast<uint32_t>(octal(record + kMode, 8));
    header.owner = static_cast<uint32_t>(octal(record + kOwner, 8));
    header.size = octal(record + kSize, 12);
    header.mtime = static_cast<uint32_t>(octal(record + kMtime, 12));
    header.type = record[kType];
    header.linkname = text_field(record + kLinkname, kNameField);
    const std::string name = text_field(record + kName, kNameField);
    // Six bytes are compared, the zero after "ustar" included. The GNU magic has a space there, so
    // its record does not count as ustar and its prefix field is ignored.
    const bool ustar = std::memcmp(record + kMagic, "ustar", 6) == 0 && std::memcmp(record + kVersion, "00", 2) == 0;
    const std::string prefix = ustar ? text_field(record + kPrefix, kPrefixField) : std::string();
    header.name = prefix.empty() ? name : prefix + "/" + name;
    return kTarSuccess;
}

int build_tar_header(const Tar_Header& header, unsigned char* record) {
    std::string name = header.name;
    std::string prefix;
    // A name of up to 99 characters stays whole and keeps a zero byte behind it in the field.
    if (name.size() > kNameField - 1) {
        // The first '/' that leaves at most 98 characters is taken, which gives the shortest
        // possible prefix. With 30 characters, a '/' and 89 more, the split falls at 30; the '/'
        // itself is not stored, and parsing puts it back.
        size_t slash = name.find('/');
        while (slash != std::string::npos && name.size() - slash - 1 > kNameField - 2) slash = name.find('/', slash + 1);
        if (slash == std::string::npos || slash > kPrefixField) return kTarWriteFailed;
        prefix = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    if (header.linkname.size() > kNameField) return kTarWriteFailed;
    // Both length checks come before this, so a refused header leaves the record untouched.
    // Clearing it also ends the short texts with zeros and fixes the unused bytes that the
    // checksum covers.
    std::memset(record, 0, kTarRecord);
    put_octal(record + kMode, 8, header.mode);
    put_octal(record + kOwner, 8, header.owner);
    put_octal(record + kSize, 12, header.size);
    put_octal(record + kMtime, 12, header.mtime);
    record[kType] = header.type == 0 ? '0' : static_cast<unsigned char>(header.type);
    std::memcpy(record + kName, name.data(), std::min(name.size(), kNameField));
    std::memcpy(record + kLinkname, header.linkname.data(), header.linkname.size());
    std::memcpy(record + kMagic, "ustar", 6);
    std::memcpy(record + kVersion, "00", 2);
    std::memcpy(record + kUserName, "nobody", 6);
    std::memcpy(record + kGroupName, "nobody", 6);
    std::memcpy(record + kPrefix, prefix.data(), prefix.size());
    // Taken once every other field is in place; a byte changed later would invalidate it.
    const uint64_t checksum = checksum_of(record);
    // Six digits with leading zeros, so the first byte is never the zero that marks a null record.
    // They suffice: 504 bytes of 255 plus 256 give 128776, below 262144.
    for (int i = 0; i < 6; ++i) record[kChecksum + i] = static_cast<unsigned char>('0' + ((checksum >> (3 * (5 - i))) & 7));
    record[kChecksum + 6] = 0;
    record[kChecksum + 7] = ' ';
    return kTarSuccess;
}

int Tar_Stream::raw_read(void* data, size_t size) {
    const int result = m_callbacks.read(data, size);
    m_position += size;
    return result;
}

int Tar_Stream::raw_write(const void* data, size_t size) {
    const int result = m_callbacks.write(data, size);
    m_position += size;
    return result;
}

int Tar_Stream::seek(uint64_t position) {
    const int result = m_callbacks.seek(position);
    m_position = position;
    return result;
}

int Tar_Stream::rewind() {
    // Forgetting the unread rest makes the next read_data start with a header instead of
    // continuing the old member.
    m_remaining = 0;
    m_last_header = 0;
    return seek(0);
}

int Tar_Stream::close() { return m_callbacks.close ? m_callbacks.close() : kTarSuccess; }

int Tar_Stream::read_header(Tar_Header& header) {
    m_last_header = m_position;
    unsigned char record[kTarRecord];
    int result = raw_read(record, sizeof record);
    if (result != kTarSuccess) return result;
    // Back to the start of the record, so the seek callback must be able to return by at least one
    // record.
    result = seek(m_last_header);
    if (result != kTarSuccess) return result;
    return parse_tar_header(record, header);
}

int Tar_Stream::read_data(void* data, size_t size) {
    // Zero means that no member is under way, so the stream must be standing on a header record
    // here.
    if (m_remaining == 0) {
        Tar_Header header;
        int result = read_header(header);
        if (result != kTarSuccess) return result;
        result = seek(m_position + kTarRecord);
        if (result != kTarSuccess) return result;
        m_remaining = header.size;
    }
    const int result = raw_read(data, size);
    if (result != kTarSuccess) return result;
    m_remaining = size > m_remaining ? 0 : m_remaining - size;
    // After the last byte the stream returns to the member's own header, not to the next one;
    // skip_entry then moves on from there.
    if (m_remaining == 0) return seek(m_last_header);
    return kTarSuccess;
}

int Tar_Stream::skip_entry() {
    Tar_Header header;
    const int result = read_header(header);
    if (result != kTarSuccess) return result;
    // Data takes up whole records: 5 bytes become 512, 512 stay 512 and 0 stay 0.
    const uint64_t padded = (header.size + kTarRecord - 1) / kTarRecord * kTarRecord;
    return seek(m_last_header + kTarRecord + padded);
}

int Tar_Stream::find_entry(const std::string& name, Tar_Header& header) {
    int result = rewind();
    if (result != kTarSuccess) return result;
    while ((result = read_header(header)) == kTarSuccess) {
        if (header.name == name) return kTarSuccess;
        // read_header stayed on this member's record, which is where skip_entry needs to begin.
        result = skip_entry();
        if (result != kTarSuccess) return result;
    }
    // Only a null record means that the name is absent; running out of data or a bad checksum
    // keeps its own code.
    return result == kTarNullRecord ? kTarNotFound : result;
}

int Tar_Stream::write_header(const Tar_Header& header) {
    unsigned char record[kTarRecord];
    const int result = build_tar_header(header, record);
    if (result != kTarSuccess) return result;
    m_remaining = header.size;
    return raw_write(record, sizeof record);
}

int Tar_Stream::write_file_header(const std::string& name, uint64_t size) {
    if (name.size() >= 256) return kTarWriteFailed;
    Tar_Header header;
    header.name = name;
    header.size = size;
    header.type = '0';
    header.mode = 0664;
    return write_header(header);
}

int Tar_Stream::write_directory_header(const std::string& name) {
    if (name.size() >= 256) return kTarWriteFailed;
    Tar_Header header;
    header.name = name;
    header.type = '5';
    header.mode = 0775;
    return write_header(header);
}

int Tar_Stream::write_data(const void* data, size_t size) {
    int result = raw_write(data, size);
    if (result != kTarSuccess) return result;
    m_remaining = size > m_remaining ? 0 : m_remaining - size;
    // Padding waits for the last piece, so data may come in pieces of any size. After a first
    // header and 5 bytes the position is 517, and 507 zeros complete the record.
    if (m_remaining == 0 && m_position % kTarRecord != 0) {
        const std::vector<unsigned char> zeros(kTarRecord - m_position % kTarRecord, 0);
        result = raw_write(zeros.data(), zeros.size());
    }
    return result;
}

int Tar_Stream::write_end() {
    const std::vector<unsigned char> zeros(2 * kTarRecord, 0);
    return raw_write(zeros.data(), zeros.size());
}

int open_tar_file(const std::string& path, const std::string& mode, std::unique_ptr<Tar_Stream>& out) {
    const char* file_mode = mode.find('r') != std::string::npos   ? "rb"
                            : mode.find('w') != std::string::npos ? "wb"
                            : mode.find('a') != std::string::npos ? "ab"
                                                                  : mode.c_str();
    std::FILE* raw = std::fopen(path.c_str(), file_mode);
    if (raw == nullptr) return kTarOpenFailed;
    // Copies of the callback share this flag, so the file is closed once although both an explicit
    // close and the destructor get here.
    auto closed = std::make_shared<bool>(false);
    Tar_Stream::Callbacks callbacks;
    callbacks.read = [raw](void* data, size_t size) {
        // A short read is a failure, so a file with less than one record cannot be opened for
        // reading.
        return std::fread(data, 1, size, raw) == size ? kTarSuccess : kTarReadFailed;
    };
    callbacks.write = [raw](const void* data, size_t size) {
        return std::fwrite(data, 1, size, raw) == size ? kTarSuccess : kTarWriteFailed;
    };
    callbacks.seek = [raw](uint64_t position) {
        return std::fseek(raw, static_cast<long>(position), SEEK_SET) == 0 ? kTarSuccess : kTarSeekFailed;
    };
    callbacks.close = [raw, closed]() {
        if (*closed) return kTarSuccess;
        *closed = true;
        return std::fclose(raw) == 0 ? kTarSuccess : kTarFailure;
    };
    auto stream = std::make_unique<Tar_Stream>(std::move(callbacks));
    // The check leaves the stream on its first header, ready for use.
    if (mode.find('r') != std::string::npos) {
        Tar_Header header;
        const int result = stream->read_header(header);
        if (result != kTarSuccess) {
            stream->close();
            return result;
        }
    }
    // Set only on success; until then the caller keeps the stream it already had.
    out = std::move(stream);
    return kTarSuccess;
}

}  // namespace com::velmora::updater
