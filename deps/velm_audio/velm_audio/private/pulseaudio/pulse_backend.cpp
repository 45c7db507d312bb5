/*
 * Connects to the PulseAudio server, keeps tables of its sinks and sources, and opens, starts,
 * stops and closes streams for the host. PulseAudio's callbacks run on the mainloop thread and
 * queue device changes; a watcher thread takes them from the queue, asks the server for details
 * and notifies the host with no lock held. A lost connection empties the tables and arms a retry
 * timer; the next good one rebuilds and announces them. Opening, starting, stopping, closing and
 * echo calls need the mainloop lock held by the caller, while the listing calls must come without
 * it.
 */
#include "velm_audio/velm_audio/private/pulseaudio/pulse_backend.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "velm_audio/velm_audio/private/pulseaudio/pulse_device_context.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::audio::pulse {

namespace {

// The type minus one indexes m_open_devices and m_closing, so the entry points that take a type
// from the host check it here before they use it.
bool known_type(int32_t device_type)
{
    return device_type == DEVICETYPE_PLAYBACK || device_type == DEVICETYPE_CAPTURE;
}

// An empty device id reaches the host as a null pointer, which marks a line about the backend as a
// whole. Without a log callback the line is dropped.
void log_to_host(const BackendCallbacks& callbacks, int32_t level, const std::string& text,
                 const std::string& device_id)
{
    if (callbacks.on_log != nullptr)
        callbacks.on_log(callbacks.context, device_id.empty() ? nullptr : device_id.c_str(), text.c_str(), level);
}

// The name to show for a device: its description property, or the PulseAudio name when the
// property is absent or empty, or an empty string when there is no name either.
std::string description_of(const char* name, pa_proplist* properties)
{
    const char* description = properties != nullptr ? pa_proplist_gets(properties, "device.description") : nullptr;
    if (description != nullptr && *description != '\0')
        return description;
    return name != nullptr ? name : "";
}

// Sleeps the whole `ms`, resuming after a signal with what is left.
void sleep_ms(long ms)
{
    // 1500 ms becomes 1 s and 500,000,000 ns; the nanosecond part has to stay below one second or
    // nanosleep refuses it.
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

// ---- Device_Watcher ------------------------------------------------------------------------------------------

Device_Watcher::Device_Watcher(const BackendCallbacks& callbacks, pa_threaded_mainloop* mainloop,
                               pa_context* context)
    : m_callbacks(callbacks), m_mainloop(mainloop), m_context(context)
{
}

Device_Watcher::~Device_Watcher()
{
    stop();
}

// The context must have been set before this, because the thread uses it in its first query. Work
// queued before the thread runs is not missed: run looks at the flags before it waits.
void Device_Watcher::start()
{
    m_thread = std::thread([this] {
        const Library_Thread_Scope libraryThread;
        set_current_thread_name("vl-pulse-watch");
        run();
    });
}

// Joins the watcher thread, so the caller must not hold the mainloop lock: the thread may be
// waiting for that lock inside a query. The mainloop must still be running too, or a query under
// way would never end. A second call finds nothing to join and does no harm.
void Device_Watcher::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // Set under the mutex so that the change cannot fall between the watcher's test of the
        // flag and its wait, where the wake-up would be missed.
        m_stop = true;
    }
    m_queue_signal.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Device_Watcher::refresh(bool announce)
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_refresh = true;
        // A wish to announce sticks until a rebuild takes it: refresh(true) followed by
        // refresh(false) before the watcher wakes gives one rebuild, and it announces.
        m_announce = m_announce || announce;
    }
    m_queue_signal.notify_all();
}

// Called on the mainloop thread when a connection that had reached onServerInfo ends. The tables
// are not touched here; the watcher empties them in forgetAll, where it can also notify the host.
void Device_Watcher::lost()
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        m_lost = true;
        // What was queued belongs to the connection that went.
        m_refresh = false;
        m_added_sinks.clear();
        m_added_sources.clear();
        m_removed_sinks.clear();
        m_removed_sources.clear();
    }
    m_queue_signal.notify_all();
}

// Only the index is queued, since the event carries nothing else; update fetches the name and
// description later. The sets absorb repeated events for one index.
void Device_Watcher::added(int32_t device_type, uint32_t index)
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        (device_type == DEVICETYPE_PLAYBACK ? m_added_sinks : m_added_sources).insert(index);
    }
    m_queue_signal.notify_all();
}

void Device_Watcher::removed(int32_t device_type, uint32_t index)
{
    {
        std::lock_guard<std::mutex> lock(m_queue_mutex);
        // With index 7 still queued as added, its removal just takes 7 out of that set. If the
        // watcher has already taken the set, 7 goes to the removed set and is handled in the next
        // pass, where update skips it if it never got into the table.
        auto& added = device_type == DEVICETYPE_PLAYBACK ? m_added_sinks : m_added_sources;
        // Came and went before the watcher looked: nobody needs to hear of it.
        if (added.erase(index) == 0)
            (device_type == DEVICETYPE_PLAYBACK ? m_removed_sinks : m_removed_sources).insert(index);
    }
    m_queue_signal.notify_all();
}

