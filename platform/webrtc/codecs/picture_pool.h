// The picture buffers of one decoder, within a budget of bytes that all the decoders of a viewer share: what the
// streams a person watches make their decoders hold at once (their reference pictures and the ones being
// decoded) never goes past it, however the streams fill the decoders' reference slots and however many streams
// there are. The decoders take their pictures from here through their frame buffer callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "webrtc/codecs/picture_bytes.h"

namespace webrtc::codecs {

// Bytes that several pools take from and give back to. Thread-safe.
class PictureBudget {
public:
    explicit PictureBudget(int64_t bytes) : bytes_(bytes) {}
    // Takes `bytes` when they fit within what is left; false (nothing taken) when they do not.
    bool Take(int64_t bytes);
    void Give(int64_t bytes);
    int64_t held() const;
    int64_t bytes() const { return bytes_; }

private:
    const int64_t bytes_;
    mutable std::mutex mutex_;
    int64_t held_ = 0;
};

// The budget of the person who watches: every decoder of the process takes its pictures from it (one person
// runs the program, and a peer can open more streams, not more people).
std::shared_ptr<PictureBudget> ViewerPictureBudget();

class PicturePool {
public:
    explicit PicturePool(std::shared_ptr<PictureBudget> budget = ViewerPictureBudget()) : budget_(std::move(budget)) {}
    // Frees every buffer: the decoder that took them is gone (or has given them back).
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A buffer of at least `bytes`, aligned to 64 bytes and 64 bytes longer than asked (a decoder may read a
    // little past a picture's end). A new buffer is zeroed; one given back before is taken again as it is, as
    // the decoders' own pools do, when it is at most twice the size asked (a kept buffer of a large picture
    // would hold the budget for a small one). Otherwise the buffers given back are freed, and a new one is made
    // when the budget has room for it: null when it has not.
    uint8_t* Take(size_t bytes);
    // Gives back a buffer that Take returned (null is ignored). May be called on another thread than Take.
    void Give(const uint8_t* data);
    // Whether Take refused a buffer since the last call.
    bool TakeRefused();
    // Frees the buffers given back: a decoder refused (and started afresh) holds nothing for the streams of
    // other decoders to be refused for.
    void Trim();
    // The bytes of the buffers in use and of those given back and kept.
    int64_t held() const;
    // The bytes of the budget, all its pools together.
    int64_t budget() const { return budget_->bytes(); }

private:
    struct Buffer {
        void* raw = nullptr;      // what calloc returned
        uint8_t* data = nullptr;  // its first aligned byte
        size_t size = 0;
        bool in_use = false;
    };
    void Free(Buffer& b);  // mutex_ held
    void FreeKept();       // mutex_ held
    const std::shared_ptr<PictureBudget> budget_;
    mutable std::mutex mutex_;
    std::vector<Buffer> buffers_;
    int64_t held_ = 0;
    bool refused_ = false;
};

}  // namespace webrtc::codecs
