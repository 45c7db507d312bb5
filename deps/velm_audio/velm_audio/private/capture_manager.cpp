/*
 * Keeps one registration per connection and decides which of them captures from which device.
 * enqueue_block queues device blocks, capture_thread takes them off, and dispatch finds the
 * registration bound to the block's device and feeds its capture. Locks are taken in the order
 * m_capture_lock, m_registration_lock, m_binding_lock; m_queue_lock guards the queue apart from
 * them. A path is first unbound or replaced under the exclusive binding lock and then parked in a
 * Deferred, whose destructor ends it and notifies displaced connections after the registration
 * lock is released.
 */
#include "velm_audio/velm_audio/private/capture_manager.h"

#include <algorithm>

#include "velm_audio/velm_audio/private/encode_celt.h"
#include "velm_audio/velm_audio/private/encode_opus.h"
#include "velm_audio/velm_audio/private/encode_speex.h"
#include "velm_audio/velm_audio_common/voice_codecs.h"
#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_common_lib/src/custom_thread_helpers.h"

namespace com::velmora::audio {

namespace {

// 1 MiB.
constexpr size_t kThreadStack = 0x100000;

uint64_t id_of(I_Connection_Audio* connection)
{
    return connection ? connection->getServerConnectionHandlerID() : 0;
}

}  // namespace

// Runs after the scope's later locks are released, because each method declares its Deferred
// before m_registration_lock. Captures go first, since ending one calls the preprocessor that its
// registration owns. The displaced connections are told last, when their paths have ended and the
// registration lock is free for whatever they call.
Capture_Manager::Deferred::~Deferred()
{
    captures.clear();
    registrations.clear();
    for (I_Connection_Audio* connection : displaced) connection->onCaptureDeviceClosed();
}

Capture_Manager::Capture_Manager(Captured_Voice_Callback captured_voice, Preprocessed_Voice_Callback preprocessed_voice)
    : m_captured_voice(std::move(captured_voice)), m_preprocessed_voice(std::move(preprocessed_voice))
{
    m_registrations.max_load_factor(1.0f);
    // Started in the constructor's body, when the locks, the queue and the maps that
    // capture_thread uses are already constructed.
    m_thread.start(kThreadStack, [this] {
        set_current_thread_name("vl-capture");
        capture_thread();
    });
}

Capture_Manager::~Capture_Manager()
{
    {
        std::lock_guard lock(m_queue_lock);
        // Set under the queue lock, so the thread cannot check the flag, miss the change and then
        // wait for a notification that has already been sent.
        m_stop = true;
    }
    m_queue_condition.notify_one();
    // The maps may be cleared only after the join, because until then dispatch can still follow a
    // binding into a registration. Bindings are raw pointers to registrations and are cleared
    // before them.
    m_thread.join();
    m_queue.clear();
    m_bindings.clear();
    m_registrations.clear();
}

// ---- Registrations ---------------------------------------------------------------------------------------------

std::unique_ptr<Encode_Base> Capture_Manager::create_encoder(I_Connection_Audio* connection, int32_t codec,
                                                             int32_t quality, int32_t& error)
{
    // Returns an encoder with error 0, or null with a nonzero error; add_connection relies on the
    // two going together.
    error = 0;
    const uint64_t id = id_of(connection);
    // A negative quality becomes 0 before the cast; -1 would otherwise turn into 4294967295.
    const uint32_t q = static_cast<uint32_t>(std::max(quality, 0));
    std::unique_ptr<Encode_Base> encoder;
    if (is_speex_codec(codec)) {
        encoder = std::make_unique<EncodeSpeex>(id, codec, q);
    } else if (codec == CODEC_CELT_MONO) {
        encoder = std::make_unique<EncodeCELT>(id, codec, q, error);
    } else if (is_opus_codec(codec)) {
        encoder = std::make_unique<EncodeOPUS>(id, codec, q, error);
    } else {
        logging::logMessage("Unknown codec", logging::LogLevel_WARNING, "Capture_Manager", id);
        error = ERROR_parameter_invalid;
        return nullptr;
    }
    // The constructors report failure through error and leave an object behind, which is dropped
    // here so that callers need to test just the pointer.
    if (error != 0) encoder.reset();
    return encoder;
}

std::unique_ptr<Capture_Base> Capture_Manager::create_capture(Registration& registration, int32_t rate,
                                                              int32_t channels, int32_t& error)
{
    // The capture is returned even when error is set. The caller has to park it in a Deferred, as
    // its destructor calls into the preprocessor.
    auto capture = std::make_unique<Capture>(m_captured_voice, registration.resampler.get(),
                                             registration.preprocessor.get(), registration.connection, rate, channels,
                                             error);
    return capture;
}

// Expects the old capture to have been moved out already; otherwise the assignment would end it
// right here, under the caller's locks. On failure the registration is left without a capture, and
// removing its binding is up to the caller.
bool Capture_Manager::recreate_capture(Registration& registration, int32_t rate, int32_t channels, Deferred& deferred)
{
    int32_t error = 0;
    registration.capture = create_capture(registration, rate, channels, error);
    if (error == 0) return true;
    logging::logMessage("failed to update CaptureDevice", logging::LogLevel_ERROR, "Capture_Manager",
                        id_of(registration.connection));
    deferred.captures.push_back(std::move(registration.capture));
    return false;
}

// Both out pointers are null if the connection is already registered or the encoder cannot be
// made. Once registered, the connection stays so even if activation fails, so a nonzero result can
// come with valid pointers. They belong to the registration and end with remove_connection;
// set_codec replaces the encoder earlier.
uint32_t Capture_Manager::add_connection(PreProcessSpeex*& preprocessor, Encode_Base*& encoder,
                                         I_Connection_Audio* connection, int32_t codec, int32_t quality,
                                         const std::string& mode_id, const std::string& device_id, int32_t rate,
                                         int32_t channels, bool is_default)
{
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    preprocessor = nullptr;
    encoder = nullptr;
    if (m_registrations.count(connection)) return ERROR_sound_handler_has_device;

    auto registration = std::make_unique<Registration>();
    registration->connection = connection;
    registration->ident = {mode_id, device_id};
    registration->rate = rate;
    registration->channels = channels;
    registration->is_default = is_default;
    int32_t error = 0;
    registration->encoder = create_encoder(connection, codec, quality, error);
    if (!registration->encoder) return static_cast<uint32_t>(error);
    // The preprocessor works at the encoder's rate, capped at 48000. It is given raw pointers to
    // the encoder and the connection, so the encoder has to exist first.
    const int32_t encoder_rate = registration->encoder->get_sample_rate();
    registration->preprocessor =
        std::make_unique<PreProcessSpeex>(registration->encoder.get(), connection, m_preprocessed_voice,
                                          static_cast<uint32_t>(std::min(encoder_rate, 48000)), channels);
    registration->resampler = create_sample_rate_converter();
    registration->codec = codec;

    preprocessor = registration->preprocessor.get();
    encoder = registration->encoder.get();
    m_registrations.emplace(connection, std::move(registration));
    // A connection that opens (or reopens, coming back) in the background takes nothing from the one in use.
    if (!m_owner.may_capture(id_of(connection))) return 0;
    return activate_locked(connection, deferred);
}

uint32_t Capture_Manager::activate_capture(I_Connection_Audio* connection)
{
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    return activate_locked(connection, deferred);
}

// Needs m_registration_lock held by the caller, and a Deferred that outlives that lock. The checks
// run before anything is displaced, so a refused connection leaves the one in use untouched.
uint32_t Capture_Manager::activate_locked(I_Connection_Audio* connection, Deferred& deferred)
{
    const auto found = m_registrations.find(connection);
    if (found == m_registrations.end()) return ERROR_invalid_server_connection_handler_id;
    Registration& registration = *found->second;
    if (!m_owner.may_capture(id_of(connection))) return ERROR_sound_device_in_use;
    if (registration.suspended) return ERROR_sound_could_not_open_capture_device;
    {
        std::shared_lock binding(m_binding_lock);
        const auto bound = m_bindings.find(registration.ident);
        // Asking again for a path that is already running succeeds without restarting it, so the
        // transmission in progress is not cut.
        if (bound != m_bindings.end() && bound->second == &registration && registration.capture) return 0;
    }
    displace_all_but(&registration, deferred);
    int32_t error = 0;
    // The registration has no binding here, so the capture thread cannot reach a capture it still had.
    deferred.captures.push_back(std::move(registration.capture));
    // Built before it is bound, so the capture thread cannot find a half-made path. The rate and
    // channels are those stored last by add_connection, switch_default_device or
    // update_device_format.
    registration.capture = create_capture(registration, registration.rate, registration.channels, error);
    if (error != 0) {
        deferred.captures.push_back(std::move(registration.capture));
        return ERROR_sound_could_not_open_capture_device;
    }
    // The exclusive lock waits for a block in dispatch to finish; from the next block on, this
    // device feeds the new capture.
    std::unique_lock binding(m_binding_lock);
    m_bindings[registration.ident] = &registration;
    return 0;
}

// Passing null for keep ends every path. The exclusive binding lock keeps the capture thread out
// of dispatch while captures are moved away, and the caller must hold m_registration_lock.
void Capture_Manager::displace_all_but(const Registration* keep, Deferred& deferred)
{
    std::unique_lock binding(m_binding_lock);
    for (auto& [connection, registration] : m_registrations) {
        if (registration.get() == keep || !registration->capture) continue;
        const auto bound = m_bindings.find(registration->ident);
        // Several registrations can share one device, but the map holds one of them per device;
        // the comparison keeps this from removing a binding that belongs to another.
        if (bound != m_bindings.end() && bound->second == registration.get()) m_bindings.erase(bound);
        deferred.captures.push_back(std::move(registration->capture));
        deferred.displaced.push_back(connection);
    }
    // A binding left by a registration without a capture (its path could not be remade) goes too.
    for (auto it = m_bindings.begin(); it != m_bindings.end();) {
        if (it->second == keep)
            ++it;
        else
            it = m_bindings.erase(it);
    }
}

void Capture_Manager::use_connection(uint64_t connection_id)
{
    std::lock_guard capture(m_capture_lock);  // held until the displaced paths have ended
    // Declared between the two locks on purpose. On return m_registration_lock is released first,
    // then the old paths end and their connections are told, and only then may the capture thread
    // go on to another block.
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    m_owner.use(connection_id);
    // Stays null when no registration has this id, in which case every path is ended.
    const Registration* named = nullptr;
    for (const auto& [connection, registration] : m_registrations)
        if (id_of(connection) == connection_id) named = registration.get();
    displace_all_but(named, deferred);
}

// Returns the device the connection was registered on, or an empty pair when it was not
// registered. The encoder and preprocessor pointers that add_connection handed out become invalid.
Device_Ident Capture_Manager::remove_connection(I_Connection_Audio* connection)
{
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    const auto found = m_registrations.find(connection);
    if (found == m_registrations.end()) return {};
    Registration& registration = *found->second;
    {
        // Unbinding comes first: once this lock has been held, the capture thread can no longer
        // reach the registration, and it can be moved out and destroyed.
        std::unique_lock binding(m_binding_lock);
        const auto bound = m_bindings.find(registration.ident);
        if (bound != m_bindings.end() && bound->second == &registration) m_bindings.erase(bound);
    }
    Device_Ident ident = registration.ident;
    deferred.registrations.push_back(std::move(found->second));
    m_registrations.erase(found);
    return ident;
}

// Returns false for an unknown connection and for a codec that cannot be made; in the second case
// the old encoder stays in use. The encoder argument is written only when a new one replaces the
// old.
bool Capture_Manager::set_codec(I_Connection_Audio* connection, int32_t codec, int32_t quality, Encode_Base*& encoder)
{
    std::lock_guard lock(m_registration_lock);
    const auto found = m_registrations.find(connection);
    if (found == m_registrations.end()) return false;
    Registration& registration = *found->second;
    if (codec == registration.codec) {
        registration.encoder->set_quality(static_cast<uint32_t>(std::max(quality, 0)));
        return true;
    }
    int32_t error = 0;
    std::unique_ptr<Encode_Base> fresh = create_encoder(connection, codec, quality, error);
    if (!fresh) return false;
    // The preprocessor is switched over while the old encoder still exists; the assignment to
    // registration.encoder below destroys it. In the other order the preprocessor would be left
    // with a dangling pointer.
    registration.preprocessor->set_encoder(static_cast<uint32_t>(std::min(fresh->get_sample_rate(), 48000)),
                                           fresh.get());
    registration.codec = codec;
    encoder = fresh.get();
    registration.encoder = std::move(fresh);
    return true;
}

// Suspending ends the device's path and returns the connection that lost it. Resuming opens
// nothing: it clears the flags and returns the connection that should capture again, leaving
// activation to the caller. Null means that there is none.
I_Connection_Audio* Capture_Manager::suspend_device(const std::string& mode_id, const std::string& device_id,
                                                    bool resume)
{
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    const Device_Ident ident{mode_id, device_id};
    I_Connection_Audio* result = nullptr;
    if (!resume) {
        for (auto& [connection, registration] : m_registrations) {
            // A registration that is already suspended is skipped, since a second pass would find
            // no capture and overwrite had_capture with false.
            if (registration->ident != ident || registration->suspended) continue;
            registration->suspended = true;
            if (registration->capture) {
                registration->had_capture = true;
                result = connection;
                {
                    std::unique_lock binding(m_binding_lock);
                    m_bindings.erase(ident);
                }
                deferred.captures.push_back(std::move(registration->capture));
            } else {
                registration->had_capture = false;
            }
        }
        return result;
    }
    // Taken once before the loop; resuming opens no path, so the answer holds for each
    // registration.
    const bool another_captures = std::any_of(m_registrations.begin(), m_registrations.end(),
                                              [](const auto& entry) { return entry.second->capture != nullptr; });
    for (auto& [connection, registration] : m_registrations) {
        if (registration->ident != ident || !registration->suspended) continue;
        registration->suspended = false;
        if (m_owner.captures_on_return(id_of(connection), registration->had_capture, another_captures))
            result = connection;
    }
    return result;
}

// Moves each registration that follows the default device of this mode to the new device and
// stores the new format. The first one that was capturing gets a new path there, if the device is
// still free. A connection that loses its path is handed back through connection: with two
// capturing followers, the first is bound to the new device and the second is reported.
void Capture_Manager::switch_default_device(const std::string& mode_id, const std::string& new_id,
                                            const std::string& used_old_id, I_Connection_Audio*& connection,
                                            int32_t rate, int32_t channels)
{
    std::lock_guard capture(m_capture_lock);  // held until the old paths have ended
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    connection = nullptr;
    const Device_Ident fresh{mode_id, new_id};
    bool fresh_bound = false;
    {
        std::shared_lock binding(m_binding_lock);
        fresh_bound = m_bindings.count(fresh) != 0;
    }
    for (auto& [key, registration] : m_registrations) {
        if (registration->ident.first != mode_id || !registration->is_default) continue;
        if (!used_old_id.empty())
            VL_ASSERT(used_old_id == registration->ident.second, "Capture_Manager");
        // Copied because the binding is still filed under the old device after ident has changed.
        const Device_Ident old = registration->ident;
        registration->ident = fresh;
        // Held from taking the old capture until the new one is bound, so dispatch sees the
        // registration either before or after the change.
        std::unique_lock binding(m_binding_lock);
        if (registration->capture) {
            // The old and new paths share one preprocessor. m_capture_lock keeps blocks away until
            // the Deferred has ended the old path, so its closing call cannot land in the middle
            // of the new path's chunks.
            deferred.captures.push_back(std::move(registration->capture));
            const auto bound = m_bindings.find(old);
            if (bound != m_bindings.end() && bound->second == registration.get()) m_bindings.erase(bound);
            if (!fresh_bound) {
                if (!recreate_capture(*registration, rate, channels, deferred)) {
                    connection = key;
                } else {
                    m_bindings[fresh] = registration.get();
                    fresh_bound = true;
                }
            } else {
                connection = key;
            }
        }
        // Stored for registrations without a capture too, so that a later activation uses the new
        // format.
        registration->rate = rate;
        registration->channels = channels;
    }
}

// Rebuilds the path of a connection capturing from this device in the new format. The binding
// points to the registration rather than the capture, so it stays valid when the rebuild succeeds
// and is removed only when it fails. Other registrations on the device just store the format.
void Capture_Manager::update_device_format(const std::string& mode_id, const std::string& device_id, int32_t rate,
                                           int32_t channels)
{
    std::lock_guard capture(m_capture_lock);  // held until the old paths have ended
    Deferred deferred;
    std::lock_guard lock(m_registration_lock);
    const Device_Ident ident{mode_id, device_id};
    for (auto& [key, registration] : m_registrations) {
        if (registration->ident != ident) continue;
        std::unique_lock binding(m_binding_lock);
        if (registration->capture) {
            deferred.captures.push_back(std::move(registration->capture));
            if (!recreate_capture(*registration, rate, channels, deferred)) {
                const auto bound = m_bindings.find(ident);
                if (bound != m_bindings.end() && bound->second == registration.get()) m_bindings.erase(bound);
            }
        }
        registration->rate = rate;
        registration->channels = channels;
    }
}

// ---- Queries ---------------------------------------------------------------------------------------------------

bool Capture_Manager::is_device_used(const Device_Ident& ident)
{
    std::lock_guard lock(m_registration_lock);
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [&](const auto& entry) { return entry.second->ident == ident; });
}

