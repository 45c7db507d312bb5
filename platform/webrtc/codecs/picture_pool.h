// The picture buffers of one decoder, within a budget of bytes: what a stream makes the decoder hold at once (its
// reference pictures and the one being decoded) never goes past it, however the stream fills the decoder's
// reference slots. The decoders take their pictures from here through their frame buffer callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "webrtc/codecs/picture_bytes.h"

namespace webrtc::codecs {

class PicturePool {
public:
    explicit PicturePool(int64_t budget = kMaxHeldBytes) : budget_(budget) {}
    // Frees every buffer: the decoder that took them is gone (or has given them back).
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A buffer of at least `bytes`, aligned to 64 bytes and 64 bytes longer than asked (a decoder may read a
    // little past a picture's end). A new buffer is zeroed; one given back before is taken again as it is, as
    // the decoders' own pools do. Null when the buffers in use and this one would go past the budget: buffers
    // given back are freed first to make room.
    uint8_t* Take(size_t bytes);
    // Gives back a buffer that Take returned (null is ignored). May be called on another thread than Take.
    void Give(const uint8_t* data);
    // Whether Take refused a buffer since the last call.
    bool TakeRefused();
    // The bytes of the buffers in use and of those given back and kept.
    int64_t held() const;
    int64_t budget() const { return budget_; }

private:
    struct Buffer {
        void* raw = nullptr;      // what calloc returned
        uint8_t* data = nullptr;  // its first aligned byte
        size_t size = 0;
        bool in_use = false;
    };
    const int64_t budget_;
    mutable std::mutex mutex_;
    std::vector<Buffer> buffers_;
    int64_t held_ = 0;
    bool refused_ = false;
};

}  // namespace webrtc::codecs