// Returns copies, so the caller holds no lock while it uses the list. The id given to the host is
// the PulseAudio name, not the index, which means nothing after a reconnect.
std::vector<BackendDevice> Device_Watcher::devices(int32_t device_type)
{
    std::shared_lock lock(m_tables_lock);
    std::vector<BackendDevice> list;
    for (const auto& [index, info] : table(device_type))
        list.push_back({info.name, info.description});
    return list;
}

// The table is keyed by index, so the name is searched for. When no sink has the name, the map is
// left as it was and the result is false.
bool Device_Watcher::sinkChannelMap(const std::string& name, pa_channel_map& map)
{
    std::shared_lock lock(m_tables_lock);
    for (const auto& [index, info] : m_sinks) {
        if (info.name == name) {
            map = info.channel_map;
            return true;
        }
    }
    return false;
}

// The watcher thread's loop. A loss comes first, then a full rebuild, then single changes, so that
// indexes are never applied to the tables of a connection that has gone. After each piece of work
// the loop starts over and tests the flags again, stop included.
void Device_Watcher::run()
{
    std::unique_lock<std::mutex> lock(m_queue_mutex);
    while (!m_stop) {
        if (m_lost) {
            m_lost = false;
            // The queue mutex is released for the work, here and below: the mainloop thread needs
            // it to queue events, and the work itself may wait for that thread.
            lock.unlock();
            forgetAll();
            lock.lock();
            continue;
        }
        if (m_refresh) {
            m_refresh = false;
            const bool announce = std::exchange(m_announce, false);
            lock.unlock();
            rebuild(announce);
            lock.lock();
            continue;
        }
        auto added_sinks = std::exchange(m_added_sinks, {});
        auto added_sources = std::exchange(m_added_sources, {});
        auto removed_sinks = std::exchange(m_removed_sinks, {});
        auto removed_sources = std::exchange(m_removed_sources, {});
        if (added_sinks.empty() && added_sources.empty() && removed_sinks.empty() && removed_sources.empty()) {
            // Reached only with the flags clear and the four sets empty, all read under this same
            // lock. A spurious wake-up merely goes round the loop once more.
            m_queue_signal.wait(lock);
            continue;
        }
        lock.unlock();
        update(std::move(added_sinks), std::move(added_sources), std::move(removed_sinks), std::move(removed_sources));
        lock.lock();
    }
}

// Needs the mainloop lock, which the wait gives up while it sleeps so that the mainloop can run
// the callbacks. Signals are shared by all waiters, hence the test of the operation's state after
// each one. The operation's reference is released here.
void Device_Watcher::wait(pa_operation* operation)
{
    // PulseAudio returns no operation when the request could not be made, for example on a context
    // that is not ready.
    if (operation == nullptr)
        return;
    // A lost connection cancels the operation; the context's state handler wakes us.
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(m_mainloop);
    pa_operation_unref(operation);
}

// Fetches both tables anew. They are emptied first because store keeps an entry it finds, so an
// old device under a reused index would otherwise hide the new one.
void Device_Watcher::rebuild(bool announce)
{
    {
        std::unique_lock lock(m_tables_lock);
        m_sinks.clear();
        m_sources.clear();
    }
    // The tables lock has been released by now and must stay so during the queries: onSink and
    // onSource take it on the mainloop thread, and holding it here would leave each thread waiting
    // for the other.
    pa_threaded_mainloop_lock(m_mainloop);
    wait(pa_context_get_sink_info_list(m_context, &Device_Watcher::onSink, this));
    wait(pa_context_get_source_info_list(m_context, &Device_Watcher::onSource, this));
    pa_threaded_mainloop_unlock(m_mainloop);
    // From here on awaitDeviceTables takes the tables as fetched, as long as the connection is up.
    m_built = true;
    if (!announce)
        return;
    std::vector<Notification> notifications;
    {
        std::shared_lock lock(m_tables_lock);
        for (const int32_t type : {DEVICETYPE_PLAYBACK, DEVICETYPE_CAPTURE}) {
            for (const auto& [index, info] : table(type)) {
                // The last value of a notification depends on its kind: the device type for added
                // and removed, the new state for a state change.
                notifications.push_back({NOTIFY_DEVICEADDED, info.name, type});
                notifications.push_back({NOTIFY_DEVICESTATECHANGED, info.name, DEVICESTATE_AVAILABLE});
            }
        }
    }
    // A default entry stays listed through an outage; what was open on it plays to a stream of the old
    // connection until it is opened again.
    notifications.push_back({NOTIFY_DEVICESTATECHANGED, k_default_playback_id, DEVICESTATE_NEED_REOPEN});
    notifications.push_back({NOTIFY_DEVICESTATECHANGED, k_default_capture_id, DEVICESTATE_NEED_REOPEN});
    deliver(notifications);
}

