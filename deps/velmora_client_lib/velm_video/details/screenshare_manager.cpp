/*
 * Owns the threads, factories and buffer manager that the stream sessions share, keeps the lists
 * of inbound and outbound sessions, and carries signalling and events between them and the host.
 * Sessions are built in tasks on the signalling thread and enter a list only once they are set up.
 * Lookups hold the list's mutex shared, and changes outside the destructor hold it exclusively;
 * the two list mutexes are not held together. Posted tasks and session callbacks reach the manager
 * through weak references, so they lapse when it is gone. A task can still drop the last
 * reference, which is why destruction is routed by thread.
 */
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "velmora_client_lib/src/client_error_codes.h"
#include "velmora_client_lib/velm_video/codec/codec_manager.h"
#include "velmora_client_lib/velm_video/codec/decoder_factory.h"
#include "velmora_client_lib/velm_video/codec/encoder_factory.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"
#include "velmora_client_lib/velm_video/details/capture/audio_capture_manager.h"
#include "velmora_client_lib/velm_video/details/capture/source_discovery.h"
#include "velmora_client_lib/velm_video/details/capture/source_gatherer.h"
#include "velmora_client_lib/velm_video/details/stream/stream_log.h"
#include "velmora_client_lib/velm_video/memory/buffer_manager.h"
#include "velmora_client_lib/velm_video/records/stream_signaling.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

constexpr uint32_t kOk = ERROR_ok;
constexpr uint32_t kUndefined = ERROR_undefined;
constexpr uint32_t kParameterInvalid = ERROR_parameter_invalid;
constexpr uint32_t kAlreadyRegistered = ERROR_already_registered;

// Returns the thread already running, so the constructor can make blocking calls on it at once.
// Only the network thread asks for a socket server, which its socket I/O needs.
std::shared_ptr<webrtc::Thread> start_thread(const char* name, bool socket_server)
{
    auto thread = std::shared_ptr<webrtc::Thread>(socket_server ? webrtc::Thread::CreateWithSocketServer() : webrtc::Thread::Create());
    thread->SetName(name, nullptr);
    thread->Start();
    return thread;
}

// Outside text (window titles, chat texts) may hold bytes that are not UTF-8: they are replaced, never thrown.
std::string dump(const json& value)
{
    // The first three arguments repeat the library's defaults and are there to reach the fourth;
    // -1 keeps the text on one line.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Removes and returns the first match only, or nullptr when nothing matches, so the elements must
// be pointer-like. The caller holds the list's mutex exclusively.
template <class List>
auto take_if(List& list, const auto& predicate) -> typename List::value_type
{
    auto it = std::find_if(list.begin(), list.end(), predicate);
    if (it == list.end()) return nullptr;
    // Copied before the erase, which invalidates the iterator and drops the list's own reference.
    auto taken = *it;
    list.erase(it);
    return taken;
}

// A task on one of the manager's threads holds the manager while it runs, and the owner may let go of it
// meanwhile: that task then ends up with the last reference. The manager stops and joins its threads when
// destroyed, which no thread can do to itself, so a manager let go on any task thread is destroyed here, on
// a thread of its own; at exit, whatever is pending is destroyed before the process ends.
class Deferred_Destruction {
public:
    // Built on first use, so the extra thread exists only once a manager has been let go on a task
    // thread.
    static Deferred_Destruction& instance()
    {
        static Deferred_Destruction deferred;
        return deferred;
    }
    void destroy(ScreenshareManager* manager)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(manager);
        }
        m_cv.notify_one();
    }
    // Sets the flag under the mutex so that the waiting thread cannot miss it, then waits until
    // run() has emptied the queue.
    ~Deferred_Destruction()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }

private:
    Deferred_Destruction() : m_thread([this] { run(); }) {}
    void run()
    {
        // Started from a task thread, it would carry that thread's name.
        pthread_setname_np(pthread_self(), "VideoRelease");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
            // The queue is tested, not the flag: with m_stopping set and two managers pending,
            // both are deleted before the loop returns.
            if (m_pending.empty()) return;
            ScreenshareManager* manager = m_pending.front();
            m_pending.pop_front();
            // The manager's destructor blocks while it stops its threads. Unlocked, other threads
            // can queue further managers meanwhile instead of waiting in destroy().
            lock.unlock();
            delete manager;
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<ScreenshareManager*> m_pending;
    bool m_stopping = false;
    // Must stay the last member: members are initialised in declaration order, and run() uses the
    // mutex, the queue and the flag as soon as the thread starts.
    std::thread m_thread;
};