// Both flags can be set: one connection may have named the device while another reached it by
// following the default.
Device_Users Capture_Manager::get_device_users(const Device_Ident& ident)
{
    std::lock_guard lock(m_registration_lock);
    Device_Users users;
    for (const auto& [connection, registration] : m_registrations) {
        if (registration->ident != ident) continue;
        if (registration->is_default)
            users.follows_default = true;
        else
            users.named = true;
    }
    return users;
}

Connection_Device Capture_Manager::get_connection_device(I_Connection_Audio* connection)
{
    std::lock_guard lock(m_registration_lock);
    const auto found = m_registrations.find(connection);
    if (found == m_registrations.end()) return {ERROR_sound_no_capture_device_available, {}, false};
    return {0, found->second->ident, found->second->is_default};
}

// Looks at the registration's own capture and not at the device, so a second connection registered
// on the same device gives false here.
bool Capture_Manager::capture_device_is_open(I_Connection_Audio* connection)
{
    std::lock_guard lock(m_registration_lock);
    const auto found = m_registrations.find(connection);
    return found != m_registrations.end() && found->second->capture != nullptr;
}

std::set<I_Connection_Audio*> Capture_Manager::connections_capturing()
{
    std::lock_guard lock(m_registration_lock);
    std::set<I_Connection_Audio*> result;
    for (const auto& [connection, registration] : m_registrations)
        if (registration->capture) result.insert(connection);
    return result;
}

