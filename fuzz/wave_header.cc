// Opens arbitrary bytes as a wave file through the wave reader, as the player does: header and chunk walk,
// format checks, then the first frames converted to 16 bits. Whatever a file claims (chunk sizes up to
// 4 GiB, odd sizes without padding, absurd formats), the reader must answer with a code, never crash,
// read out of bounds or allocate what the file cannot hold.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>

#include "velm_audio/velm_audio/private/wave_reader.h"

using namespace com::velmora::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("wave", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    {
        WaveReader reader("/proc/self/fd/" + std::to_string(fd));
        std::promise<int32_t> initialised;
        if (reader.init([&initialised](int32_t result) { initialised.set_value(result); }) == 0 &&
            initialised.get_future().get() == 0) {
            const uint32_t frames = reader.frame_count < 256 ? reader.frame_count : 256;
            std::promise<void> read;
            const uint32_t samples_per_frame = static_cast<uint32_t>(reader.channels);
            if (reader.readSamples(0, frames,
                                   [&read, samples_per_frame](int32_t, const std::shared_ptr<IAsyncBuffer>& buffer,
                                                              uint32_t got) {
                                       volatile int64_t sum = 0;
                                       const auto* s = reinterpret_cast<const int16_t*>(buffer->data());
                                       for (uint32_t i = 0; i < got * samples_per_frame; ++i)
                                           sum = sum + s[i];
                                       read.set_value();
                                   }) == 0)
                read.get_future().get();
        }
    }
    close(fd);
    return 0;
}