// The managers alive in the process. Never destroyed: a manager may end during the process's exit.
struct Live_Managers {
    std::mutex mutex;
    std::condition_variable gone;
    // Guarded by mutex. A drop in it is followed by a notification on gone.
    size_t count = 0;
};
Live_Managers& live_managers()
{
    static auto* live = new Live_Managers;
    return *live;
}

// The deleter of the shared_ptr made in Create. Current() is non-null on any WebRTC thread or task
// queue, not just this manager's own; elsewhere the delete runs in place and blocks the caller
// until the manager's threads have stopped.
void destroy_manager(ScreenshareManager* manager)
{
    if (webrtc::TaskQueueBase::Current())
        Deferred_Destruction::instance().destroy(manager);
    else
        delete manager;
}

}  // namespace

ScreenshareManager::Live_Mark::Live_Mark()
{
    std::lock_guard lock(live_managers().mutex);
    ++live_managers().count;
}

ScreenshareManager::Live_Mark::~Live_Mark()
{
    Live_Managers& live = live_managers();
    {
        std::lock_guard lock(live.mutex);
        --live.count;
    }
    // Notifying after the unlock is sound because the Live_Managers object is never destroyed,
    // even if a waiter wakes early and the process goes on to exit.
    live.gone.notify_all();
}

// Returns true at once when the count is already 0, and false when the limit passes with managers
// still alive.
bool ScreenshareManager::WaitForDestructions(std::chrono::milliseconds limit)
{
    Live_Managers& live = live_managers();
    std::unique_lock lock(live.mutex);
    return live.gone.wait_for(lock, limit, [&] { return live.count == 0; });
}

// Two empty identifiers compare equal as variants, but they name no stream. The monostate test
// keeps sessions without an identifier from matching each other or an empty target.
bool same_session(const StreamIdentifier& a, const StreamIdentifier& b)
{
    return !std::holds_alternative<std::monostate>(a) && a == b;
}

std::shared_ptr<ScreenshareManager> ScreenshareManager::Create(const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare,
                                                               Signalling_Sender send_signaling, Options options)
{
    // The custom deleter rules out make_shared. Ownership has to exist before weak_from_this
    // yields anything, so no session can be created from within the constructor.
    auto manager = std::shared_ptr<ScreenshareManager>(
        new ScreenshareManager(Token{}, functions, rare, std::move(send_signaling), std::move(options)), destroy_manager);
    // The status and coder callables hold the manager weakly: they are installed once it is owned.
    std::weak_ptr<ScreenshareManager> weak = manager;
    codec::OpenH264DynamicLib::Instance().SetStatusCallback(
        [weak](codec::OpenH264DynamicLib::LoadStatus status, bool permitted, const std::string& text) {
            // The status travels on as a plain int, which OnOpenH264LoadStatus compares by number.
            if (auto self = weak.lock()) self->OnOpenH264LoadStatus(static_cast<int>(status), permitted, text);
        });
    codec::get_codec_manager()->SetCodersChangedCallback([weak](json coders) {
        if (auto self = weak.lock()) self->OnFFmpegCodersChanged(coders);
    });
    return manager;
}

