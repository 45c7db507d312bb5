#include "velm_audio/velm_audio/private/wave_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

namespace {

const char* const k_channel = "WaveReader";

const uint8_t k_subtype_pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                   0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint8_t k_subtype_float[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr uint16_t k_tag_pcm = 1;
constexpr uint16_t k_tag_float = 3;
constexpr uint16_t k_tag_extensible = 0xFFFE;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A chunk id of four printable ASCII characters: how a real header is told from the byte after an unpadded
// odd-sized chunk.
bool printable_id(const uint8_t* p)
{
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

int16_t float_to_16(float x)
{
    if (!(x == x))  // NaN
        return 0;
    const float scaled = x * 32767.0f;
    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32767.0f)
        return -32767;
    return static_cast<int16_t>(scaled);  // toward zero
}

}  // namespace

WaveReader::WaveReader(const std::string& path) : m_file(std::make_unique<AsyncFile>(path))
{
    if (!m_file->isOpen())
        m_file.reset();
    else
        m_file_size = m_file->fileSize();
}

WaveReader::~WaveReader()
{
    // A completion running now finishes without calling back or queuing another read. The file is destroyed
    // in place, so the pointer stays valid for a completion that had queued its next read just before: that
    // read is cancelled by the close.
    m_closing = true;
    delete m_file.get();
    m_file.release();
}

int32_t WaveReader::init(Init_Callback callback)
{
    VL_ASSERT(m_Init == false, k_channel);
    m_Init = true;
    if (!m_file)
        return ERROR_sound_open_wave;
    m_init_callback = std::move(callback);
    // The RIFF header and, in the same block, the first chunks.
    auto block = std::make_shared<AsyncBufferAlloc>(static_cast<int32_t>(k_walk_block));
    const auto queued =
        m_file->read(0, static_cast<int32_t>(k_walk_block), block,
                     [this](bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& buffer) {
                         int32_t result = ERROR_sound_read_wave;
                         if (ok && got >= 20 && !m_closing) {
                             const uint8_t* p = buffer->data();
                             m_block = buffer;
                             m_block_offset = 0;
                             m_block_bytes = got;
                             m_block_short = got < k_walk_block;
                             if (std::memcmp(p, "RIFF", 4) != 0)
                                 result = ERROR_sound_invalid_wave;
                             else if (std::memcmp(p + 8, "WAVE", 4) != 0)
                                 result = ERROR_sound_unsupported_wave;
                             else
                                 result = walkChunks(12, false);
                         }
                         if (result != ERROR_sound_need_more_data)
                             finishInit(result);
                     });
    if (queued != AsyncFile::IO_OK) {
        m_init_callback = nullptr;
        return ERROR_sound_open_wave;
    }
    return ERROR_ok;
}

void WaveReader::finishInit(int32_t result)
{
    m_block.reset();
    // Taken out first: the owner may destroy the reader from inside its callback.
    Init_Callback callback = std::move(m_init_callback);
    m_init_callback = nullptr;
    if (callback && !m_closing)
        callback(result);
}

const uint8_t* WaveReader::inBlock(uint64_t at, uint64_t length) const
{
    if (!m_block || at < m_block_offset || at + length > m_block_offset + m_block_bytes)
        return nullptr;
    return m_block->data() + (at - m_block_offset);
}

int32_t WaveReader::walkChunks(uint64_t offset, bool padded)
{
    for (;;) {
        if (m_closing)
            return ERROR_sound_read_wave;
        // What this step needs lies beyond the block: read the block that starts here. When that block is the
        // one just read and it still lacks them, the file ends too early.
        const bool fresh = m_block && m_block_offset == offset;
        const auto more = [&]() {
            return fresh && m_block_short ? static_cast<int32_t>(ERROR_sound_read_wave) : readBlock(offset, padded);
        };

        const uint8_t* header = inBlock(offset, 8);
        if (header == nullptr)
            return more();
        uint64_t header_offset = offset;
        if (padded) {
            // After an odd-sized chunk the next header follows a pad byte; some writers leave it out. A zero pad
            // byte can never start a chunk id, so a chunk id right at the unpadded position means the pad is
            // missing. (Testing only the padded position is not enough: there a shifted "data" header reads
            // as "ata" plus the first size byte, which is often printable too.)
            const uint8_t* after_pad = inBlock(offset + 1, 8);
            if (after_pad == nullptr && !(fresh && m_block_short))
                return more();
            if (after_pad != nullptr && !printable_id(header)) {
                header = after_pad;
                header_offset = offset + 1;
            }
        }
        const uint64_t payload_offset = header_offset + 8;
        file_pos = payload_offset;
        const uint32_t size = le32(header + 4);
        if (std::memcmp(header, "data", 4) == 0) {
            if (!format_ok)
                return ERROR_sound_invalid_wave;
            // Believe no more of the length than the file holds (a writer that never came back to fill it in
            // leaves 0xFFFFFFFF or 0).
            const uint64_t held = m_file_size > payload_offset ? m_file_size - payload_offset : 0;
            const uint64_t bytes = std::min<uint64_t>(size, held);
            frame_count = static_cast<uint32_t>(bytes / (static_cast<uint64_t>(bytes_per_sample) * channels));
            m_Ok = true;
            return ERROR_ok;
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size > k_max_format_size)
                return ERROR_sound_unsupported_wave;
            const uint8_t* payload = inBlock(payload_offset, size);
            if (payload == nullptr)
                return more();
            const int32_t parsed = parseFormat(payload, size);
            if (parsed != ERROR_ok)
                return parsed;
        }
        // Any other chunk is skipped by offset, whatever size it claims.
        offset = payload_offset + size;
        padded = (size & 1) != 0;
    }
}

