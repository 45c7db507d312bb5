// The payload of a patch behind its signed header: one XZ stream whose content is a tar archive, read
// strictly in order, member by member, without seeking. The stream's own integrity check is verified by
// liblzma (a check type it does not support is refused).
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include <lzma.h>

#include "updater/tar_stream.h"

namespace com::velmora::updater {

// Members larger than this are refused before their data is read.
inline constexpr uint64_t kArchivedFileLimit = 1073741824;

struct Archived_File {
    std::string name;
    std::vector<uint8_t> data;
};

class Archive_Reader {
public:
    // Reads from the stream's current position (just behind the patch header). Throws Archive_Error
    // "failed to initialize lzma decoder" when liblzma refuses.
    explicit Archive_Reader(std::istream& input);
    ~Archive_Reader();
    Archive_Reader(const Archive_Reader&) = delete;
    Archive_Reader& operator=(const Archive_Reader&) = delete;

    // The next member's header; none once the decompressed data has ended. Throws Archive_Error "not all
    // data was read!" when the previous member's data was not consumed, and "failed reading header from
    // archive" for a damaged or null record (the standard end records included).
    std::optional<Tar_Header> next_header();
    // The next `size` bytes of the current member; Archive_Error "failed reading data from archive".
    void read_data(void* data, size_t size);

private:
    int decompress(void* data, size_t size);

    std::istream& m_input;
    std::vector<uint8_t> m_in;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    Tar_Stream m_tar;
    uint64_t m_data_end = 0;
    uint64_t m_padded_end = 0;
};

// The next member whole; none when there are no more. Throws Patch_Error "file in archive is larger then
// maximum of 1073741824 bytes" for a larger member, before its data is read.
std::optional<Archived_File> read_archived_file(Archive_Reader& reader);

}  // namespace com::velmora::updater