// Copies both function tables, so the caller's structs need to last only for this call. A null
// functions pointer gives an empty table, whose entries are tested before each use.
ScreenshareManager::ScreenshareManager(Token, const ClientUIFunctions* functions, const ClientUIFunctionsRare* rare,
                                       Signalling_Sender send_signaling, Options options)
    : m_ui_functions(functions ? *functions : ClientUIFunctions{}),
      m_ui_functions_rare(rare ? std::optional<ClientUIFunctionsRare>(*rare) : std::nullopt),
      m_clientlib_interface(std::move(send_signaling)), m_options(std::move(options)), m_stun_hosts(m_options.stun_hosts)
{
    m_audio_decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
    m_session_id_generator = std::make_shared<IncrementingIdGenerator>();
    m_subscriber_id_generator = std::make_shared<IncrementingIdGenerator>();
    m_signaling_thread = start_thread("VideoSignaling", false);
    m_network_thread = start_thread("VideoNet", true);
    m_work_thread = start_thread("VideoWork", false);
    m_source_gatherer = SourceGatherer::Create(m_work_thread);
    m_audio_capturing_thread = start_thread("AudioCapturingThread", false);
    m_audio_capture_manager = AudioCaptureManager::Create(m_audio_capturing_thread);
    // Created on the work thread, where the destructor also terminates it.
    m_audio_device_module = m_work_thread->BlockingCall([] { return webrtc::CreateDummyAudioDeviceModule(); });
    // The host's allocator is used only when both entries are set, since a block it hands out must
    // go back through its release entry. With one missing, both callables are left empty.
    if (m_ui_functions_rare && m_ui_functions_rare->onAllocateMemoryEvent && m_ui_functions_rare->onReleaseMemoryEvent) {
        auto allocate = m_ui_functions_rare->onAllocateMemoryEvent;
        auto release = m_ui_functions_rare->onReleaseMemoryEvent;
        m_buffer_manager = BufferManager::Create(m_work_thread, [allocate](uint64_t bytes) { return allocate(bytes); },
                                                 [release](void* block) { release(block); });
    } else {
        m_buffer_manager = BufferManager::Create(m_signaling_thread, {}, {});
    }
    if (m_ui_functions_rare && m_ui_functions_rare->onSessionSubscriberCommandsEvent) {
        auto sink = m_ui_functions_rare->onSessionSubscriberCommandsEvent;
        // Captures the host's function pointer, not the manager, so a session that outlives the
        // manager can still call it. The cast only adapts to the host's non-const parameter.
        m_subscriber_sink = [sink](const vl_session_subscriber_command_t& record, const uint64_t* ids, uint64_t count) {
            sink(&record, const_cast<uint64_t*>(ids), count);
        };
    }
    // Blocks until the factory has been built on the signalling thread. Capturing this is fine
    // here because the task ends before the constructor goes on.
    m_signaling_thread->BlockingCall([this] { GetPeerConnectionFactory(); });
}

// The session lists are emptied without their mutexes: the last shared reference is gone, so weak
// callbacks can no longer lock the manager and reach them.
ScreenshareManager::~ScreenshareManager()
{
    // The codec services outlive the manager, so their callbacks are taken out before anything is
    // torn down.
    codec::OpenH264DynamicLib::Instance().SetStatusCallback(nullptr);
    codec::get_codec_manager()->SetCodersChangedCallback(nullptr);
    while (!m_inbound_sessions.empty()) m_inbound_sessions.pop_back();
    while (!m_outbound_sessions.empty()) m_outbound_sessions.pop_back();
    m_thumbnail_capturer = nullptr;
    // A session still referenced elsewhere keeps its own references to the threads and the factory: the
    // threads stop here, and such a session's tasks find them stopped.
    m_signaling_thread->BlockingCall([this] { m_peer_connection_factory = nullptr; });
    // The factory was released just above while its signalling, network and work threads still
    // ran, as its teardown may need them; only now can they be stopped.
    m_signaling_thread->Stop();
    m_network_thread->Stop();
    // Needs the work thread running, so that thread stops last. The move leaves the manager
    // without a reference to the module.
    m_work_thread->BlockingCall([adm = std::move(m_audio_device_module)] { adm->Terminate(); });
    m_audio_capturing_thread->Stop();
    m_work_thread->Stop();
}

// Builds the factory under the mutex, so two callers cannot make two. A failed attempt leaves the
// pointer null, and the next call tries again.
webrtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> ScreenshareManager::GetPeerConnectionFactory()
{
    std::lock_guard lock(m_factory_mutex);
    if (!m_peer_connection_factory) {
        m_peer_connection_factory = webrtc::CreatePeerConnectionFactory(
            nullptr, m_work_thread.get(), m_signaling_thread.get(), m_audio_device_module,
            webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
            codec::create_video_encoder_factory(), codec::create_internal_decoder_factory(), nullptr, nullptr);
        // Without configured addresses the factory keeps its default options.
        if (m_peer_connection_factory && !m_options.ice_local_addresses.empty())
            m_peer_connection_factory->SetOptions({.ice_local_addresses = m_options.ice_local_addresses});
    }
    return m_peer_connection_factory;
}