// Finds the connection that the device's blocks go to, which need not be the only one registered
// on it.
I_Connection_Audio* Capture_Manager::connection_of_device(const std::string& mode_id, const std::string& device_id)
{
    std::lock_guard lock(m_registration_lock);
    std::shared_lock binding(m_binding_lock);
    const auto bound = m_bindings.find({mode_id, device_id});
    return bound == m_bindings.end() ? nullptr : bound->second->connection;
}

bool Capture_Manager::uses_echo_canceling(I_Connection_Audio* connection)
{
    std::lock_guard lock(m_registration_lock);
    std::shared_lock binding(m_binding_lock);
    const auto found = m_registrations.find(connection);
    return found != m_registrations.end() && found->second->preprocessor->is_echo_canceling();
}

// ---- The connection's view -------------------------------------------------------------------------------------

uint32_t Capture_Manager::activateCapture(I_Connection_Audio& connection)
{
    return activate_capture(&connection);
}

uint32_t Capture_Manager::getConnectionCaptureDevice(I_Connection_Audio& connection, std::string& modeId,
                                                     std::string& deviceId)
{
    const Connection_Device device = get_connection_device(&connection);
    modeId = device.ident.first;
    deviceId = device.ident.second;
    return device.error;
}

uint32_t Capture_Manager::getConnectionCaptureDeviceRecord(I_Connection_Audio& connection, std::string& modeId,
                                                           std::string& deviceId, bool& deviceFlag)
{
    const Connection_Device device = get_connection_device(&connection);
    modeId = device.ident.first;
    deviceId = device.ident.second;
    deviceFlag = device.follows_default;
    return device.error;
}

