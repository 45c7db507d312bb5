/*
 * Renders a tree of sound nodes block by block and keeps each node's active flag in step with the
 * nodes below it. A block enters at `fill_sound_channel`, which calls the node's `m_fill`, then
 * applies gain, hooks, 3-D placement and the output stage in that order. For a mixer, `m_fill`
 * leads to `mix`, which calls `fill_sound_channel` on its active children, so the recursion ends
 * at the leaves. The written-channel mask travels back up beside the samples and tells each level
 * which channels hold valid data. The member buffers are reused between blocks, so old contents
 * must be overwritten before they are read.
 */
#include "velm_audio/velm_audio/private/sound_channel_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"

namespace com::velmora::audio {

namespace {
constexpr const char* kChannel = "Sound_Channel_Base";
constexpr size_t kLimiterFeedCapacity = 15360;

// The test for 32 is needed because shifting a 32-bit value by 32 is undefined; 2 channels give
// binary 11.
uint32_t low_bits(int32_t n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u; }

// Rounds to nearest with halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. Clamping first
// keeps the cast in range, since 32767 + 0.5 still truncates to 32767.
int16_t to_sample(float v)
{
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(v + std::copysign(0.5f, v));
}
}  // namespace

// ---- node -------------------------------------------------------------------------------------------------------

Sound_Channel_Base::Sound_Channel_Base(int32_t sample_rate, int32_t ramp_ms, bool follows_children)
    : m_volume(sample_rate, false, ramp_ms), m_sample_rate(sample_rate), m_follows_children(follows_children)
{
}

Sound_Channel_Base::~Sound_Channel_Base() = default;

void Sound_Channel_Base::activate_ancestors(Sound_Channel_Mixer* from)
{
    // The walk may stop at the first active ancestor because an active mixer's following ancestors
    // are already active. A mixer that does not follow its children ends it too.
    for (Sound_Channel_Mixer* p = from; p && p->m_follows_children && !p->m_Active; p = p->p_Parent) p->m_Active = true;
}

void Sound_Channel_Base::deactivate_ancestors(Sound_Channel_Mixer* from)
{
    // Each level is switched off before its parent is examined, because the parent's scan reads
    // the flags of its children. One active sibling ends the walk and leaves everything above
    // unchanged.
    for (Sound_Channel_Mixer* p = from; p && p->m_follows_children; p = p->p_Parent) {
        if (p->m_Active && std::any_of(p->m_children.begin(), p->m_children.end(),
                                       [](const Sound_Channel_Base* c) { return c->m_Active; }))
            return;
        p->m_Active = false;
    }
}

void Sound_Channel_Base::set_channel_active(bool active)
{
    if (m_Active == active) return;
    // The flag must change before the walk: `deactivate_ancestors` scans the children's flags and
    // would otherwise still count this node as active.
    m_Active = active;
    if (active)
        activate_ancestors(p_Parent);
    else
        deactivate_ancestors(p_Parent);
}

void Sound_Channel_Base::request_deactivation()
{
    // Sets a mark only, so the activity flags stay as they are until `commit_deactivation` runs.
    if (m_follows_children) m_deactivation_pending = true;
}

void Sound_Channel_Base::commit_deactivation()
{
    if (m_Active && m_deactivation_pending) {
        m_Active = false;
        deactivate_ancestors(p_Parent);
    }
    // Cleared even when the node was already inactive, so that an old mark cannot switch off a
    // later activation.
    m_deactivation_pending = false;
}

void Sound_Channel_Base::set_pre_position_hook(Position_Hook hook)
{
    // An empty function is stored as a null pointer, which `run_hook` skips. The allocation
    // happens here rather than during a fill.
    m_pre_position_hook = hook ? std::make_shared<const Position_Hook>(std::move(hook)) : nullptr;
}

void Sound_Channel_Base::set_post_position_hook(Position_Hook hook)
{
    m_post_position_hook = hook ? std::make_shared<const Position_Hook>(std::move(hook)) : nullptr;
}

void Sound_Channel_Base::set_attenuation_callback(Sound_Channel_3D::Attenuation_Callback callback)
{
    // The node keeps its own copy because the positioner may not exist yet; `set_3d_position`
    // hands the callback to one created later.
    m_attenuation_callback = std::move(callback);
    if (m_position_3d) m_position_3d->set_attenuation_callback(m_attenuation_callback);
}

// The previous stage goes back to the caller, who then decides when it is destroyed.
void Sound_Channel_Base::swap_output_stage(std::unique_ptr<playback::I_Dsp>& stage) { std::swap(m_output_stage, stage); }

uint32_t Sound_Channel_Base::configure_output_stage(const char* name, size_t name_length, const char* value,
                                                   size_t value_length)
{
    VL_ASSERT(m_output_stage != nullptr, kChannel);
    return m_output_stage->set_option(name, name_length, value, value_length);
}

uint32_t Sound_Channel_Base::set_3d_position(const Vector_3D& position)
{
    // The cast is needed because a mixer has an `m_fill` too, so testing that alone would let it
    // through.
    if (!m_fill || dynamic_cast<Sound_Channel_Mixer*>(this)) return 2;
    // Removing the placement also discards the positioner's previous gains, so a node placed again
    // fades in from silence. Moving an existing placement keeps them and glides.
    if (position == Vector_3D{}) {
        m_position_3d.reset();
        return 0;
    }
    if (!m_position_3d) {
        m_position_3d = std::make_unique<Sound_Channel_3D>();
        m_position_3d->set_attenuation_callback(m_attenuation_callback);
    }
    m_position_3d->set_position(position.x, position.y, position.z);
    return 0;
}

// The hook is copied (a reference count, no allocation) while the lock is held, so replacing it meanwhile
// cannot destroy the function that runs.
void Sound_Channel_Base::run_hook(const std::shared_ptr<const Position_Hook>& hook, int16_t* block, int32_t frames,
                                  int32_t channels, const uint32_t* speakers, uint32_t* fill_mask, Held_Lock* lock)
{
    std::shared_ptr<const Position_Hook> running = hook;
    if (!running || !*running) return;
    if (lock && lock->owns_lock()) {
        lock->unlock();
        (*running)(block, frames, channels, speakers, m_sample_rate, fill_mask);
        // Taken again before returning, because the rest of the fill runs with the lock held as
        // the caller left it.
        lock->lock();
    } else {
        (*running)(block, frames, channels, speakers, m_sample_rate, fill_mask);
    }
}

bool Sound_Channel_Base::fill_sound_channel(int16_t* output, int32_t frames, const SoundRender3DInfo* listener,
                                            const SpeakerChannelInfo& layout, uint32_t* fill_mask,
                                            bool clear_unwritten, Held_Lock* lock)
{
    VL_ASSERT((m_fill), kChannel);
    // Returns before the mask is written, so a caller that reads the mask afterwards must have
    // initialised it.
    if (!m_Active || frames == 0) return m_Active;
    *fill_mask = 0;
    const int32_t n = layout.channel_count();
    // With a single output channel there are no speakers to spread over, so a placed node is
    // filled directly and gets no distance attenuation either.
    const bool render_3d = listener && m_position_3d && n > 1;

    int16_t* target = output;
    int32_t requested = n;
    const SpeakerChannelInfo* chosen = &layout;
    // A placed node is asked for one channel into its own buffer, because the positioner reads
    // mono and writes every speaker of `output`. The buffer grows but does not shrink.
    if (render_3d) {
        if (m_mono_buffer.size() < static_cast<size_t>(frames)) m_mono_buffer.resize(static_cast<size_t>(frames));
        target = m_mono_buffer.data();
        requested = 1;
        chosen = &mono_speaker_channel_info;
    }
    m_channel_list.assign(chosen->channels().begin(), chosen->channels().end());
    m_fill(target, frames, requested, m_channel_list.data(), fill_mask, listener, chosen, lock);

    // Lists the channels the fill reported: a mask of binary 101 over three channels gives entries
    // 0 and 2. The mask has 32 bits, hence the bound on `i`.
    playback::Channel_Record record;
    record.channel_count = requested;
    for (int32_t i = 0; i < requested && i < 32; ++i)
        if (*fill_mask & (1u << i)) record.channels[record.selected_count++] = i;
    m_volume.apply_gain(record, frames * requested, target);

    // Runs after the gain and before the placement, so for a placed node this hook sees the mono
    // block, and otherwise the full layout.
    run_hook(m_pre_position_hook, target, frames, requested, m_channel_list.data(), fill_mask, lock);

    if (render_3d) {
        m_position_3d->render(target, output, frames, *listener, layout);
        *fill_mask = low_bits(n);
    }

    run_hook(m_post_position_hook, output, frames, n, layout.channels().data(), fill_mask, lock);

    // Bits above the channel count are ignored in the comparison. With two channels and mask 01,
    // channel 1 is zeroed. The mask itself is not changed, so the output stage can still tell
    // cleared channels from written ones.
    if (clear_unwritten && (*fill_mask & low_bits(n)) != low_bits(n)) {
        if (*fill_mask == 0) {
            std::memset(output, 0, sizeof(int16_t) * static_cast<size_t>(frames) * static_cast<size_t>(n));
        } else {
            for (int32_t c = 0; c < n; ++c) {
                if (*fill_mask & (1u << c)) continue;
                for (int32_t f = 0; f < frames; ++f) output[f * n + c] = 0;
            }
        }
    }
    if (m_output_stage)
        m_output_stage->process_device_block(static_cast<uint64_t>(frames) * static_cast<uint64_t>(n), output, n,
                                             fill_mask);
    return true;
}

// ---- leaf -------------------------------------------------------------------------------------------------------

Sound_Channel_Content::Sound_Channel_Content(Fill_Callback fill, int32_t sample_rate, int32_t ramp_ms)
    : Sound_Channel_Base(sample_rate, ramp_ms, true)
{
    m_fill = std::move(fill);
}

// ---- mixer ------------------------------------------------------------------------------------------------------

Sound_Channel_Mixer::Sound_Channel_Mixer(int32_t sample_rate, int32_t ramp_ms, bool follows_children,
                                         Mixer_Position position)
    : Sound_Channel_Base(sample_rate, ramp_ms, follows_children), m_position(position)
{
    // A following mixer starts inactive and wakes with its first active child; any other is active
    // from the start, and the ancestor walks leave its flag alone.
    m_Active = !follows_children;
    // Only this position gets a feed, and `mix` uses the pointer as its test for whether to run
    // the limiter. Capturing `this` relies on nodes being neither copied nor moved.
    if (position == MIXER_NORMAL_SENDERS)
        m_limiter_feed = std::make_unique<Capture_Chunk_Buffer_Float>(
            kLimiterFeedCapacity, [this](Deinterleaved_View<float> chunk) { m_limiter.Process(chunk); });
    m_fill = [this](int16_t* output, int32_t frames, int32_t channels, const uint32_t*, uint32_t* fill_mask,
                    const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout, Held_Lock* lock) {
        mix(output, frames, channels, fill_mask, listener, layout, lock);
    };
}

Sound_Channel_Mixer::~Sound_Channel_Mixer() = default;

void Sound_Channel_Mixer::commit_deactivation()
{
    // Children go first: when the last active one switches off, its upward walk may already have
    // switched this mixer off. Only flags change, so the set can be iterated meanwhile.
    if (m_Active)
        for (Sound_Channel_Base* child : m_children) child->commit_deactivation();
    Sound_Channel_Base::commit_deactivation();
}

bool Sound_Channel_Mixer::add_channel(Sound_Channel_Base* channel)
{
    VL_ASSERT(channel->p_Parent == nullptr || channel->p_Parent == this, kChannel);
    channel->p_Parent = this;
    // Adding a child twice leaves the set unchanged and returns false. The set holds plain
    // pointers and does not own the nodes.
    const bool inserted = m_children.insert(channel).second;
    if (!m_Active) {
        m_Active = channel->m_Active;
        if (m_Active) activate_ancestors(p_Parent);
    }
    return inserted;
}

bool Sound_Channel_Mixer::remove_channel(Sound_Channel_Base* channel)
{
    VL_ASSERT(channel->p_Parent == nullptr || channel->p_Parent == this, kChannel);
    const bool erased = m_children.erase(channel) != 0;
    channel->p_Parent = nullptr;
    if (m_follows_children) {
        const bool was = m_Active;
        // Recomputed from the remaining children. The detached node keeps its own flag, so adding
        // it to a mixer again while active wakes that mixer.
        m_Active = std::any_of(m_children.begin(), m_children.end(), [](const Sound_Channel_Base* c) { return c->m_Active; });
        if (m_Active && !was) activate_ancestors(p_Parent);
        if (!m_Active && was) deactivate_ancestors(p_Parent);
    }
    return erased;
}

// Expects `m_mix_buffer` to be planar, with channel c starting at index c x frames, not
// interleaved as during summing.
void Sound_Channel_Mixer::push_to_limiter(int32_t frames, int32_t channels)
{
    m_limiter_feed->push(static_cast<size_t>(channels) * Mixer_Limiter::kSamplesPerChannel,
                         Deinterleaved_View<float>(m_mix_buffer.data(), static_cast<size_t>(frames),
                                                   static_cast<size_t>(channels)));
}

void Sound_Channel_Mixer::mix(int16_t* output, int32_t frames, int32_t channels, uint32_t* fill_mask,
                              const SoundRender3DInfo* listener, const SpeakerChannelInfo* layout, Held_Lock* lock)
{
    VL_ASSERT(m_Active, kChannel);
    VL_ASSERT(static_cast<int32_t>(layout->channels().size()) == channels, kChannel);
    const int32_t n = channels;
    const size_t total = static_cast<size_t>(frames) * static_cast<size_t>(n);
    *fill_mask = 0;
    // The number of active children picks the path: none leaves `output` untouched with an empty
    // mask, one renders straight into `output`, and more are summed in floating point.
    m_active.clear();
    for (Sound_Channel_Base* child : m_children)
        if (child->m_Active) m_active.push_back(child);

    if (m_active.empty()) {
        // The limiter hears the silence too, so its gain recovers in step with time.
        if (m_limiter_feed) {
            if (m_silence.size() < total) m_silence.resize(total, 0.0f);
            m_limiter_feed->push(static_cast<size_t>(n) * Mixer_Limiter::kSamplesPerChannel,
                                 Deinterleaved_View<float>(m_silence.data(), static_cast<size_t>(frames),
                                                           static_cast<size_t>(n)));
        }
        return;
    }

    // Rounds up to a multiple of 8: 441 stereo frames are 882 samples and give 888. The buffer is
    // then kept while its size lies between 888 and 1776, so small changes in block size do not
    // refill it.
    const size_t need = (total + 7) / 8 * 8;
    if (m_scratch.size() < need || m_scratch.size() > 2 * need) m_scratch.assign(need, 0);
    m_mix_buffer.resize(total);
    m_staging_buffer.resize(total);

    if (m_active.size() == 1) {
        // The child's samples and mask become this mixer's own, with no conversion to float and
        // back. Unwritten channels are left for the outermost call to clear.
        m_active.front()->fill_sound_channel(output, frames, listener, *layout, fill_mask, false, lock);
        if (m_limiter_feed) {
            // Keeps the limiter's state moving with the stream; its output is not used.
            for (size_t i = 0; i < total; ++i) m_mix_buffer[i] = output[i];
            // Turns interleaved into planar: with 2 channels and 480 frames, frame 3 of channel 1
            // moves from index 7 to 483.
            for (int32_t c = 0; c < n; ++c)
                for (int32_t f = 0; f < frames; ++f) m_staging_buffer[c * frames + f] = m_mix_buffer[f * n + c];
            m_limiter_feed->push(static_cast<size_t>(n) * Mixer_Limiter::kSamplesPerChannel,
                                 Deinterleaved_View<float>(m_staging_buffer.data(), static_cast<size_t>(frames),
                                                           static_cast<size_t>(n)));
        }
        return;
    }

    // Counts, per channel, the children that have written it so far in this block; a count of 1
    // marks the first writer.
    m_writers.assign(static_cast<size_t>(n), 0);
    const uint32_t all = low_bits(n);
    const size_t last = m_active.size() - 1;
    for (size_t k = 0; k < m_active.size(); ++k) {
        // Must start at zero, because a child that is no longer active returns without setting it.
        uint32_t mk = 0;
        // All children share this scratch block, so a channel missing from `mk` may still hold an
        // earlier child's samples and must not be added.
        m_active[k]->fill_sound_channel(m_scratch.data(), frames, listener, *layout, &mk, false, lock);
        m_written.clear();
        for (int32_t i = 0; i < n && i < 32; ++i)
            if (mk & (1u << i)) {
                ++m_writers[static_cast<size_t>(i)];
                m_written.push_back(i);
            }
        const uint32_t earlier = *fill_mask;
        // True when this child and the earlier ones together each cover all channels; the sum can
        // then run over the block in one flat loop without checks per channel.
        const bool whole = (mk & all) == all && (earlier & all) == all;
        const int16_t* s = m_scratch.data();
        if (k == 0) {
            for (int32_t i : m_written)
                for (int32_t f = 0; f < frames; ++f) m_mix_buffer[f * n + i] = s[f * n + i];
        } else if (k < last) {
            if (whole) {
                for (size_t j = 0; j < total; ++j) m_mix_buffer[j] += s[j];
            } else {
                for (int32_t i : m_written) {
                    // The first writer assigns instead of adding, because `m_mix_buffer` still
                    // holds values from an earlier block in that channel.
                    const bool first = m_writers[static_cast<size_t>(i)] == 1;
                    for (int32_t f = 0; f < frames; ++f)
                        m_mix_buffer[f * n + i] = first ? s[f * n + i] : m_mix_buffer[f * n + i] + s[f * n + i];
                }
            }
        } else {
            // The last child's sum goes to the staging buffer, so the reordering below can write
            // planar data into `m_mix_buffer` without overwriting samples it has yet to read.
            if (whole) {
                for (size_t j = 0; j < total; ++j) m_staging_buffer[j] = m_mix_buffer[j] + s[j];
            } else {
                for (int32_t i = 0; i < n; ++i) {
                    // A channel nobody wrote is not summed and its mask bit stays clear; callers
                    // go by the mask.
                    if (m_writers[static_cast<size_t>(i)] == 0) continue;
                    const bool here = (mk >> i) & 1u;
                    const bool before = i < 32 && ((earlier >> i) & 1u);
                    for (int32_t f = 0; f < frames; ++f) {
                        const size_t j = static_cast<size_t>(f * n + i);
                        // If the first of two children wrote only the left channel and the second
                        // only the right, left comes from `m_mix_buffer` and right from `s`; where
                        // both wrote, they are added.
                        m_staging_buffer[j] = here && before ? m_mix_buffer[j] + s[j] : here ? s[j] : m_mix_buffer[j];
                    }
                }
            }
        }
        *fill_mask |= mk;
    }

    if (frames != 0 && n != 0)
        for (int32_t c = 0; c < n; ++c)
            for (int32_t f = 0; f < frames; ++f) m_mix_buffer[c * frames + f] = m_staging_buffer[f * n + c];
    // Runs on the planar sum before rounding, while peaks beyond the 16-bit range are still
    // intact.
    if (m_limiter_feed) push_to_limiter(frames, n);
    // Interleaves again and saturates just here. Without a limiter, voices of 30000, 10000 and
    // -15000 give 25000, whereas clamping after each addition would give 17767.
    for (int32_t c = 0; c < n; ++c)
        for (int32_t f = 0; f < frames; ++f) output[f * n + c] = to_sample(m_mix_buffer[c * frames + f]);
}

}  // namespace com::velmora::audio