void ScreenshareManager::SetStunHosts(std::vector<std::string> hosts)
{
    std::lock_guard lock(m_stun_mutex);
    // Sessions receive a copy of the list when they are built, so a change reaches only those
    // created later.
    m_stun_hosts = std::move(hosts);
}

// Collects what both kinds of session need. It relies on weak_from_this, so the manager must
// already be owned by a shared_ptr.
SessionBaseDependencies ScreenshareManager::BaseDependencies()
{
    std::weak_ptr<ScreenshareManager> weak = weak_from_this();
    SessionBaseDependencies d;
    d.buffer_manager = m_buffer_manager;
    // Sessions need a sink; without the host's entry the records go nowhere.
    d.subscriber_sink = m_subscriber_sink ? m_subscriber_sink : [](const vl_session_subscriber_command_t&, const uint64_t*, uint64_t) {};
    d.subscriber_id_generator = m_subscriber_id_generator;
    // Subscribers share the network thread; they have none of their own.
    d.subscriber_thread = m_network_thread;
    d.id_generator = m_session_id_generator;
    d.network_thread = m_network_thread;
    d.signaling_thread = m_signaling_thread;
    {
        std::lock_guard lock(m_stun_mutex);
        d.stun_hosts = m_stun_hosts;
    }
    d.peer_name = m_options.peer_name;
    // Sessions keep this callable, so a strong reference here would form a cycle with the
    // manager's session lists and neither would be freed.
    d.send_signaling = [weak](const PeerIdentifier& to, const std::string& text) {
        if (auto self = weak.lock()) self->SendStreamSignaling(to, text);
    };
    d.send_event = [weak](uint64_t id, const std::string& name, const json& payload) {
        if (auto self = weak.lock()) self->SendSessionEvent(id, name, payload);
    };
    return d;
}

void ScreenshareManager::SendStreamSignaling(const PeerIdentifier& identifier, const std::string& text)
{
    if (!m_clientlib_interface) {
        stream_log(logging::LogLevel_WARNING, "ScreenshareManager: no signalling path, text dropped");
        return;
    }
    m_clientlib_interface(identifier, text);
}

void ScreenshareManager::SendSessionEvent(uint64_t id, const std::string& name, const json& payload)
{
    if (!m_ui_functions.onScreenshareSessionEvent) return;
    const std::string text = dump(payload);
    // The host gets pointers into local strings, valid only until the callback returns.
    m_ui_functions.onScreenshareSessionEvent(id, name.c_str(), text.c_str());
}

void ScreenshareManager::SendEvent(const std::string& name, const json& payload)
{
    if (!m_ui_functions.onJsonMessageEvent) return;
    // Events about no particular session share one envelope: a coder change goes out as
    // {"cmd":"ffmpegCodersChanged","payload":...}.
    const std::string text = dump(json{{"cmd", name}, {"payload", payload}});
    m_ui_functions.onJsonMessageEvent(text.c_str());
}