// Checks the registration first so that an unknown connection gets its own error; set_codec
// answers false for both kinds of failure. The lock is released before set_codec takes it again.
uint32_t Capture_Manager::setCodec(I_Connection_Audio& connection, int32_t codec, uint32_t quality, I_Encoder*& encoder)
{
    {
        std::lock_guard lock(m_registration_lock);
        if (!m_registrations.count(&connection)) return ERROR_invalid_server_connection_handler_id;
    }
    Encode_Base* fresh = nullptr;
    // The cap is applied while the value is still unsigned, so 4294967295 becomes 10 and not a
    // negative number.
    if (!set_codec(&connection, codec, static_cast<int32_t>(std::min<uint32_t>(quality, 10)), fresh))
        return ERROR_not_implemented;
    // With an unchanged codec fresh stays null and the caller keeps its pointer, which is still
    // the encoder in use.
    if (fresh) encoder = fresh;
    return 0;
}

// ---- Queue and thread ------------------------------------------------------------------------------------------

void Capture_Manager::enqueue_block(std::unique_ptr<Captured_Block> block)
{
    if (!block) return;
    {
        std::lock_guard lock(m_queue_lock);
        m_queue_log.tick();
        // Copied before the block is moved into the queue; the loop below still needs the device's
        // name.
        const Device_Ident ident{block->mode_id, block->device_id};
        uint64_t& queued = m_queued_frames[ident];
        // A negative frame count adds 0, and the loop below subtracts with the same clamp, so the
        // sum matches the blocks that are queued.
        queued += static_cast<uint64_t>(std::max(block->frames, 0));
        m_queue.push_back(std::move(block));
        ++m_queue_length;
        uint64_t dropped = 0;
        // Stops before the last element, so the block just added is kept even if it exceeds the
        // limit by itself. Were the limit 1000 frames, three blocks of 480 would make 1440, and
        // dropping the oldest would leave 960.
        for (auto it = m_queue.begin(); queued > kMaxQueuedFramesPerDevice && it != std::prev(m_queue.end());) {
            if ((*it)->mode_id != ident.first || (*it)->device_id != ident.second) {
                ++it;
                continue;
            }
            queued -= static_cast<uint64_t>(std::max((*it)->frames, 0));
            it = m_queue.erase(it);
            --m_queue_length;
            ++dropped;
        }
        if (dropped > 0)
            m_queue_log.log("queue", "capture queue full, dropped " + std::to_string(dropped) +
                                         " old blocks of device " + ident.first + "/" + ident.second,
                            logging::LogLevel_WARNING);
    }
    m_queue_condition.notify_one();
}