// Empties the tables after a loss and tells the host of each device that went, first as
// unavailable, then as removed.
void Device_Watcher::forgetAll()
{
    // Cleared before the tables are, so that a listing does not take the emptied tables for a
    // complete answer.
    m_built = false;
    std::vector<Notification> notifications;
    {
        std::unique_lock lock(m_tables_lock);
        for (const int32_t type : {DEVICETYPE_PLAYBACK, DEVICETYPE_CAPTURE}) {
            for (const auto& [index, info] : table(type)) {
                notifications.push_back({NOTIFY_DEVICESTATECHANGED, info.name, DEVICESTATE_UNAVAILABLE});
                notifications.push_back({NOTIFY_DEVICEREMOVED, info.name, type});
            }
            table(type).clear();
        }
    }
    deliver(notifications);
}

// Runs on the watcher thread and delivers in list order. The name pointer is good only during the
// call. A callback must not lead to stop(), because the thread would then have to join itself.
void Device_Watcher::deliver(const std::vector<Notification>& notifications)
{
    // No lock of ours is held: the host may call back into the backend from here.
    for (const Notification& n : notifications)
        if (m_callbacks.on_device_notify != nullptr)
            m_callbacks.on_device_notify(m_callbacks.context, n.kind, n.name.c_str(), n.value);
}

// Applies single changes: removals first, then additions, each addition with its own query to the
// server. The notifications are collected on the way and delivered together at the end, once the
// locks are released.
void Device_Watcher::update(std::set<uint32_t> added_sinks, std::set<uint32_t> added_sources,
                            std::set<uint32_t> removed_sinks, std::set<uint32_t> removed_sources)
{
    std::vector<Notification> notifications;
    {
        std::unique_lock lock(m_tables_lock);
        for (const int32_t type : {DEVICETYPE_PLAYBACK, DEVICETYPE_CAPTURE}) {
            Table& devices = table(type);
            for (const uint32_t index : type == DEVICETYPE_PLAYBACK ? removed_sinks : removed_sources) {
                const auto found = devices.find(index);
                // An index that was never stored, such as a monitor source, is removed without a
                // word to the host, which never heard of it.
                if (found == devices.end())
                    continue;
                notifications.push_back({NOTIFY_DEVICESTATECHANGED, found->second.name, DEVICESTATE_UNAVAILABLE});
                notifications.push_back({NOTIFY_DEVICEREMOVED, found->second.name, type});
                devices.erase(found);
            }
        }
    }
    for (const int32_t type : {DEVICETYPE_PLAYBACK, DEVICETYPE_CAPTURE}) {
        for (const uint32_t index : type == DEVICETYPE_PLAYBACK ? added_sinks : added_sources) {
            {
                std::shared_lock lock(m_tables_lock);
                // A rebuild may already have fetched this device while its event was waiting in
                // the queue; it is then neither queried nor announced again.
                if (table(type).count(index) != 0)
                    continue;
            }
            pa_threaded_mainloop_lock(m_mainloop);
            if (type == DEVICETYPE_PLAYBACK)
                wait(pa_context_get_sink_info_by_index(m_context, index, &Device_Watcher::onSink, this));
            else
                wait(pa_context_get_source_info_by_index(m_context, index, &Device_Watcher::onSource, this));
            pa_threaded_mainloop_unlock(m_mainloop);
            std::shared_lock lock(m_tables_lock);
            // The query's result arrives through store, so the table tells whether the device was
            // found.
            const auto found = table(type).find(index);
            if (found == table(type).end())
                continue;  // gone again, or a monitor
            notifications.push_back({NOTIFY_DEVICEADDED, found->second.name, type});
            notifications.push_back({NOTIFY_DEVICESTATECHANGED, found->second.name, DEVICESTATE_AVAILABLE});
        }
    }
    deliver(notifications);
}

// Runs on the mainloop thread from within the query callbacks, while the watcher waits for the
// operation to end.
void Device_Watcher::store(int32_t device_type, uint32_t index, Device_Info info)
{
    std::unique_lock lock(m_tables_lock);
    table(device_type).emplace(index, std::move(info));  // an existing entry stays
}

// Called once for each sink and then once more with eol set: positive at the end of the list,
// negative on an error. Either way the waiting watcher is woken. The info is valid only during the
// call, so its strings and map are copied.
void Device_Watcher::onSink(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto* watcher = static_cast<Device_Watcher*>(self);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(watcher->m_mainloop, 0);
        return;
    }
    watcher->store(DEVICETYPE_PLAYBACK, info->index,
                   {info->name != nullptr ? info->name : "", description_of(info->name, info->proplist),
                    info->channel_map});
}

// Works as onSink does, but leaves out monitor sources. Since they never enter the table, update
// has nothing to announce when one comes or goes.
void Device_Watcher::onSource(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* watcher = static_cast<Device_Watcher*>(self);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(watcher->m_mainloop, 0);
        return;
    }
    // A sink's monitor is how we get the echo reference, never a microphone to offer.
    if (info->monitor_of_sink != PA_INVALID_INDEX)
        return;
    watcher->store(DEVICETYPE_CAPTURE, info->index,
                   {info->name != nullptr ? info->name : "", description_of(info->name, info->proplist),
                    info->channel_map});
}

// ---- PA: connection ------------------------------------------------------------------------------------------