// Source type 0 is refused at once on the caller's thread. Otherwise done is called from the task
// on the signalling thread, with kOk and the session, or kUndefined and null.
void ScreenshareManager::CreateOutboundSession(const Capture_Source& source, OutboundDone done)
{
    if (source.type == 0) {
        if (done) done(kParameterInvalid, nullptr);
        return;
    }
    std::weak_ptr<ScreenshareManager> weak = weak_from_this();
    m_signaling_thread->PostTask([weak, source, done] {
        auto self = weak.lock();
        if (!self) {
            if (done) done(kUndefined, nullptr);
            return;
        }
        // Inbound and outbound sessions draw from this same generator, so an id belongs to one
        // direction only and GetSessionById can search both lists.
        const uint64_t id = self->m_session_id_generator->Next();
        SessionOutboundDependencies d;
        // Assigns only the base part of d; the fields that only outbound sessions have are filled
        // in below.
        static_cast<SessionBaseDependencies&>(d) = self->BaseDependencies();
        d.source_gatherer = self->m_source_gatherer;
        d.audio_capture_manager = self->m_audio_capture_manager;
        d.work_thread = self->m_work_thread;
        d.audio_capturing_thread = self->m_audio_capturing_thread;
        d.audio_decoder_factory = self->m_audio_decoder_factory;
        d.audio_device_module = self->m_audio_device_module;
        d.capturers = self->m_options.capturers;
        d.ice_local_addresses = self->m_options.ice_local_addresses;
        auto session = SessionOutbound::Create(id, d);
        if (session) {
            session->ApplySourceInfo(resolve_capture_source(make_capture_settings(source), nullptr));
            // The source is applied before the session is listed, so a failed capture is dropped
            // before any lookup can find it. Any other status keeps the session.
            if (session->GetCaptureStatus() == SessionOutbound::kCaptureFailed) session = nullptr;
        }
        if (!session) {
            if (done) done(kUndefined, nullptr);
            return;
        }
        {
            std::unique_lock lock(self->m_outbound_mutex);
            // Compares pointers, not identifiers: it only keeps the same object from being listed
            // twice.
            if (std::find(self->m_outbound_sessions.begin(), self->m_outbound_sessions.end(), session) ==
                self->m_outbound_sessions.end())
                self->m_outbound_sessions.push_back(session);
        }
        // The list lock has ended with the block above, so done may look up or close sessions
        // without deadlocking.
        if (done) done(kOk, session);
    });
}

// Takes no lock: the caller holds m_inbound_mutex, shared or exclusive. Returns null for an empty
// identifier, which same_session never matches.
std::shared_ptr<SessionInbound> ScreenshareManager::FindInboundSession(const StreamIdentifier& identifier)
{
    for (const auto& s : m_inbound_sessions)
        if (same_session(s->GetSessionIdentifier(), identifier)) return s;
    return nullptr;
}

// Same contract as FindInboundSession, with m_outbound_mutex.
std::shared_ptr<SessionOutbound> ScreenshareManager::FindOutboundSession(const StreamIdentifier& identifier)
{
    for (const auto& s : m_outbound_sessions)
        if (same_session(s->GetSessionIdentifier(), identifier)) return s;
    return nullptr;
}

// For a listed session done runs before this call returns; a new one is reported later from the
// signalling thread. The lock is released first, because CreateInboundSession takes it again.
void ScreenshareManager::GetOrCreateInboundSession(const PeerIdentifier& identifier, InboundDone done)
{
    std::shared_ptr<SessionInbound> listed;
    {
        std::shared_lock lock(m_inbound_mutex);
        listed = FindInboundSession(session_of(identifier));
    }
    if (listed) {
        if (done) done(kOk, listed);
        return;
    }
    CreateInboundSession(identifier, std::move(done));
}

// Checks for a duplicate twice. The first check refuses early without building anything; the
// second, in the task, shares one exclusive lock with the insertion and decides. If two calls for
// one stream both pass the first check, the later task finds the other's session and reports
// kAlreadyRegistered.
void ScreenshareManager::CreateInboundSession(const PeerIdentifier& identifier, InboundDone done)
{
    {
        std::shared_lock lock(m_inbound_mutex);
        if (FindInboundSession(session_of(identifier))) {
            lock.unlock();
            if (done) done(kAlreadyRegistered, nullptr);
            return;
        }
    }
    std::weak_ptr<ScreenshareManager> weak = weak_from_this();
    m_signaling_thread->PostTask([weak, identifier, done] {
        auto self = weak.lock();
        if (!self) return;
        auto factory = self->GetPeerConnectionFactory();
        const uint64_t id = self->m_session_id_generator->Next();
        SessionInboundDependencies d;
        static_cast<SessionBaseDependencies&>(d) = self->BaseDependencies();
        d.stream_identifier = identifier;
        d.close_session = [weak](uint64_t session_id) {
            // The last argument is keep_inbound: with false the session leaves the list instead of
            // only being closed.
            if (auto self = weak.lock()) self->CloseSession(session_id, SessionInbound::kReasonDeclined, nullptr, false);
        };
        d.peer_connection_factory = factory;
        d.factory_worker = self->m_work_thread;
        auto session = SessionInbound::Create(id, d);
        if (!session) {
            if (done) done(kUndefined, nullptr);
            return;
        }
        {
            std::unique_lock lock(self->m_inbound_mutex);
            if (self->FindInboundSession(session->GetSessionIdentifier())) {
                // Unlocked before the callback, which may want the list itself. The surplus
                // session was never listed and is released when the task returns.
                lock.unlock();
                if (done) done(kAlreadyRegistered, nullptr);
                return;
            }
            self->m_inbound_sessions.push_back(session);
        }
        if (done) done(kOk, session);
    });
}

