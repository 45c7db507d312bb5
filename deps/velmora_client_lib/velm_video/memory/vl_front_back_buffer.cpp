/*
 * Alternates a producer between two blocks that other processes may map, tracking locally which
 * are lent out and publishing through a selector word in block 1. GetBackBuffer lends the block
 * that the selector marks as back, the caller fills it, and Publish stamps its record and flips
 * the selector. With selector 1 the first frame goes to block 1 and Publish stores 0; the second
 * goes to block 2 and Publish stores 1. The free flags are guarded by mutex_, while the selector
 * is read and written atomically.
 */
#include "velmora_client_lib/velm_video/memory/vl_front_back_buffer.h"

#include <cstring>

#include "velmora_client_lib/velm_video/codec/pixel_formats.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"

namespace com::velmora::video {
namespace {

auto* front_header(void* block)
{
    return static_cast<vl_session_subscriber_front_block_t*>(block);
}

// The selector is read by other processes without a lock: it is written last, with release order, after the
// frame record it publishes.
uint32_t* selector_word(void* block)
{
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(block) + offsetof(vl_session_subscriber_front_block_t, selector));
}

void write_record(void* record, uint32_t end, uint32_t start, uint32_t frame_number, uint32_t width, uint32_t height)
{
    // Copying bytes puts no alignment demand on the record, which in block 2 sits at the very
    // start of a block whose alignment is not checked.
    const vl_session_subscriber_frame_record_t value{end, start, frame_number, width, height};
    std::memcpy(record, &value, sizeof value);
}

uint8_t* record_of(void* block, size_t at)
{
    return static_cast<uint8_t*>(block) + at;
}

}  // namespace

std::shared_ptr<VLFrontBackBuffer> VLFrontBackBuffer::Create(void* block1, uint8_t* data1, uint64_t capacity1,
                                                             void* block2, uint8_t* data2, uint64_t capacity2,
                                                             int pixel_format_index, int width, int height,
                                                             std::function<void()> on_destruction)
{
    if (width <= 0 || height <= 0 || !block1 || !block2 || !data1 || !data2 || !on_destruction) return nullptr;
    // The selector is accessed as an atomic 32-bit word inside block 1, so that block must be
    // aligned for it.
    if (reinterpret_cast<uintptr_t>(block1) % alignof(uint32_t) != 0) return nullptr;
    // A data pointer before its block would turn into a huge unsigned offset below.
    if (data1 < static_cast<uint8_t*>(block1) || data2 < static_cast<uint8_t*>(block2)) return nullptr;
    const uint64_t offset1 = static_cast<uint64_t>(data1 - static_cast<uint8_t*>(block1));
    const uint64_t offset2 = static_cast<uint64_t>(data2 - static_cast<uint8_t*>(block2));
    if (offset1 < kFrontBlockHeader || offset2 < kBackBlockHeader) return nullptr;
    // The records hold 32-bit offsets.
    if (offset1 + capacity1 > UINT32_MAX || offset2 + capacity2 > UINT32_MAX) return nullptr;
    // This size only sets a minimum for the capacities; it is not stored, and GetBackBuffer checks
    // each later size anew.
    const int need = codec::pixel_format_buffer_size(pixel_format_index, width, height, 1);
    if (need <= 0 || capacity1 < static_cast<uint64_t>(need) || capacity2 < static_cast<uint64_t>(need))
        return nullptr;
    std::shared_ptr<VLFrontBackBuffer> pair(new VLFrontBackBuffer(
        {block1, data1, capacity1, offset1}, {block2, data2, capacity2, offset2}, pixel_format_index,
        std::move(on_destruction)));
    auto* header = front_header(block1);
    const uint32_t version = 1, selector = 1, index = static_cast<uint32_t>(pixel_format_index);
    std::memcpy(record_of(block1, offsetof(vl_session_subscriber_front_block_t, version)), &version, 4);
    std::memcpy(record_of(block1, offsetof(vl_session_subscriber_front_block_t, pixel_format)), &index, 4);
    write_record(record_of(block1, offsetof(vl_session_subscriber_front_block_t, frame)),
                 static_cast<uint32_t>(offset1), static_cast<uint32_t>(offset1), 0, 0, 0);
    write_record(block2, static_cast<uint32_t>(offset2), static_cast<uint32_t>(offset2), 0, 0, 0);
    __atomic_store_n(selector_word(header), selector, __ATOMIC_RELEASE);
    return pair;
}

VLFrontBackBuffer::VLFrontBackBuffer(Block block1, Block block2, int pixel_format_index,
                                     std::function<void()> on_destruction)
    : on_destruction_(std::move(on_destruction)), block1_(block1.start), block2_(block2.start),
      blocks_{block1, block2}, index_(pixel_format_index), av_format_(codec::pixel_format_to_av(pixel_format_index))
{
}

VLFrontBackBuffer::~VLFrontBackBuffer()
{
    on_destruction_();
}

uint32_t VLFrontBackBuffer::selector() const
{
    return __atomic_load_n(selector_word(block1_), __ATOMIC_ACQUIRE);
}

int VLFrontBackBuffer::GetPixelFormat() const
{
    uint32_t index;
    std::memcpy(&index, record_of(block1_, offsetof(vl_session_subscriber_front_block_t, pixel_format)), 4);
    return static_cast<int>(index);
}

std::pair<bool, webrtc::scoped_refptr<VLAVBuffer>> VLFrontBackBuffer::GetBackBuffer(int width, int height)
{
    const int need = codec::pixel_format_buffer_size(GetPixelFormat(), width, height, 1);
    std::lock_guard lock(mutex_);
    const size_t which = selector() != 0 ? 0 : 1;
    Block& back = blocks_[which];
    if (!back.free) return {false, nullptr};
    if (need <= 0 || back.capacity < static_cast<uint64_t>(need)) return {true, nullptr};
    // The callback keeps this object alive until the buffer is released, and captures the index
    // because Publish may flip the selector first. It locks mutex_, so the last reference to a
    // buffer must not be dropped while that mutex is held.
    auto buffer = VLAVBuffer::Create(back.start, back.data, back.capacity, av_format_, width, height,
                                     [self = shared_from_this(), which] {
                                         std::lock_guard lock(self->mutex_);
                                         self->blocks_[which].free = true;
                                     });
    // Marked as lent only once a buffer exists: a failed Create never runs the callback that would
    // free the block again.
    if (buffer) back.free = false;
    return {true, std::move(buffer)};
}

uint32_t VLFrontBackBuffer::Publish(uint16_t frame_number, const webrtc::scoped_refptr<VLAVBuffer>& buffer)
{
    const uint32_t current = selector();
    // Without a buffer nothing is stamped or flipped, so readers keep the previous frame.
    if (!buffer) return current;
    const Block& written = blocks_[current != 0 ? 0 : 1];
    void* record = current != 0 ? record_of(block1_, offsetof(vl_session_subscriber_front_block_t, frame))
                                : static_cast<void*>(block2_);
    // The end covers the whole capacity, not just the picture: offset 32 and capacity 460800 give
    // 460832. The 32-bit check in Create keeps this sum in range for a buffer lent from this
    // block.
    write_record(record, static_cast<uint32_t>(written.offset + buffer->GetSize()),
                 static_cast<uint32_t>(written.offset), frame_number, static_cast<uint32_t>(buffer->width()),
                 static_cast<uint32_t>(buffer->height()));
    const uint32_t next = 1 - (current != 0 ? 1u : 0u);
    __atomic_store_n(selector_word(block1_), next, __ATOMIC_RELEASE);
    return next;
}

}  // namespace com::velmora::video