PA::PA(const BackendCallbacks& callbacks) : m_callbacks(callbacks)
{
    // Each early return below leaves m_ok unset, by which the factory knows that the backend
    // cannot be used.
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop == nullptr)
        return;
    m_gate = std::make_unique<Pulse_Dsp_Gate>(m_mainloop);
    if (pa_threaded_mainloop_start(m_mainloop) < 0) {
        log(PULSE_LOG_ERROR, "pa_threaded_mainloop_start failed", {});
        return;
    }
    // Made before the first connection attempt, because the context's callbacks use the watcher
    // without testing for it. It gets its context from connectContext.
    m_watcher = std::make_unique<Device_Watcher>(m_callbacks, m_mainloop, nullptr);
    // The mainloop is already running, so its objects may be touched only under its lock from here
    // on.
    pa_threaded_mainloop_lock(m_mainloop);
    const bool made = connectContext();
    pa_threaded_mainloop_unlock(m_mainloop);
    // Only a context that could not be created ends the construction. When the connection merely
    // failed, the context exists and a retry is armed, so the backend is usable and its devices
    // appear once a server comes.
    if (!made && m_context == nullptr) {
        m_watcher.reset();
        return;  // the destructor stops the loop
    }
    m_watcher->start();
    m_ok = true;
}

// Makes a new context and starts connecting it; the outcome arrives in onContextState. Called with
// the mainloop lock held or on the mainloop thread. A failed context cannot be connected again, so
// each attempt needs a new one.
bool PA::connectContext()
{
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, "media.role", "phone");
    pa_proplist_sets(properties, "media.icon_name", "velmora");
    pa_context* context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Velmora", properties);
    pa_proplist_free(properties);
    if (context == nullptr) {
        // The old context (streams still refer to it) stays until a new one can be made.
        log(PULSE_LOG_ERROR, "pa_context_new failed", {});
        if (m_context != nullptr)
            scheduleRetry();
        return false;
    }
    if (m_context != nullptr) {
        // The callbacks go first: disconnecting changes the old context's state, and
        // onContextState would take that for another loss and arm a retry.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);  // streams of it keep their own reference
    }
    m_context = context;
    m_server_answered = false;
    // The watcher gets the new context before the connection starts, so the rebuild that follows
    // it cannot query the old one.
    if (m_watcher)
        m_watcher->setContext(m_context);
    pa_context_set_state_callback(m_context, &PA::onContextState, this);
    pa_context_set_subscribe_callback(m_context, &PA::onSubscription, this);
    // The first attempt fails at once where no server listens, which tells a listing at the start not to
    // wait for one; the attempts after it wait for a server that is not there yet rather than failing.
    const pa_context_flags_t flags = m_tried_once ? PA_CONTEXT_NOFAIL : PA_CONTEXT_NOFLAGS;
    m_tried_once = true;
    // A null server name means PulseAudio's default server. On failure the state callback may
    // already have armed the retry; scheduleRetry then leaves that timer alone.
    if (pa_context_connect(m_context, nullptr, flags, nullptr) < 0) {
        log(m_was_up ? PULSE_LOG_ERROR : PULSE_LOG_DEBUG, "pa_context_connect failed", {});
        m_was_up = false;
        m_announce_next = true;
        scheduleRetry();
        return false;
    }
    return true;
}

void PA::scheduleRetry()
{
    // At most one timer is pending, so several failures reported for one attempt neither add
    // attempts nor lengthen the delay.
    if (m_retry != nullptr)
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    timeval when{};
    gettimeofday(&when, nullptr);
    // The microseconds carry over into seconds: at 900,000 us with a delay of 250 ms the sum is
    // 1,150,000, which gives one more second and 150,000 us.
    const long micros = when.tv_usec + static_cast<long>(m_retry_ms) * 1000;
    when.tv_sec += micros / 1000000;
    when.tv_usec = micros % 1000000;
    m_retry = api->time_new(api, &when, &PA::onRetry, this);
    // The delay doubles with each armed retry up to the maximum; onServerInfo sets it back to the
    // first value.
    m_retry_ms = std::min(m_retry_ms * 2, kMaxRetryMs);
}

void PA::onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self)
{
    auto* pa = static_cast<PA*>(self);
    api->time_free(event);
    // Cleared before connecting: if this attempt fails at once, scheduleRetry must find no pending
    // timer, or it would return and no further attempt would follow.
    pa->m_retry = nullptr;
    pa->connectContext();
}