// Swaps the whole queue out under m_queue_lock and processes it with that lock free, so devices
// can go on queueing meanwhile. After a stop, a batch already taken is finished, while blocks
// still in the queue are not processed.
void Capture_Manager::capture_thread()
{
    raise_thread_priority();
    std::list<std::unique_ptr<Captured_Block>> batch;
    for (;;) {
        {
            std::unique_lock lock(m_queue_lock);
            if (m_stop) break;
            if (m_queue.empty()) {
                // A wake-up without a block is harmless: an empty list is swapped in and the loop
                // starts over.
                m_queue_condition.wait(lock);
                if (m_stop) break;
            }
            batch.swap(m_queue);
            m_queue_length = 0;
            // The queue is empty after the swap, so the length and the frame sums have to return
            // to zero with it.
            m_queued_frames.clear();
        }
        for (auto& block : batch) {
            // Taken anew for each block, so that a method waiting to replace a path can get in
            // between two blocks instead of after the whole batch.
            std::lock_guard capture(m_capture_lock);
            dispatch(*block);
        }
        batch.clear();
    }
}

void Capture_Manager::dispatch(Captured_Block& block)
{
    // Held while the block is processed, so the bound capture cannot be moved away in the middle
    // of it. Code reached from process_block must therefore not take m_binding_lock exclusively on
    // this thread, as it would wait for itself.
    std::shared_lock binding(m_binding_lock);
    const auto bound = m_bindings.find({block.mode_id, block.device_id});
    // A block may have been queued before its device was unbound; it is dropped here.
    if (bound == m_bindings.end()) return;
    if (bound->second->capture) bound->second->capture->process_block(block);
}

}  // namespace com::velmora::audio
