/*
 * Reads a tar archive inside an xz stream strictly forward, one entry after another. The tar
 * reader pulls its bytes through decompress(), so the decoder's total_out is also the position in
 * the tar data. next_header() relies on that to check that the previous entry was read in full and
 * to skip its padding. read_archived_file() combines the steps and gives one member in memory.
 */
#include "updater/archive_reader.h"

#include <algorithm>
#include <string>

#include "updater/errors.h"

namespace com::velmora::updater {
namespace {

constexpr size_t kInputBlock = 4096;

}  // namespace

Archive_Reader::Archive_Reader(std::istream& input)
    : m_input(input),
      m_in(kInputBlock),
      m_tar(Tar_Stream::Callbacks{[this](void* data, size_t size) { return decompress(data, size); },
                                  [](const void*, size_t) { return static_cast<int>(kTarWriteFailed); },
                                  [](uint64_t) { return static_cast<int>(kTarSuccess); },
                                  [] { return static_cast<int>(kTarSuccess); }}) {
    // UINT64_MAX sets no memory limit. The flag makes lzma_code() report an unsupported integrity
    // check, which decompress() treats as a failure.
    if (lzma_stream_decoder(&m_lzma, UINT64_MAX, LZMA_TELL_UNSUPPORTED_CHECK) != LZMA_OK) {
        throw Archive_Error("failed to initialize lzma decoder");
    }
}

Archive_Reader::~Archive_Reader() { lzma_end(&m_lzma); }

int Archive_Reader::decompress(void* data, size_t size) {
    m_lzma.next_out = static_cast<uint8_t*>(data);
    m_lzma.avail_out = size;
    while (m_lzma.avail_out > 0) {
        if (m_lzma.avail_in == 0) {
            m_input.read(reinterpret_cast<char*>(m_in.data()), static_cast<std::streamsize>(m_in.size()));
            const std::streamsize got = m_input.gcount();
            // The last block is usually short and sets failbit, so the byte count decides here and
            // not the stream's state.
            if (got <= 0 || m_input.bad()) return kTarReadFailed;
            m_lzma.next_in = m_in.data();
            m_lzma.avail_in = static_cast<size_t>(got);
        }
        // The end of the xz stream counts as a failure too, and next_header() turns that into
        // none.
        if (lzma_code(&m_lzma, LZMA_RUN) != LZMA_OK) return kTarReadFailed;
    }
    return kTarSuccess;
}

std::optional<Tar_Header> Archive_Reader::next_header() {
    if (m_lzma.total_out != m_data_end) throw Archive_Error("not all data was read!");
    if (m_padded_end != m_data_end) {
        unsigned char scratch[kTarRecord];
        decompress(scratch, static_cast<size_t>(m_padded_end - m_data_end));  // a failure shows in the header read
    }
    Tar_Header header;
    const int result = m_tar.read_header(header);
    if (result == kTarReadFailed) return std::nullopt;
    if (result != kTarSuccess) throw Archive_Error("failed reading header from archive");
    m_tar.set_remaining(header.size);
    m_data_end = m_lzma.total_out + header.size;
    // Rounds up to a whole record. With 512-byte records, a first entry of 700 bytes ends at 1212
    // and its padding at 1536, so the next call skips 324 bytes.
    m_padded_end = (m_data_end + kTarRecord - 1) / kTarRecord * kTarRecord;
    return header;
}

void Archive_Reader::read_data(void* data, size_t size) {
    if (m_tar.read_data(data, size) != kTarSuccess) throw Archive_Error("failed reading data from archive");
}

std::optional<Archived_File> read_archived_file(Archive_Reader& reader) {
    const std::optional<Tar_Header> header = reader.next_header();
    if (!header) return std::nullopt;
    if (header->size > kArchivedFileLimit) {
        throw Patch_Error("file in archive is larger then maximum of " + std::to_string(kArchivedFileLimit) + " bytes");
    }
    Archived_File file;
    file.name = header->name;
    // Grown as the data arrives, so that a header claiming more than the payload holds costs nothing.
    constexpr uint64_t kChunk = 4 * 1024 * 1024;
    // A member of 10 MiB arrives in steps of 4, 4 and 2 MiB; an empty one skips the loop.
    for (uint64_t done = 0; done < header->size;) {
        const uint64_t step = std::min(kChunk, header->size - done);
        file.data.resize(static_cast<size_t>(done + step));
        reader.read_data(file.data.data() + done, static_cast<size_t>(step));
        done += step;
    }
    return file;
}

}  // namespace com::velmora::updater