// Takes things down in the order of their dependence: the watcher thread, then the timer and
// callbacks, the streams, the mainloop thread, and last the objects these used.
PA::~PA()
{
    // The watcher ends while the mainloop still runs and its lock is free, as stop requires.
    if (m_watcher)
        m_watcher->stop();
    if (m_mainloop != nullptr && m_context != nullptr) {
        pa_threaded_mainloop_lock(m_mainloop);
        if (m_retry != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
            api->time_free(m_retry);
            m_retry = nullptr;
        }
        // Without this the disconnect below would reach onContextState, which would arm a new
        // retry during the teardown.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        m_gate->dropAll();
        // Whatever the host left open, and the closed streams whose removal the server never confirmed.
        for (auto& open : m_open_devices)
            for (auto& [id, device] : open)
                device->closeStream();
        // m_contexts owns every device, open or parked, so closeStream is called a second time on
        // those closed above and has to allow for it.
        for (auto& [device, owned] : m_contexts)
            owned->closeStream();
        m_open_devices[0].clear();
        m_open_devices[1].clear();
        m_closing[0].clear();
        m_closing[1].clear();
        pa_context_disconnect(m_context);
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    // The lock was released above because stopping waits for the mainloop thread, which needs that
    // lock to finish.
    if (m_mainloop != nullptr)
        pa_threaded_mainloop_stop(m_mainloop);
    // The devices are destroyed only now that the mainloop thread has ended, so no stream callback
    // can still be running on one of them.
    m_contexts.clear();
    if (m_context != nullptr)
        pa_context_unref(m_context);
    if (m_gate)
        m_gate->dropAll();
    m_watcher.reset();
    m_gate.reset();
    if (m_mainloop != nullptr)
        pa_threaded_mainloop_free(m_mainloop);
}

// Runs on the mainloop thread with its lock held. Being ready does not yet count as connected:
// m_connected is set in onServerInfo, when the default device names are known as well.
void PA::onContextState(pa_context* c, void* self)
{
    auto* pa = static_cast<PA*>(self);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        pa->m_server_answered = true;
        pa->log(PULSE_LOG_DEBUG, "connected to pulse audio server", {});
        // Nobody waits for this operation or the next, so their references are released at once;
        // the callbacks still come.
        if (pa_operation* o = pa_context_get_server_info(c, &PA::onServerInfo, pa))
            pa_operation_unref(o);
        // Subscribed before the device lists are requested, which onServerInfo sets off. A device
        // that appears while the lists are being fetched therefore still brings an event.
        if (pa_operation* o = pa_context_subscribe(
                c,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_SINK_INPUT |
                                                    PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
                nullptr, nullptr))
            pa_operation_unref(o);
        else
            pa->log(PULSE_LOG_ERROR, "Could not subscribe to events", {});
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        const bool failed = pa_context_get_state(c) == PA_CONTEXT_FAILED;
        // The first failure after a connection (or at the start) is worth an error; the attempts that follow
        // while the server stays away are not.
        if (!pa->m_was_up)
            pa->log(PULSE_LOG_DEBUG, "pulse audio server still not reachable, trying again", {});
        else if (failed)
            pa->log(PULSE_LOG_ERROR, "failed to connect to pulse audio server", {});
        else
            pa->log(PULSE_LOG_DEBUG, "disconnected from pulse audio server", {});
        // True only if the connection had got as far as onServerInfo; before that no tables were
        // requested and the watcher has nothing to forget.
        const bool had_devices = pa->m_connected.exchange(false);
        // A connection that no server ever took: there is none now, and a listing need not wait for one.
        if (!pa->m_server_answered)
            pa->m_no_server_seen = true;
        pa->m_server_answered = false;
        pa->m_was_up = false;
        pa->releaseParked();
        if (had_devices)
            pa->m_watcher->lost();
        pa->m_announce_next = true;
        pa->scheduleRetry();
        break;
    }
    // No server has been heard from in this state: with PA_CONTEXT_NOFAIL a context can stay here
    // as long as no server is running.
    case PA_CONTEXT_CONNECTING:
        break;
    case PA_CONTEXT_AUTHORIZING:
    case PA_CONTEXT_SETTING_NAME:
        // Reaching these states means that a server took the connection, so awaitDeviceTables now
        // allows it the full wait.
        pa->m_server_answered = true;
        // Should this server go again, the next listing gives a new one its moment.
        pa->m_no_server_seen = false;
        pa->m_no_server_logged = false;
        break;
    default: {
        char line[1024];
        std::snprintf(line, sizeof line, "%s failure: %s\n", "Connection", pa_strerror(pa_context_errno(c)));
        pa->log(PULSE_LOG_ERROR, line, {});
        break;
    }
    }
    // Host calls and the watcher waiting for the server must see a lost connection.
    pa_threaded_mainloop_signal(pa->m_mainloop, 0);
}

// The last step of connecting: it stores the default device names, marks the connection as up and
// has the watcher fetch the tables. The names are stored before m_connected is set, so whoever
// sees the connection also finds them.
void PA::onServerInfo(pa_context*, const pa_server_info* info, void* self)
{
    auto* pa = static_cast<PA*>(self);
    {
        std::lock_guard<std::mutex> lock(pa->m_names_mutex);
        pa->m_default_source_name = info != nullptr && info->default_source_name ? info->default_source_name : "";
        pa->m_default_sink_name = info != nullptr && info->default_sink_name ? info->default_sink_name : "";
    }
    // Set before m_announce_next is read, while enumDevices does the two in the opposite order.
    // Whichever comes second sees the other's write, so a wish to announce is not lost, and the
    // exchange hands it to just one of them.
    pa->m_connected = true;
    pa->m_was_up = true;
    pa->m_retry_ms = kFirstRetryMs;
    pa->m_watcher->refresh(pa->m_announce_next.exchange(false));
}