int32_t WaveReader::readBlock(uint64_t offset, bool padded)
{
    // A step needs at most a pad byte, a header, the largest format payload and the next header.
    static_assert(k_walk_block >= 1 + 8 + k_max_format_size + 9, "a walk step fits one block");
    auto buffer = std::make_shared<AsyncBufferAlloc>(static_cast<int32_t>(k_walk_block));
    const auto queued = m_file->read(
        offset, static_cast<int32_t>(k_walk_block), buffer,
        [this, offset, padded](bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& b) {
            blockRead(ok, got, b, offset, padded);
        });
    VL_ASSERT(queued != AsyncFile::IO_WASBUSY, k_channel);
    return queued == AsyncFile::IO_OK ? ERROR_sound_need_more_data : ERROR_sound_read_wave;
}

void WaveReader::blockRead(bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& buffer, uint64_t offset,
                           bool padded)
{
    int32_t result = ERROR_sound_read_wave;
    if (ok && !m_closing) {
        m_block = buffer;
        m_block_offset = offset;
        m_block_bytes = got;
        m_block_short = got < k_walk_block;
        result = walkChunks(offset, padded);
    }
    if (result != ERROR_sound_need_more_data)
        finishInit(result);
}

int32_t WaveReader::parseFormat(const uint8_t* p, uint32_t size)
{
    // Nothing of an earlier format chunk stays in force.
    format_ok = false;
    is_float = false;
    is_extensible = false;
    channel_mask = 0;
    const uint16_t tag = size >= 2 ? le16(p) : 0;
    if (tag == k_tag_extensible) {
        is_extensible = true;
        if (size < 40)
            return ERROR_sound_unsupported_wave;
    } else if (tag == k_tag_float) {
        is_float = true;
        if (size < 16)
            return ERROR_sound_unsupported_wave;
    } else if (tag == k_tag_pcm) {
        if (size < 16)
            return ERROR_sound_unsupported_wave;
    } else {
        return ERROR_sound_unsupported_wave;
    }

    const uint16_t count = le16(p + 2);
    if (count == 0 || count > 31 || (count > 2 && !is_extensible))
        return ERROR_sound_unsupported_wave;
    channels = count;
    if (!is_extensible)
        channel_mask = channels == 1 ? 0x40000000u : 0x3u;

    const uint32_t rate = le32(p + 4);
    if (rate < 1 || rate > static_cast<uint32_t>(k_max_sample_rate))
        return ERROR_sound_unsupported_wave;
    sample_rate = static_cast<int32_t>(rate);
    const uint16_t bits = le16(p + 14);
    if (bits == 0 || bits > 32 || bits % 8 != 0)
        return ERROR_sound_unsupported_wave;
    bytes_per_sample = bits / 8;

    if (is_extensible) {
        const uint16_t extension = le16(p + 16);
        const uint16_t valid_bits = le16(p + 18);
        const uint32_t mask = le32(p + 20);
        if (extension != 22 || valid_bits > bits || std::popcount(mask) != channels)
            return ERROR_sound_unsupported_wave;
        channel_mask = mask;
        if (std::memcmp(p + 24, k_subtype_float, 16) == 0)
            is_float = true;
        else if (std::memcmp(p + 24, k_subtype_pcm, 16) != 0)
            return ERROR_sound_unsupported_wave;
    }
    if (is_float && bits != 32)
        return ERROR_sound_unsupported_wave;

    const uint64_t block = static_cast<uint64_t>(channels) * bytes_per_sample;
    if (le32(p + 8) != block * rate || le16(p + 12) != block)
        return ERROR_sound_invalid_wave;
    format_ok = true;
    return ERROR_ok;
}

