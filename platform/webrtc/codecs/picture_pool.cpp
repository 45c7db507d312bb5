/*
 * Hands out 64-byte aligned picture memory and charges it to a budget that several pools share.
 * Take looks first among the buffers already given back; when none fits it frees those, charges
 * the budget and allocates. Give only marks a buffer as unused, so its bytes stay charged until
 * FreeKept or the destructor releases them. A pool locks its own mutex before the budget's, and
 * the budget never calls into a pool, so the lock order holds.
 */
#include "webrtc/codecs/picture_pool.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace webrtc::codecs {

namespace {
constexpr size_t kAlignment = 64;
// A kept buffer is taken again for a picture of at least this share of its size.
constexpr size_t kReuseFactor = 2;
}  // namespace

bool PictureBudget::Take(int64_t bytes) {
    std::lock_guard lock(mutex_);
    // Comparing with what is left, instead of adding to held_, keeps a huge request from
    // overflowing the sum.
    if (bytes < 0 || bytes > bytes_ - held_) return false;
    held_ += bytes;
    return true;
}

void PictureBudget::Give(int64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
}

int64_t PictureBudget::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::shared_ptr<PictureBudget> ViewerPictureBudget() {
    static const auto budget = std::make_shared<PictureBudget>(kViewerBudgetBytes);
    return budget;
}

PicturePool::~PicturePool() {
    for (auto& b : buffers_) Free(b);
}

void PicturePool::Free(Buffer& b) {
    std::free(b.raw);
    b.raw = nullptr;
    held_ -= static_cast<int64_t>(b.size);
    budget_->Give(static_cast<int64_t>(b.size));
}

uint8_t* PicturePool::Take(size_t bytes) {
    std::lock_guard lock(mutex_);
    const size_t size = bytes + kAlignment;
    // A sum that wrapped around is smaller than `bytes`; the second bound also keeps the casts to
    // int64_t below in range.
    if (size < bytes || size > static_cast<size_t>(budget_->bytes())) {
        refused_ = true;
        return nullptr;
    }
    // The smallest kept buffer that holds the picture, unless it is much larger.
    Buffer* best = nullptr;
    // For 1000 bytes asked, size is 1064 and kept buffers of 1064 to 2129 bytes qualify, since
    // 2129 / 2 rounds down to 1064.
    for (auto& b : buffers_)
        if (!b.in_use && b.size >= size && b.size / kReuseFactor <= size && (!best || b.size < best->size)) best = &b;
    if (best) {
        best->in_use = true;
        return best->data;
    }
    // The kept buffers do not fit this picture: they make room.
    FreeKept();
    if (!budget_->Take(static_cast<int64_t>(size))) {
        refused_ = true;
        return nullptr;
    }
    // The second kAlignment leaves room to round the address up by at most 63 bytes and still have
    // `size` bytes after it.
    void* raw = std::calloc(1, size + kAlignment);
    if (!raw) {
        budget_->Give(static_cast<int64_t>(size));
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

void PicturePool::Trim() {
    std::lock_guard lock(mutex_);
    FreeKept();
}

void PicturePool::FreeKept() {
    // Pointers handed out survive the compaction, since they point to the heap and not into the
    // vector.
    buffers_.erase(std::remove_if(buffers_.begin(), buffers_.end(),
                                  [&](Buffer& b) {
                                      if (b.in_use) return false;
                                      Free(b);
                                      return true;
                                  }),
                   buffers_.end());
}

int64_t PicturePool::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace webrtc::codecs