void PA::onSubscription(pa_context*, pa_subscription_event_type_t event, uint32_t index, void* self)
{
    auto* pa = static_cast<PA*>(self);
    // One value holds both the kind of object and what happened to it; the masks take them apart.
    const auto facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Changes are ignored: a table entry keeps what was read when the device was first stored.
    if (type == PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
    case PA_SUBSCRIPTION_EVENT_SOURCE: {
        const int32_t device_type = facility == PA_SUBSCRIPTION_EVENT_SINK ? DEVICETYPE_PLAYBACK : DEVICETYPE_CAPTURE;
        if (type == PA_SUBSCRIPTION_EVENT_NEW)
            pa->m_watcher->added(device_type, index);
        else if (type == PA_SUBSCRIPTION_EVENT_REMOVE)
            pa->m_watcher->removed(device_type, index);
        break;
    }
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT: {
        if (type != PA_SUBSCRIPTION_EVENT_REMOVE)
            break;
        // Events arrive for the streams of other programs too; only an index parked in m_closing
        // by releaseContext matters here. Slot 0 holds playback streams, slot 1 capture streams.
        auto& closing = pa->m_closing[facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT ? 0 : 1];
        const auto found = closing.find(index);
        if (found != closing.end()) {
            DeviceContext* device = found->second;
            closing.erase(found);
            pa->deleteContext(device);
        }
        break;
    }
    default:
        break;
    }
}

// Frees the closed devices that were waiting for a removal event. deleteContext does not touch
// m_closing, so the map can be walked meanwhile and cleared afterwards.
void PA::releaseParked()
{
    // The server will never report these streams' removal now.
    for (auto& closing : m_closing) {
        for (auto& [index, device] : closing)
            deleteContext(device);
        closing.clear();
    }
}

// ---- PA: operations ------------------------------------------------------------------------------------------

std::string PA::getErrorString(int32_t code)
{
    return sound_backend_error_name(code);
}

// Waits by polling until the tables can be read, and returns whether they can. The caller must not
// hold the mainloop lock: the watcher needs it for the very queries waited for here, and the wait
// would then run to its end in vain.
bool PA::awaitDeviceTables()
{
    // Connected, and the lists fetched: a host listing right after the connection came up would otherwise see
    // an empty table. A server that took the connection gets half a second for that; without one (nothing
    // listens where the server would) the host is answered after a moment, not kept waiting at its start-up.
    // That moment is given once: the listings that follow while still no server has answered (the host asks
    // four times as it registers the backend, on its way to the first window) are answered at once, as is a
    // listing after a connection failed without a server taking it (nothing listens where one would).
    const auto ready = [this] { return m_connected && m_watcher->built(); };
    for (int waited_ms = 0; !ready() && waited_ms < kTablesWaitMs; waited_ms += kWaitStepMs) {
        // Once a server has answered, this shortcut no longer applies and the wait runs up to
        // kTablesWaitMs.
        if (!m_server_answered && (m_no_server_seen || waited_ms >= kNoServerWaitMs)) {
            // Logged once for each absence; the flag is cleared when a server takes a connection.
            if (!m_no_server_logged.exchange(true)) {
                log(PULSE_LOG_DEBUG,
                    m_no_server_seen ? "no sound server listens: its devices are listed when it comes"
                                     : "no sound server answers yet: its devices are listed when it comes",
                    {});
            }
            m_no_server_seen = true;
            break;
        }
        sleep_ms(kWaitStepMs);
    }
    // Asked afresh, so tables that became ready during the last sleep still count.
    return ready();
}

Backend_Result<std::vector<BackendDevice>> PA::enumDevices(int32_t device_type)
{
    if (!known_type(device_type))
        return {SOUNDBACKEND_UNKNOWN_DEVICETYPE, {}};
    // The devices are announced when a server comes.
    if (!awaitDeviceTables()) {
        // The host lists without these devices: when they come, they are announced (a rebuild already under
        // way is made again to announce them).
        m_announce_next = true;
        // The connection may have come up since the wait ended, after onServerInfo had read the
        // flag. The exchange makes sure that only one side asks for the announcing rebuild.
        if (m_connected && m_announce_next.exchange(false))
            m_watcher->refresh(true);
        return {SOUNDBACKEND_NOT_CONNECTED, {}};
    }
    return {SOUNDBACKEND_OK, m_watcher->devices(device_type)};
}

// Succeeds for both known types even without a server; only the shown name then lacks the device.
// The id is the fixed default id, never that of the device chosen now.
Backend_Result<BackendDevice> PA::getDefaultDevice(int32_t device_type)
{
    if (!known_type(device_type))
        return {SOUNDBACKEND_UNKNOWN_DEVICETYPE, {}};
    // The default follows the sound server's choice; its name says which device that is, when the server named
    // one of the listed devices (a monitor, or a server not reached, leaves it "Default"). The host asks once,
    // as it registers the backend, which may be before the connection and its device tables are there: it
    // gets the same wait as enumDevices: with no server at all, a moment, not half a second for each type.
    const bool ready = awaitDeviceTables();
    std::string name = "Default";
    if (ready) {
        std::string chosen;
        {
            std::lock_guard<std::mutex> lock(m_names_mutex);
            chosen = device_type == DEVICETYPE_PLAYBACK ? m_default_sink_name : m_default_source_name;
        }
        for (const BackendDevice& device : m_watcher->devices(device_type)) {
            // If the server's default sink is listed with the description Built-in Audio, the name
            // becomes Default (Built-in Audio). A device with an empty description leaves it at
            // Default.
            if (!chosen.empty() && device.id == chosen && !device.name.empty()) {
                name += " (" + device.name + ")";
                break;
            }
        }
    }
    return {SOUNDBACKEND_OK,
            {device_type == DEVICETYPE_PLAYBACK ? k_default_playback_id : k_default_capture_id, std::move(name)}};
}