void ScreenshareManager::OnStreamSignalingMessage(const PeerIdentifier& identifier, payload::Stream_Signaling_Commands_Base message)
{
    // The text may hold an offer with the peer's addresses and keys: never logged above debug, and its ICE
    // passwords not at all. It may be a quarter of a megabyte: the line is made only when it is written.
    if (auto* server = std::get_if<PeerIdentifierServer>(&identifier); server && stream_log_enabled(logging::LogLevel_DEBUG))
        stream_log(logging::LogLevel_DEBUG, "OnStreamSignalingMessage from " + std::to_string(server->clientId) + " to " +
                                               server->serverSessionId + ": " +
                                               payload::without_ice_passwords(payload::signaling_text(message)));
    // FindSession asks the outbound list first, so when a stream is both shared and watched here,
    // the message goes to the outbound session.
    auto session = FindSession(session_of(identifier));
    if (!session) {
        stream_log(logging::LogLevel_DEBUG, "OnStreamSignalingMessage: no session for the stream, message dropped");
        return;
    }
    std::weak_ptr<ScreenshareManager> weak = weak_from_this();
    // The reply callable holds the session, keeping it alive until the reply is delivered, but
    // holds the manager only weakly. An empty reply sends nothing.
    session->OnStreamSignalingMessage(identifier, message, [weak, identifier, session](std::optional<payload::Stream_Signaling_Commands_Base> reply) {
        auto self = weak.lock();
        if (self && reply) self->SendStreamSignaling(identifier, payload::signaling_text(*reply));
    });
}

void ScreenshareManager::OnStreamSignalingJson(const PeerIdentifier& identifier, const json& message)
{
    try {
        // at() throws when a key is missing or the message is no object, and get throws when "cmd"
        // is not a string. The handler also covers the dispatch below, so a std::exception from
        // there is logged the same way.
        payload::Stream_Signaling_Commands_Base command{message.at("cmd").get<std::string>(), message.at("args")};
        OnStreamSignalingMessage(identifier, std::move(command));
    } catch (const std::exception& e) {
        stream_log(logging::LogLevel_DEBUG, std::string("OnStreamSignalingJson: not a signalling command: ") + e.what());
    }
}

void ScreenshareManager::OnJoinRequest(bool remove, const PeerIdentifier& viewer)
{
    // Only outbound sessions are looked up, since a join concerns a stream shared from here.
    auto session = GetOutboundSession(session_of(viewer));
    if (!session) {
        stream_log(logging::LogLevel_DEBUG, "OnJoinRequest: no outbound session for the stream");
        return;
    }
    session->OnJoinStreamRequest(viewer, remove);
}

void ScreenshareManager::RemoveViewer(const PeerIdentifier& viewer, std::function<void(uint32_t)> done)
{
    auto session = GetOutboundSession(session_of(viewer));
    if (!session) {
        // No session means no viewer left to remove, so this counts as success.
        if (done) done(kOk);
        return;
    }
    session->RemoveConnection(viewer, std::move(done));
}

// Drops the manager's references to the sessions of one server connection. It bypasses
// CloseSession, so no close reason is sent from here.
void ScreenshareManager::RemoveSessionsOfConnection(uint64_t connection_id)
{
    auto of_connection = [connection_id](const auto& session) {
        auto identifier = session->GetSessionIdentifier();
        auto* server = std::get_if<StreamIdentifierServer>(&identifier);
        // An identifier of any other kind gives null here, and its session is kept.
        return server && server->scHandlerId == connection_id;
    };
    {
        std::unique_lock lock(m_outbound_mutex);
        std::erase_if(m_outbound_sessions, of_connection);
    }
    std::unique_lock lock(m_inbound_mutex);
    std::erase_if(m_inbound_sessions, of_connection);
}