int32_t WaveReader::readSamples(uint32_t first, uint32_t count, Read_Callback callback)
{
    VL_ASSERT(!m_BufferReadCallback, k_channel);
    VL_ASSERT(m_Ok, k_channel);
    const uint64_t frame_bytes = static_cast<uint64_t>(bytes_per_sample) * channels;
    const uint64_t size = frame_bytes * count;
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return ERROR_sound_read_wave;
    m_BufferReadCallback = std::move(callback);
    const uint64_t offset = file_pos + frame_bytes * first;
    auto buffer = std::make_shared<AsyncBufferAlloc>(static_cast<int32_t>(size));
    const auto queued = m_file->read(offset, static_cast<int32_t>(size), buffer,
                                     [this](bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& b) {
                                         samplesRead(ok, got, b);
                                     });
    VL_ASSERT(queued != AsyncFile::IO_WASBUSY, k_channel);
    if (queued != AsyncFile::IO_OK) {
        m_BufferReadCallback = nullptr;
        return ERROR_sound_read_wave;
    }
    return ERROR_ok;
}

void WaveReader::convertSamples(const uint8_t* in, int32_t bytes_per_sample, bool is_float, size_t samples,
                                int16_t* out)
{
    switch (bytes_per_sample) {
    case 1:
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<int16_t>((in[i] - 128) * 256);
        break;
    case 3:
        for (size_t i = 0; i < samples; ++i)
            out[i] = static_cast<int16_t>(le16(in + 3 * i + 1));
        break;
    case 4:
        if (is_float) {
            for (size_t i = 0; i < samples; ++i) {
                float x;
                std::memcpy(&x, in + 4 * i, 4);
                out[i] = float_to_16(x);
            }
        } else {
            for (size_t i = 0; i < samples; ++i)
                out[i] = static_cast<int16_t>(le16(in + 4 * i + 2));
        }
        break;
    default:
        break;
    }
}

void WaveReader::samplesRead(bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& buffer)
{
    // Emptied before the call, so the callback may ask for the next block (or destroy the reader).
    Read_Callback callback = std::move(m_BufferReadCallback);
    m_BufferReadCallback = nullptr;
    if (!callback || m_closing)
        return;
    if (!ok) {
        callback(ERROR_sound_read_wave, buffer, 0);
        return;
    }
    // A read cut short by the end of the file delivers the whole frames it got, never the unread rest.
    const uint32_t frames = got / static_cast<uint32_t>(channels * bytes_per_sample);
    if (bytes_per_sample == 2) {
        callback(ERROR_ok, buffer, frames);
        return;
    }
    const size_t samples = static_cast<size_t>(frames) * channels;
    auto converted = std::make_shared<AsyncBufferAlloc>(static_cast<int32_t>(samples * 2));
    convertSamples(buffer->data(), bytes_per_sample, is_float, samples,
                   reinterpret_cast<int16_t*>(converted->data()));
    callback(ERROR_ok, converted, frames);
}

}  // namespace com::velmora::audio
