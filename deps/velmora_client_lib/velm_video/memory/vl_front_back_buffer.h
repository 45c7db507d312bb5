// A double buffer over two shared blocks. The producer writes each frame into the back block and then flips
// the selector in block 1's header, so that a reader in another process that mapped both blocks always finds
// the newest whole frame in the block the selector does not name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "velmora_client_lib/velm_video/memory/vl_av_buffer.h"

namespace com::velmora::video {

class VLFrontBackBuffer : public std::enable_shared_from_this<VLFrontBackBuffer> {
public:
    // Nothing unless both blocks and data pointers are set, the headers fit before the data (32 bytes in
    // block 1, 20 in block 2), the destruction function is set and each capacity holds a picture of the
    // format and size. Writes both headers: selector 1, empty frame records.
    static std::shared_ptr<VLFrontBackBuffer> Create(void* block1, uint8_t* data1, uint64_t capacity1,
                                                     void* block2, uint8_t* data2, uint64_t capacity2,
                                                     int pixel_format_index, int width, int height,
                                                     std::function<void()> on_destruction);
    ~VLFrontBackBuffer();
    VLFrontBackBuffer(const VLFrontBackBuffer&) = delete;
    VLFrontBackBuffer& operator=(const VLFrontBackBuffer&) = delete;

    // The back block as a frame buffer of this size: (false, nothing) while it is still lent out, (true,
    // nothing) when the picture does not fit or cannot be laid out.
    std::pair<bool, webrtc::scoped_refptr<VLAVBuffer>> GetBackBuffer(int width, int height);
    // Stamps the back block's frame record and then flips the selector; returns the new selector. The caller
    // serialises it with GetBackBuffer.
    uint32_t Publish(uint16_t frame_number, const webrtc::scoped_refptr<VLAVBuffer>& buffer);
    int GetPixelFormat() const;
    void* Block1() const { return block1_; }
    void* Block2() const { return block2_; }
    // Bytes from the start of block 1 (index 0) or block 2 (index 1) to the end of its pixel capacity: what a
    // renderer maps of it.
    uint64_t BlockBytes(int index) const { return blocks_[index != 0 ? 1 : 0].offset + blocks_[index != 0 ? 1 : 0].capacity; }

private:
    struct Block {
        void* start;
        uint8_t* data;
        uint64_t capacity;
        uint64_t offset;
        bool free = true;
    };
    VLFrontBackBuffer(Block block1, Block block2, int pixel_format_index, std::function<void()> on_destruction);
    uint32_t selector() const;

    std::function<void()> on_destruction_;
    void* block1_;
    void* block2_;
    Block blocks_[2];
    int index_;
    int av_format_;
    mutable std::mutex mutex_;
};

}  // namespace com::velmora::video