// The lists are read one after the other under separate locks, so the result is not a single
// snapshot of both directions.
json ScreenshareManager::GetSessionsJson()
{
    json out = {{"inbound", json::array()}, {"outbound", json::array()}};
    {
        std::shared_lock lock(m_inbound_mutex);
        for (const auto& s : m_inbound_sessions) out["inbound"].push_back(s->GetSessionInfo());
    }
    std::shared_lock lock(m_outbound_mutex);
    for (const auto& s : m_outbound_sessions) out["outbound"].push_back(s->GetSessionInfo());
    return out;
}

std::vector<std::shared_ptr<SessionOutbound>> ScreenshareManager::GetOutboundSessions()
{
    std::shared_lock lock(m_outbound_mutex);
    // The copy shares ownership, so callers can walk it without the lock, and its sessions stay
    // alive even if closed meanwhile.
    return m_outbound_sessions;
}

std::shared_ptr<SessionOutbound> ScreenshareManager::GetOutboundSessionById(uint64_t id)
{
    std::shared_lock lock(m_outbound_mutex);
    for (const auto& s : m_outbound_sessions)
        if (s->id() == id) return s;
    return nullptr;
}

std::shared_ptr<SessionOutbound> ScreenshareManager::GetOutboundSession(const StreamIdentifier& identifier)
{
    std::shared_lock lock(m_outbound_mutex);
    return FindOutboundSession(identifier);
}

std::shared_ptr<SessionBase> ScreenshareManager::GetSessionById(uint64_t id)
{
    if (auto outbound = GetOutboundSessionById(id)) return outbound;
    std::shared_lock lock(m_inbound_mutex);
    for (const auto& s : m_inbound_sessions)
        if (s->id() == id) return s;
    return nullptr;
}

std::shared_ptr<SessionBase> ScreenshareManager::FindSession(const StreamIdentifier& identifier)
{
    // The outbound lookup has released its mutex by the time the inbound one is taken.
    if (auto outbound = GetOutboundSession(identifier)) return outbound;
    std::shared_lock lock(m_inbound_mutex);
    return FindInboundSession(identifier);
}

// Searches inbound sessions first, then outbound ones, and calls done before returning, always
// with kOk; an empty Closed tells that nothing matched. Closing the same target twice is therefore
// no error.
void ScreenshareManager::CloseSession(const CloseTarget& target, std::optional<int32_t> reason, CloseDone done, bool keep_inbound)
{
    // Capturing done by reference is fine because finish is used only within this call.
    auto finish = [&done](const Closed& closed) {
        if (done) done(kOk, closed);
    };
    if (std::holds_alternative<std::monostate>(target)) return finish({});
    // A numeric target is compared with the session's id, any other with its stream identifier.
    // The get cannot throw, as monostate has returned above.
    auto matches = [&target](const auto& session) {
        if (auto* id = std::get_if<uint64_t>(&target)) return session->id() == *id;
        return same_session(session->GetSessionIdentifier(), std::get<StreamIdentifier>(target));
    };
    std::shared_ptr<SessionInbound> inbound;
    {
        std::shared_lock lock(m_inbound_mutex);
        auto it = std::find_if(m_inbound_sessions.begin(), m_inbound_sessions.end(), matches);
        if (it != m_inbound_sessions.end()) inbound = *it;
    }
    if (inbound) {
        if (keep_inbound) {
            // The session stays listed, so GetOrCreateInboundSession can still find it.
            inbound->Close(reason);
        } else {
            {
                std::unique_lock lock(m_inbound_mutex);
                // The list may have changed since the shared lock was released; take_if then finds
                // nothing and does no harm. The local pointer keeps the session alive for the
                // calls below.
                take_if(m_inbound_sessions, matches);
            }
            // A watched stream that goes from the manager was ended by its sharer (stopped, or a join declined,
            // which said so first); its peer stream, which goes later, would say the view closed.
            inbound->LogEnded("the sharer stopped it");
            inbound->SendCloseSession(reason);
        }
        return finish(inbound);
    }
    std::shared_ptr<SessionOutbound> outbound;
    {
        std::unique_lock lock(m_outbound_mutex);
        // An outbound session is taken out of the list in any case; keep_inbound has no effect on
        // it.
        outbound = take_if(m_outbound_sessions, matches);
    }
    if (!outbound) return finish({});
    // Sent after the lock is released, so the session may call back into the manager.
    outbound->SendCloseSession(reason);
    finish(outbound);
}

