// Reads a played wave file (RIFF/WAVE: integer PCM, float or the extensible form) in the background: `init`
// validates the header and the format and finds the sample data, then `readSamples` delivers ranges of frames
// as interleaved signed 16-bit samples whatever the file holds. Every result arrives through a callback on the
// file's I/O thread. The reader has no lock: at most one read is ever in flight, and the owner asks for the
// next block only after the previous one arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velm_audio/velm_audio/private/asio/async_buffer.h"
#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"

namespace com::velmora::audio {

class WaveReader {
public:
    // The result of `init`: 0 or one of the ERROR_sound_*_wave codes.
    using Init_Callback = std::function<void(int32_t result)>;
    // (0, 16-bit interleaved samples, frames) or (ERROR_sound_read_wave, the read's buffer, 0).
    using Read_Callback =
        std::function<void(int32_t result, const std::shared_ptr<IAsyncBuffer>& samples, uint32_t frames)>;

    // A "fmt " chunk longer than this is refused: the extensible form needs 40 bytes.
    static constexpr uint32_t k_max_format_size = 1024;
    static constexpr int32_t k_max_sample_rate = 384000;

    // Opens the file; a failed open is reported by `init`.
    explicit WaveReader(const std::string& path);
    // Closes the file first, waiting for a completion that is running on the I/O thread; a read still in
    // flight then never calls back.
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    // Starts validation: ERROR_sound_open_wave when the file is not open or the first read cannot be
    // queued (the callback is then never called), else 0 and the callback is called exactly once later.
    // Calling it twice is a programming error.
    int32_t init(Init_Callback callback);

    // Reads `count` frames from frame `first` of the sample data: 0 when queued, ERROR_sound_read_wave when
    // the read cannot be queued (the reader then accepts the next request). Only after a successful `init`
    // and with no read in flight (programming errors otherwise). A read that meets the end of the file
    // delivers the whole frames it got.
    int32_t readSamples(uint32_t first, uint32_t count, Read_Callback callback);

    // The file, after a successful init.
    int32_t channels = 0;
    uint32_t frame_count = 0;  // frames in "data", never more than the file holds
    int32_t sample_rate = 0;
    int32_t bytes_per_sample = 0;
    uint64_t file_pos = 0;  // payload offset of the last chunk handled; then that of the sample data
    uint32_t channel_mask = 0;
    bool is_float = false;
    bool is_extensible = false;

    // Converts `samples` samples of 1, 3 or 4 bytes (4: integer, or float with `is_float`) to signed 16 bits:
    // 8-bit unsigned around 128, the upper 16 bits of 24 and 32, floats times 32767 toward zero and
    // saturated (NaN is 0).
    static void convertSamples(const uint8_t* in, int32_t bytes_per_sample, bool is_float, size_t samples,
                               int16_t* out);

    // Parses a "fmt " payload into the format fields: 0, ERROR_sound_unsupported_wave or
    // ERROR_sound_invalid_wave. Each call starts from a clear format: the last "fmt " chunk of a file is the
    // one in force, wholly. Reads only the `size` bytes given. Public for the fuzz target and the tests.
    int32_t parseFormat(const uint8_t* payload, uint32_t size);

    // The size of the blocks in which the chunk headers are read: a file of many small chunks costs one read
    // per block, not one per chunk.
    static constexpr uint32_t k_walk_block = 4096;

private:
    // Walks the chunks from the header at `offset` (one byte later when `padded`, the chunk before had an odd
    // size, and no chunk id sits at `offset`) through the block read last: 0 once "data" follows a valid
    // format, ERROR_sound_need_more_data while the read of the next block is in flight, else an error code.
    int32_t walkChunks(uint64_t offset, bool padded);
    // The `length` bytes at `at` when the block holds them, else null.
    const uint8_t* inBlock(uint64_t at, uint64_t length) const;
    // Reads the block at `offset` after which the walk goes on from there.
    int32_t readBlock(uint64_t offset, bool padded);
    void blockRead(bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& buffer, uint64_t offset, bool padded);
    void samplesRead(bool ok, uint32_t got, const std::shared_ptr<IAsyncBuffer>& buffer);
    void finishInit(int32_t result);

    bool format_ok = false;
    // The block of the file the chunk walk read last: its offset, the bytes it got and whether that was less
    // than asked for (the end of the file).
    std::shared_ptr<IAsyncBuffer> m_block;
    uint64_t m_block_offset = 0;
    uint32_t m_block_bytes = 0;
    bool m_block_short = false;
    bool m_Ok = false;
    bool m_Init = false;
    uint64_t m_file_size = 0;
    Init_Callback m_init_callback;
    Read_Callback m_BufferReadCallback;
    std::atomic<bool> m_closing{false};
    // Last, so it is the first member destroyed: its close waits for a running completion, which still
    // touches the members above.
    std::unique_ptr<AsyncFile> m_file;
};

}  // namespace com::velmora::audio
