/*
 * Routes the voice of each server connection to the mixer of its playback device and lets that
 * routing change while devices pull audio. Each connection is an item with one channel; its mixer
 * is made on first use and erased once no channel is left on it. `acquire_playback_data` renders
 * without holding a lock and marks the mixer busy instead, so an attach or detach that finds it
 * busy is queued there and run by the last render to finish. Where both locks are needed, the
 * manager lock is taken before the mixer lock; the render path takes only the mixer lock.
 */
#include "velm_audio/velm_audio/private/playback_manager.h"

#include <cstdio>
#include <string_view>

#include "velm_audio/velm_audio_common/speaker_channel_info.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"

namespace com::velmora::audio {

Playback_Manager::Playback_Manager(const Playback_Hooks& hooks, Playback_Timing timing, Decode_Options decode_options)
{
    m_items.max_load_factor(1.0f);
    m_playback = std::make_unique<Playback>(
        hooks,
        [this](const Device_Ident& ident, std::string_view name, const Device_Option_Value& value) {
            apply_device_option(ident, name, value);
        },
        std::move(timing));
    // These two settings are fixed here and override whatever the caller passed in
    // `decode_options`.
    decode_options.low_rate = false;
    decode_options.speex_enhancement = true;
    // The two objects point at each other: the decode manager needs the playback object when it is
    // made, so the playback object learns of the decode manager only afterwards.
    m_decode_manager = std::make_unique<DecodeManager>(m_playback.get(), false, true, decode_options);
    m_playback->set_decode_manager(m_decode_manager.get());
}

Playback_Manager::~Playback_Manager()
{
    {
        std::lock_guard manager(m_manager_lock);
        std::lock_guard mixers(m_mixer_lock);
        // No render may be running any more: it would go on using a mixer that the next line
        // destroys.
        for (auto it = m_device_mixer.begin(); it != m_device_mixer.end(); ++it) VL_ASSERT(!it->second->m_busy, "PlaybackMgr");
        // Mixers go before items, because a mixer holds plain pointers to channels that the items
        // own.
        m_device_mixer.clear();
        m_items.clear();
    }
    // Undoes the constructor's links in reverse: first the playback object forgets the decode
    // manager, then the decode manager goes while the playback object it points at still exists.
    // Both locks are free again by now, since `apply_device_option`, which the playback object
    // calls back, takes them.
    m_playback->set_decode_manager(nullptr);
    m_decode_manager.reset();
    m_playback.reset();
}

// ---- deferred changes -------------------------------------------------------------------------------------------

void Playback_Manager::queue_attach(const std::shared_ptr<PlaybackItem>& item)
{
    // An item may have several attaches queued, on one mixer or on different ones. The first to
    // run gives the channel its parent and the rest stop here, as does an attach whose connection
    // was removed while it waited.
    if (item->removed || item->channel->parent() != nullptr) return;
    Device_Mixer_Info& info = get_or_create_device_mixer(item->ident);
    if (info.m_busy > 0) {
        // The queued copy of the pointer keeps the item alive until the operation runs. It calls
        // this function again instead of attaching directly, so the device is looked up afresh and
        // a busy new mixer queues it once more.
        info.deferred.push_back([this, item](Device_Mixer_Info&) { queue_attach(item); });
        return;
    }
    info.mixer.add_channel(item->channel.get());
    item->channel->set_channel_active(true);
}

const Device_Ident* Playback_Manager::ident_of(const Device_Mixer_Info* info) const
{
    // A mixer does not know its own device, so the entry is found by address. The returned pointer
    // refers to the map's key and dies with the entry.
    for (auto& [ident, entry] : m_device_mixer)
        if (entry.get() == info) return &ident;
    return nullptr;
}

// A channel that meanwhile moved on (a second default-device switch) is not this mixer's to detach.
void Playback_Manager::deferred_detach(Device_Mixer_Info& info, Sound_Channel_Base* channel)
{
    if (info.m_busy > 0) {
        // Only the plain channel pointer is captured. The caller must queue something behind this
        // that holds the item, or the channel could be gone when the detach runs.
        info.deferred.push_back([channel](Device_Mixer_Info& i) { deferred_detach(i, channel); });
        return;
    }
    if (channel->parent() == &info.mixer) info.mixer.remove_channel(channel);
}

void Playback_Manager::deferred_release_item(Device_Mixer_Info& info, std::shared_ptr<PlaybackItem> item)
{
    // On a busy mixer the reference waits in the queue behind the detach. On an idle one the
    // detach is already done, and the parameter drops its reference on return.
    if (info.m_busy > 0) info.deferred.push_back([item](Device_Mixer_Info&) mutable { item.reset(); });
}

Playback_Manager::Device_Mixer_Info& Playback_Manager::get_or_create_device_mixer(const Device_Ident& ident)
{
    auto it = m_device_mixer.find(ident);
    if (it != m_device_mixer.end()) return *it->second;
    // Entries are held by pointer, so a `Device_Mixer_Info` reference stays valid while other
    // devices are added or erased. Each new mixer gets its own noise generator, which starts
    // switched off.
    auto info = std::make_unique<Device_Mixer_Info>();
    std::unique_ptr<playback::I_Dsp> cng = std::make_unique<playback::Cng>();
    info->mixer.swap_output_stage(cng);
    return *m_device_mixer.emplace(ident, std::move(info)).first->second;
}

Playback_Manager::Device_Mixer_Info* Playback_Manager::home_mixer(PlaybackItem& item)
{
    // The parent is asked first because `item.ident` may already name the new device while the
    // channel still hangs on the old, busy mixer. The ident decides only for a channel without a
    // parent.
    if (Sound_Channel_Mixer* parent = item.channel->parent())
        for (auto& [ident, info] : m_device_mixer)
            if (&info->mixer == parent) return info.get();
    auto it = m_device_mixer.find(item.ident);
    return it == m_device_mixer.end() ? nullptr : it->second.get();
}

void Playback_Manager::erase_if_empty(const Device_Ident& ident)
{
    auto it = m_device_mixer.find(ident);
    // Queued operations receive this entry by reference, so it must stay until the queue is empty.
    if (it == m_device_mixer.end() || it->second->mixer.has_channels() || !it->second->deferred.empty()) return;
    VL_ASSERT(!it->second->m_busy, "PlaybackMgr");
    m_device_mixer.erase(it);
}

// ---- device manager operations -------------------------------------------------------------------------------

bool Playback_Manager::is_device_used(const Device_Ident& ident)
{
    std::lock_guard lock(m_manager_lock);
    for (auto& [connection, item] : m_items)
        if (item->ident == ident) return true;
    return false;
}

Device_Ident Playback_Manager::remove_connection(I_Connection_Audio* connection)
{
    std::lock_guard lock(m_manager_lock);
    auto found = m_items.find(connection);
    if (found == m_items.end()) return {};
    m_playback->unregister_device(connection->getServerConnectionHandlerID());
    Device_Ident result = found->second->ident;
    {
        std::lock_guard mixers(m_mixer_lock);
        std::shared_ptr<PlaybackItem> item = std::move(found->second);
        // Tells any attach still queued for this item, possibly on another mixer, to do nothing
        // when its turn comes.
        item->removed = true;
        if (Device_Mixer_Info* home = home_mixer(*item)) {
            // The detach has to be queued before the release: in the other order the channel could
            // be destroyed while the mixer still points at it.
            deferred_detach(*home, item->channel.get());
            deferred_release_item(*home, std::move(item));
            // A busy mixer is left for `acquire_playback_data` to erase after it has run the
            // queue. The ident is copied because the pointer refers to the key of the entry about
            // to be erased.
            if (!home->m_busy)
                if (const Device_Ident* ident = ident_of(home)) erase_if_empty(Device_Ident(*ident));
        }
    }
    m_items.erase(found);
    return result;
}

Device_Users Playback_Manager::get_device_users(const Device_Ident& ident)
{
    std::lock_guard lock(m_manager_lock);
    Device_Users users;
    for (auto& [connection, item] : m_items) {
        if (item->ident != ident) continue;
        if (item->follows_default)
            users.follows_default = true;
        else
            users.named = true;
    }
    return users;
}

Connection_Device Playback_Manager::get_connection_device(I_Connection_Audio* connection)
{
    std::lock_guard lock(m_manager_lock);
    auto it = m_items.find(connection);
    if (it == m_items.end()) return {ERROR_sound_no_playback_device_available, {}, false};
    return {0, it->second->ident, it->second->follows_default};
}

void Playback_Manager::refresh_device_option(I_Connection_Audio* connection, const char* name, size_t name_length)
{
    // This call takes and releases the manager lock itself, so it comes before the lock below. If
    // the connection switches device in between, the option still goes to the device read here.
    const Connection_Device device = get_connection_device(connection);
    if (device.error != 0) return;
    std::lock_guard lock(m_manager_lock);
    std::lock_guard mixers(m_mixer_lock);
    m_playback->queue_device_option(device.ident, name, name_length);
}

uint32_t Playback_Manager::get_decoder_statistic(uint64_t connection_id, uint16_t client_id, const std::string& name,
                                                 int32_t* out)
{
    if (!m_decode_manager) return ERROR_sound_no_playback_device_available;
    bool found = false;
    // Names are compared letter for letter, so a caller must send exactly the spellings used here.
    // An unknown name is a parameter error, while a known name without a matching client is an
    // invalid client.
    if (name == "requested_drops")
        found = m_decode_manager->get_requested_drops(connection_id, client_id, *out);
    else if (name == "unrequested_iterpolations")
        found = m_decode_manager->get_unrequested_interpolations(connection_id, client_id, *out);
    else if (name == "requested_interpolations")
        found = m_decode_manager->get_requested_interpolations(connection_id, client_id, *out);
    else
        return ERROR_parameter_invalid;
    return found ? 0u : static_cast<uint32_t>(ERROR_client_invalid_id);
}

uint32_t Playback_Manager::add_connection(Playback*& playback, DecodeManager*& decode_manager,
                                          I_Connection_Audio* connection, const std::string& mode_id,
                                          const std::string& device_id, bool follows_default)
{
    std::lock_guard lock(m_manager_lock);
    // Both results are cleared first, so a caller sees null pointers after any error.
    playback = nullptr;
    decode_manager = nullptr;
    if (!m_playback) return ERROR_sound_could_not_open_playback_device;
    if (m_items.count(connection)) return ERROR_sound_handler_has_device;
    // Registration is the last step that can return an error; nothing has been stored in `m_items`
    // or attached to a mixer before it.
    if (const uint32_t error = m_playback->registerDevice(connection)) return error;

    auto item = std::make_shared<PlaybackItem>();
    item->ident = {mode_id, device_id};
    item->follows_default = follows_default;
    // The callback keeps the plain connection pointer and uses it on each fill, so the connection
    // has to outlive the channel's time on a mixer.
    item->channel = std::make_unique<Sound_Channel_Content>(
        [this, connection](int16_t* samples, int32_t frames, int32_t channels, const uint32_t* speakers,
                           uint32_t* fill_mask, const SoundRender3DInfo*, const SpeakerChannelInfo* layout,
                           Held_Lock*) { fill_for_connection(samples, frames, channels, speakers, fill_mask, layout, connection); },
        48000, 500);
    {
        std::lock_guard mixers(m_mixer_lock);
        queue_attach(item);
    }
    m_items.emplace(connection, std::move(item));
    playback = m_playback.get();
    decode_manager = m_decode_manager.get();
    return 0;
}

std::vector<I_Connection_Audio*> Playback_Manager::suspend_device(const std::string& mode_id,
                                                                  const std::string& device_id, bool resume)
{
    std::lock_guard lock(m_manager_lock);
    std::vector<I_Connection_Audio*> changed;
    const Device_Ident ident{mode_id, device_id};
    for (auto& [connection, item] : m_items) {
        // Picks only items whose state will really change: with `resume` true those now suspended,
        // with `resume` false those now running. Suspending the same device twice therefore
        // returns an empty list the second time.
        if (item->ident != ident || item->suspended != resume) continue;
        item->suspended = !resume;
        changed.push_back(connection);
    }
    return changed;
}

// The detach from a busy old mixer runs at the end of that mixer's run, so the attach to the new mixer is
// queued behind it on the same queue: attaching first would give the channel two parents. The queued attach
// looks the item's device up when it runs, so a later switch or removal meanwhile is honoured.
void Playback_Manager::switch_default_device(const std::string& mode_id, const std::string& new_device_id)
{
    std::lock_guard lock(m_manager_lock);
    const Device_Ident target{mode_id, new_device_id};
    for (auto& [connection, item] : m_items) {
        if (item->ident.first != mode_id || !item->follows_default) continue;
        // Taken anew for each item, so a device waiting to start or finish a render is held up by
        // one move at most, not by the whole loop.
        std::lock_guard mixers(m_mixer_lock);
        // Written under both locks, because a queued attach reads the ident during a render's
        // clean-up with only the mixer lock held.
        item->ident = target;
        Sound_Channel_Mixer* parent = item->channel->parent();
        Device_Mixer_Info* home = parent ? home_mixer(*item) : nullptr;
        if (home && home->m_busy > 0) {
            deferred_detach(*home, item->channel.get());
            home->deferred.push_back([this, item = item](Device_Mixer_Info&) { queue_attach(item); });
            continue;
        }
        if (home) {
            deferred_detach(*home, item->channel.get());
            if (const Device_Ident* ident = ident_of(home)) erase_if_empty(Device_Ident(*ident));
        }
        // Without a parent the channel waits for an attach queued on a busy mixer; that attach follows the new
        // ident when it runs, and this one may place the channel first.
        queue_attach(item);
    }
}

std::set<I_Connection_Audio*> Playback_Manager::connections_of_device(const std::string& mode_id,
                                                                      const std::string& device_id)
{
    std::lock_guard lock(m_manager_lock);
    std::set<I_Connection_Audio*> result;
    const Device_Ident ident{mode_id, device_id};
    for (auto& [connection, item] : m_items)
        if (item->ident == ident) result.insert(connection);
    return result;
}

uint32_t Playback_Manager::acquire_playback_data(const std::string& mode_id, const std::string& device_id,
                                                 const SpeakerChannelInfo& layout, int16_t* samples, int32_t frames,
                                                 uint32_t* fill_mask)
{
    const Device_Ident ident{mode_id, device_id};
    Device_Mixer_Info* info = nullptr;
    {
        std::lock_guard mixers(m_mixer_lock);
        auto it = m_device_mixer.find(ident);
        if (it == m_device_mixer.end()) return ERROR_sound_no_playback_device_available;
        info = it->second.get();
        // From here until the count returns to 0 nobody erases this entry or changes its channels,
        // which is what lets the pointer be used after the lock is dropped.
        ++info->m_busy;
    }
    *fill_mask = 0;
    // Runs unlocked, so connections can be added, removed or switched meanwhile without waiting
    // for decoding and mixing.
    info->mixer.fill_sound_channel(samples, frames, nullptr, layout, fill_mask, true, nullptr);

    std::lock_guard mixers(m_mixer_lock);
    // With two renders of one mixer at once, the first to finish leaves the queue to the other,
    // which may still be walking the channels.
    if (--info->m_busy > 0) return 0;
    while (!info->deferred.empty()) {
        // Operations run in the order they were queued, with the busy count at 0, so an attach or
        // detach on this mixer acts at once instead of queueing itself again. Each is taken off
        // the queue before it is called, so the call never works on its own queue entry.
        Deferred_Operation operation = std::move(info->deferred.front());
        info->deferred.pop_front();
        operation(*info);
    }
    // Checked only after the queue has run, as a detach may have taken the last channel or an
    // attach brought a new one. The next pull for an erased device reports that no playback device
    // is available.
    if (!info->mixer.has_channels()) {
        auto it = m_device_mixer.find(ident);
        VL_ASSERT(it != m_device_mixer.end(), "PlaybackMgr");
        m_device_mixer.erase(it);
    }
    // Comfort noise marks the channels it fills, so a silent stereo block with noise on has mask 3
    // and counts as data.
    return *fill_mask == 0 ? static_cast<uint32_t>(ERROR_sound_no_data) : 0u;
}

void Playback_Manager::fill_for_connection(int16_t* samples, int32_t frames, int32_t channels, const uint32_t* speakers,
                                           uint32_t* fill_mask, const SpeakerChannelInfo* layout,
                                           I_Connection_Audio* connection)
{
    if (m_playback->fill_connection(connection->getServerConnectionHandlerID(), samples, frames, channels, speakers,
                                    fill_mask, *layout) != 0)
        *fill_mask = 0;
}

void Playback_Manager::apply_device_option(const Device_Ident& ident, std::string_view name,
                                           const Device_Option_Value& value)
{
    std::lock_guard lock(m_manager_lock);
    std::lock_guard mixers(m_mixer_lock);
    auto it = m_device_mixer.find(ident);
    if (it == m_device_mixer.end()) return;
    std::string text;
    if (const bool* flag = std::get_if<bool>(&value)) {
        // Options reach the output stage as text, and "true" is one of the two spellings that
        // switch comfort noise on.
        text = *flag ? "true" : "false";
    } else {
        char buffer[64];
        // Writes -45.5 as "-45.500000". The longest finite float takes 47 characters in this form,
        // so 64 bytes are enough.
        std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(std::get<float>(value)));
        text = buffer;
    }
    if (!text.empty()) it->second->mixer.configure_output_stage(name.data(), name.size(), text.data(), text.size());
}

size_t Playback_Manager::device_mixer_count()
{
    std::lock_guard mixers(m_mixer_lock);
    return m_device_mixer.size();
}

playback::Cng* Playback_Manager::device_cng(const Device_Ident& ident)
{
    std::lock_guard mixers(m_mixer_lock);
    auto it = m_device_mixer.find(ident);
    // The cast relies on `get_or_create_device_mixer` giving each mixer a `Cng` as its output
    // stage; installing another type there would break it. The lock ends on return, so the pointer
    // is good only as long as the mixer stays in the map.
    return it == m_device_mixer.end() ? nullptr : static_cast<playback::Cng*>(it->second->mixer.output_stage());
}

Sound_Channel_Mixer* Playback_Manager::device_mixer(const Device_Ident& ident)
{
    std::lock_guard mixers(m_mixer_lock);
    auto it = m_device_mixer.find(ident);
    return it == m_device_mixer.end() ? nullptr : &it->second->mixer;
}

}  // namespace com::velmora::audio