std::shared_ptr<I_Session_Outbound> ScreenshareManager::find_outbound_session(const PeerIdentifier& identifier)
{
    return GetOutboundSession(session_of(identifier));
}

std::vector<std::shared_ptr<I_Session_Outbound>> ScreenshareManager::outbound_sessions()
{
    auto sessions = GetOutboundSessions();
    // The iterator range converts each pointer to the interface type; a vector of one does not
    // convert to a vector of the other.
    return {sessions.begin(), sessions.end()};
}

void ScreenshareManager::create_outbound_session(const Capture_Source& source,
                                                 std::function<void(uint32_t, std::shared_ptr<I_Session_Outbound>)> done)
{
    CreateOutboundSession(source, [done](uint32_t code, std::shared_ptr<SessionOutbound> session) {
        if (done) done(code, session);
    });
}

// Translates the interface's selector and result types to and from those of CloseSession; flag is
// passed on as keep_inbound.
void ScreenshareManager::close_session(const Session_Selector& selector, std::optional<int32_t> reason,
                                       std::function<void(uint32_t, const Closed_Session&)> done, bool flag)
{
    CloseTarget target;
    if (auto* id = std::get_if<uint64_t>(&selector))
        target = *id;
    else
        target = session_of(std::get<PeerIdentifier>(selector));
    CloseSession(target, reason, [done](uint32_t code, const Closed& closed) {
        if (!done) return;
        // Stays in its default state when nothing was closed, so done can tell that apart from a
        // closed session although the code is kOk in both cases.
        Closed_Session out;
        if (auto* o = std::get_if<std::shared_ptr<SessionOutbound>>(&closed)) out = std::shared_ptr<I_Session_Outbound>(*o);
        if (auto* i = std::get_if<std::shared_ptr<SessionInbound>>(&closed)) out = std::shared_ptr<I_Session_Inbound>(*i);
        done(code, out);
    }, flag);
}

void ScreenshareManager::get_or_create_inbound_session(const PeerIdentifier& identifier,
                                                       std::function<void(uint32_t, std::shared_ptr<I_Session_Inbound>)> done)
{
    GetOrCreateInboundSession(identifier, [done](uint32_t code, std::shared_ptr<SessionInbound> session) {
        if (done) done(code, session);
    });
}

void ScreenshareManager::handle_matrix_event(int32_t chatConnectionId, std::string_view event)
{
    // The view need not end in a null character, so an owned string is made for the handler.
    OnMatrixEvents(chatConnectionId, std::string(event));
}

uint32_t ScreenshareManager::session_subscriber_command(const vl_session_subscriber_command_t& command)
{
    if (auto session = GetSessionById(command.session_id)) return session->OnSubscriberCommand(command);
    stream_log(logging::LogLevel_DEBUG, "received session subscriber command for unknown session " + std::to_string(command.session_id));
    return kParameterInvalid;
}

// The session fills in subscriber. For an unknown session id it is left untouched and
// kParameterInvalid is returned.
uint32_t ScreenshareManager::add_session_subscriber(const vl_session_subscriber_command_t& command,
                                                    vl_session_subscriber_command_t& subscriber)
{
    auto session = GetSessionById(command.session_id);
    return session ? session->AddSubscriber(command, &subscriber) : kParameterInvalid;
}

uint32_t ScreenshareManager::remove_session_subscriber(const vl_session_subscriber_command_t& command)
{
    // The shared pointer keeps the session alive through the call, even if another thread takes it
    // off the list.
    auto session = GetSessionById(command.session_id);
    return session ? session->RemoveSubscriber(command) : kParameterInvalid;
}

}  // namespace com::velmora::video
