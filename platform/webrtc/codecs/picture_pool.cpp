#include "webrtc/codecs/picture_pool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace webrtc::codecs {

namespace {
constexpr size_t kAlignment = 64;
}

PicturePool::~PicturePool() {
    for (auto& b : buffers_) std::free(b.raw);
}

uint8_t* PicturePool::Take(size_t bytes) {
    std::lock_guard lock(mutex_);
    const size_t size = bytes + kAlignment;
    if (size < bytes || size > static_cast<size_t>(budget_)) {
        refused_ = true;
        return nullptr;
    }
    // The smallest kept buffer that holds the picture.
    Buffer* best = nullptr;
    for (auto& b : buffers_)
        if (!b.in_use && b.size >= size && (!best || b.size < best->size)) best = &b;
    if (best) {
        best->in_use = true;
        return best->data;
    }
    if (held_ + static_cast<int64_t>(size) > budget_) {
        // The kept buffers are all too small: they make room.
        buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                                      [&](const Buffer& b) {
                                          if (b.in_use) return false;
                                          held_ -= static_cast<int64_t>(b.size);
                                          std::free(b.raw);
                                          return true;
                                      }),
                       buffers_.end());
        if (held_ + static_cast<int64_t>(size) > budget_) {
            refused_ = true;
            return nullptr;
        }
    }
    void* raw = std::calloc(1, size + kAlignment);
    if (!raw) {
        refused_ = true;
        return nullptr;
    }
    const auto address = reinterpret_cast<uintptr_t>(raw);
    auto* data = reinterpret_cast<uint8_t*>((address + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1));
    buffers_.push_back({raw, data, size, true});
    held_ += static_cast<int64_t>(size);
    return data;
}

void PicturePool::Give(const uint8_t* data) {
    if (!data) return;
    std::lock_guard lock(mutex_);
    for (auto& b : buffers_)
        if (b.data == data) b.in_use = false;
}

bool PicturePool::TakeRefused() {
    std::lock_guard lock(mutex_);
    return std::exchange(refused_, false);
}

int64_t PicturePool::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace webrtc::codecs