// Opens a device once for each type and id; a second open is refused until the first is closed.
// The mainloop lock must be held, since the maps are also used on the mainloop thread.
Backend_Result<BackendStreamFormat> PA::openDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    if (!known_type(device_type))
        return {SOUNDBACKEND_UNKNOWN_DEVICETYPE, {}};
    auto& open = m_open_devices[device_type - 1];
    if (open.count(device_id) != 0)
        return {SOUNDBACKEND_DEVICE_ALREADY_OPEN, {}};
    std::unique_ptr<DeviceContext> made;
    if (device_type == DEVICETYPE_PLAYBACK)
        made = std::make_unique<RenderDeviceContext>(device_id, open_id, *this);
    else
        made = std::make_unique<CaptureDeviceContext>(device_id, open_id, *this);
    DeviceContext* device = made.get();
    // m_contexts owns the device, the open map only points to it. Both are filled before
    // initialize, which may give up the lock while it waits, so that other calls on this id find
    // the device and wait for it.
    m_contexts.emplace(device, std::move(made));
    open.emplace(device_id, device);

    int32_t channels = 0;
    uint32_t mask = 0;
    // Another host call on this id waits until the stream is ready or failed.
    device->waiting = true;
    const int32_t code = device->initialize(channels, mask);
    device->waiting = false;
    if (code != SOUNDBACKEND_OK) {
        open.erase(device_id);
        device->closed = true;
        device->release_due = true;
        // If another call is still waiting on this device, it must not be freed under that call;
        // the last one to leave perContext sees release_due and frees it.
        if (device->busy == 0)
            releaseContext(device_type, device);
        return {code, {}};
    }
    return {SOUNDBACKEND_OK, {channels, 16, 48000, static_cast<int32_t>(mask)}};
}

// The common path of start, stop and close: it finds the open device, waits until openDevice is
// done with it, performs the operation and frees the device if it is due and no one else is using
// it.
int32_t PA::perContext(int32_t device_type, const std::string& device_id, int32_t open_id, Op op)
{
    if (!known_type(device_type))
        return SOUNDBACKEND_UNKNOWN_DEVICETYPE;
    auto& open = m_open_devices[device_type - 1];
    const auto found = open.find(device_id);
    if (found == open.end())
        return SOUNDBACKEND_DEVICE_NOT_OPEN;
    DeviceContext* device = found->second;
    // A handle from an earlier open of the same id must not act on the device as opened later.
    if (device->open_id != open_id)
        return SOUNDBACKEND_WRONG_OPEN_ID;
    // The wait gives up the lock, so the count keeps the device alive. With two closes waiting,
    // busy is 2: the first to go on marks the device closed and leaves it at busy 1, the second
    // finds it closed, brings busy to 0 and releases it.
    ++device->busy;
    while (device->waiting)
        pa_threaded_mainloop_wait(m_mainloop);
    --device->busy;

    int32_t code = SOUNDBACKEND_OK;
    switch (op) {
    case Op::start:
        code = device->start();
        break;
    case Op::stop:
        code = device->stop();
        break;
    case Op::close:
        // The result of stop is dropped: closing goes on regardless and reports success.
        device->stop();
        if (!device->closed) {
            open.erase(device->id);
            device->closed = true;
            device->release_due = true;
        }
        break;
    }
    if (device->release_due && device->busy == 0)
        releaseContext(device_type, device);
    return code;
}

int32_t PA::closeDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return perContext(device_type, device_id, open_id, Op::close);
}

int32_t PA::startDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return perContext(device_type, device_id, open_id, Op::start);
}

int32_t PA::stopDevice(int32_t device_type, const std::string& device_id, int32_t open_id)
{
    return perContext(device_type, device_id, open_id, Op::stop);
}

// Closes the stream and either frees the device or parks it in m_closing until onSubscription
// reports the stream's removal. The device must already be out of the open map.
void PA::releaseContext(int32_t device_type, DeviceContext* device)
{
    device->release_due = false;
    m_gate->dropFor(*device);
    // Read before the stream is closed, because it is the key under which the removal event will
    // be matched.
    const uint32_t index = device->stream_index;
    device->closeStream();
    // In these cases no removal event is waited for, so the device is freed at once instead of
    // being parked.
    if (!device->started || index == PA_INVALID_INDEX || !m_connected) {
        deleteContext(device);
        return;
    }
    // Kept until the server confirms the stream is gone; a stale entry under the same index goes now.
    auto& closing = m_closing[device_type - 1];
    if (const auto stale = closing.find(index); stale != closing.end() && stale->second != device)
        deleteContext(stale->second);
    closing[index] = device;
}

// Destroys the device through its owner, after the gate has let go of it. Any pointer left in
// m_open_devices or m_closing would dangle, so callers remove or overwrite theirs.
void PA::deleteContext(DeviceContext* device)
{
    m_gate->dropFor(*device);
    m_contexts.erase(device);
}

// Attaches the signal of an open playback device to an open capture device as its echo reference,
// or detaches it when the echo id is empty.
Backend_Result<BackendStreamFormat> PA::associateAECDevice(const std::string& capture_device_id,
                                                           const std::string& echo_device_id,
                                                           int32_t capture_open_id)
{
    auto& captures = m_open_devices[DEVICETYPE_CAPTURE - 1];
    const auto found = captures.find(capture_device_id);
    if (found == captures.end())
        return {SOUNDBACKEND_DEVICE_NOT_OPEN, {}};
    // The cast holds because openDevice puts only CaptureDeviceContext objects into the capture
    // map.
    auto* capture = static_cast<CaptureDeviceContext*>(found->second);
    if (capture->open_id != capture_open_id)
        return {SOUNDBACKEND_WRONG_OPEN_ID, {}};
    if (echo_device_id.empty()) {
        capture->detachEcho();
        return {SOUNDBACKEND_OK, {}};
    }
    auto& playbacks = m_open_devices[DEVICETYPE_PLAYBACK - 1];
    const auto echo = playbacks.find(echo_device_id);
    if (echo == playbacks.end())
        return {SOUNDBACKEND_ECHO_DEV_NOT_OPEN, {}};
    // The sink the playback stream really plays to (the server's default for the default id).
    const char* sink = echo->second->stream != nullptr ? pa_stream_get_device_name(echo->second->stream) : nullptr;
    int32_t channels = 0;
    int32_t echo_stream_id = 0;
    const int32_t code = capture->attachEcho(sink != nullptr ? sink : echo_device_id, channels, echo_stream_id);
    if (code != SOUNDBACKEND_OK)
        return {code, {}};
    // The last field carries the echo stream's id here, where openDevice returns the channel mask.
    return {SOUNDBACKEND_OK, {channels, 16, 48000, echo_stream_id}};
}

// ---- PA: what the streams need -------------------------------------------------------------------------------

std::string PA::defaultSinkName()
{
    std::lock_guard<std::mutex> lock(m_names_mutex);
    return m_default_sink_name;
}

// Always gives a usable map: that of the listed sink, or plain stereo when the name is not in the
// table, for instance before the tables are fetched.
pa_channel_map PA::channelMapOf(const std::string& sink_name)
{
    pa_channel_map map;
    if (m_watcher && m_watcher->sinkChannelMap(sink_name, map))
        return map;
    log(PULSE_LOG_ERROR, "could not find device, returning default stereo mapping", sink_name);
    pa_channel_map_init_stereo(&map);
    return map;
}

void PA::log(int32_t level, const std::string& text, const std::string& device_id)
{
    log_to_host(m_callbacks, level, text, device_id);
}

// Hands the host a buffer to fill and returns its answer; without a callback the answer is 0 and
// the samples are left untouched.
int32_t PA::playbackData(const std::string& device_id, int32_t stream_id, int16_t* samples, int32_t frames)
{
    if (m_callbacks.on_playback_data == nullptr)
        return 0;
    BackendAudioBuffer buffer{stream_id, 0, samples, frames};
    return m_callbacks.on_playback_data(m_callbacks.context, device_id.c_str(), &buffer);
}

void PA::captureData(const std::string& device_id, int32_t stream_id, const int16_t* samples, int32_t frames,
                     int32_t echo_stream_id, const int16_t* echo, int32_t echo_frames)
{
    if (m_callbacks.on_capture_data == nullptr)
        return;
    // The buffer type is shared with playback and has a writable pointer, hence the cast; the host
    // receives the buffer itself as const.
    const BackendAudioBuffer capture{stream_id, 0, const_cast<int16_t*>(samples), frames};
    const BackendAudioBuffer echo_buffer{echo_stream_id, 0, const_cast<int16_t*>(echo), echo_frames};
    // Without echo samples the host gets a null pointer rather than an empty buffer.
    m_callbacks.on_capture_data(m_callbacks.context, device_id.c_str(), &capture,
                                echo != nullptr ? &echo_buffer : nullptr);
}

// ---- Factory -------------------------------------------------------------------------------------------------

int32_t createPulseAudioBackend(const BackendCallbacks* callbacks, std::unique_ptr<I_Sound_Backend>& backend,
                                const char* library)
{
    // The library has to be loaded before a PA is made, since its constructor already calls
    // PulseAudio functions.
    if (callbacks == nullptr || loadPulseAudioLibrary(false, library) != 0)
        return SOUNDBACKEND_NOTSUPPORTED;
    auto made = std::make_unique<PA>(*callbacks);
    // On failure the half-built object is destroyed here, which stops its mainloop, and the
    // caller's pointer stays as it was.
    if (!made->ok())
        return SOUNDBACKEND_INIT_IMPL;
    backend = std::move(made);
    return SOUNDBACKEND_OK;
}

}  // namespace com::velmora::audio::pulse
