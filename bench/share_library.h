// The library as the share benchmarks drive it: one library per program with its host callbacks, connections to
// the test voice server on loopback, and the steps a person's page takes to share and to watch, driven with the
// page's own messages. One program may hold both ends of a share (two connections) or one end.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmlog/src/lib/log.h"
#include "velmlog/src/lib/logbase.h"
#include "velmora_client_lib/src/vl3client_frame.h"
#include "velmora_client_lib/src/vl3client_interface.h"
#include "velmora_client_lib/velm_video/details/bridge/stream_commands.h"
#include "velmora_client_lib/velm_video/details/bridge/video_event_handler.h"
#include "velmora_client_lib/velm_video/details/screenshare_manager.h"
#include "velmora_client_lib/velm_video/details/video_queries.h"
#include "velmora_client_lib/velm_video/memory/subscriber_command.h"
#include "voice_server_process.h"

namespace velmora_bench::share {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
inline constexpr int kBitrate = 4'000'000;
inline constexpr char kRootPrivateHex[] = "1f2e3d4c5b6a79880102030405060708090a0b0c0d0e0f101112131415161718";

inline double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// ---- what the library tells its host ----

struct Host {
    std::mutex lock;
    std::condition_variable changed;
    Clock::time_point share;  // the round's Share
    std::map<uint64_t, int> status;
    std::map<std::string, json> replies;
    std::vector<json> messages;
    std::vector<std::tuple<uint64_t, std::string, json>> session_events;
    std::vector<std::pair<double, std::string>> lines;  // debug lines, ms after Share
    const uint8_t* front = nullptr;
    const uint8_t* back = nullptr;
    std::set<std::string> answered;  // return codes the server answered
};
inline Host g;

// Every library line at debug level or more severe, stamped as it is written.
class Line_Sink : public com::velmora::logging::LogBase {
public:
    Line_Sink() { attach(); }
    ~Line_Sink() override { detach(); }
    void flush() override {}
    void notify(void*) override {}
    void writeLine(const std::string& message, int32_t level, const std::string&, uint64_t, const std::string&,
                   const std::string&) override
    {
        if (level > com::velmora::logging::LogLevel_DEBUG) return;
        std::lock_guard guard(g.lock);
        g.lines.emplace_back(ms_since(g.share), message);
    }
};

inline void on_status(uint64_t id, int32_t status, uint32_t)
{
    std::lock_guard guard(g.lock);
    g.status[id] = status;
    g.changed.notify_all();
}
inline void on_server_error(uint64_t, const char*, uint32_t, const char* return_code, const char*)
{
    std::lock_guard guard(g.lock);
    if (return_code) g.answered.insert(return_code);
    g.changed.notify_all();
}
inline void on_json(const char* text)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.messages.push_back(std::move(parsed));
    g.changed.notify_all();
}
inline void on_reply(const char* text, const char* tag)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.replies[tag] = std::move(parsed);
    g.changed.notify_all();
}
inline void on_session_event(uint64_t id, const char* name, const char* text)
{
    auto parsed = json::parse(text, nullptr, false);
    std::lock_guard guard(g.lock);
    g.session_events.emplace_back(id, name, std::move(parsed));
    g.changed.notify_all();
}
inline void on_records(const vl_session_subscriber_command_t* record, uint64_t*, uint64_t)
{
    if (record->type != VL_SESSION_SUBSCRIBER_ON_FRONT_BACK_BUFFER) return;
    std::lock_guard guard(g.lock);
    g.front = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_1));
    g.back = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record->on_front_back_buffer.buffer_id_2));
    g.changed.notify_all();
}

// The frame number of a record in the view's pair (the writer changes it while we read).
inline uint16_t frame_number_at(const uint8_t* block, size_t offset)
{
    return static_cast<uint16_t>(__atomic_load_n(reinterpret_cast<const uint32_t*>(block + offset + 8), __ATOMIC_ACQUIRE));
}

inline int g_tag = 0;

template <class Done>
bool wait(Done done, std::chrono::milliseconds limit = 30s)
{
    std::unique_lock lock(g.lock);
    return g.changed.wait_for(lock, limit, done);
}

// A page message answered through the reply callback; its answer (null when none came).
inline json call(const json& message)
{
    const std::string tag = "t" + std::to_string(++g_tag);
    vl3client_postMessage(message.dump().c_str(), tag.c_str());
    std::unique_lock lock(g.lock);
    g.changed.wait_for(lock, 20s, [&] { return g.replies.count(tag) != 0; });
    return g.replies.count(tag) ? g.replies[tag] : json();
}
inline void post(const json& message) { vl3client_postMessage(message.dump().c_str(), ""); }

// The first debug line since Share containing `text` (after `after` ms), its time; -1 when none came.
inline double stage(const std::string& text, double after = 0)
{
    std::lock_guard guard(g.lock);
    for (const auto& [t, line] : g.lines)
        if (t >= after && line.find(text) != std::string::npos) return t;
    return -1;
}

// How many debug lines since Share contain `text`.
inline double lines_with(const std::string& text)
{
    std::lock_guard guard(g.lock);
    return static_cast<double>(std::count_if(g.lines.begin(), g.lines.end(),
                                             [&](const auto& l) { return l.second.find(text) != std::string::npos; }));
}

inline void trust_test_root()
{
    const std::string scalar = velmora_test::from_hex(kRootPrivateHex);
    com::velmora3::vl3cert::Trust_Anchor_Settings anchors;
    com::velmora3::vl3cert::public_from_private(anchors.root.data, reinterpret_cast<const uint8_t*>(scalar.data()));
    com::velmora3::vl3cert::apply_trust_anchor_settings(anchors);
}

// The test voice server with one channel, the Lobby, in which streams are shared; it spends `relay_ms` on each
// stream message it relays.
inline velmora_test::Voice_Server_Process::Options server_options(int64_t relay_ms)
{
    velmora_test::Voice_Server_Process::Options options;
    options.max_seconds = 600;
    const json lobby = json::array(
        {"channellist cid=1 cpid=0 channel_name=Lobby channel_flag_permanent=1 channel_flag_default=1",
         "notifycliententerview cfid=0 ctid=1 reasonid=0 clid={client_id} client_nickname={client_nickname} "
         "client_unique_identifier=client{client_id}=",
         "channellistfinished"});
    options.config = {{"init", {{"level", 50}}},
                      {"handshake", {{"mode", 3}, {"root_private_hex", kRootPrivateHex}, {"after_initserver", lobby}}},
                      {"streams", {{"shared_channel", {{"channel", 1}}}, {"relay_ms", relay_ms}}}};
    return options;
}

// The newest picture in the view's pair: its frame number and its I420 luma rows (`width` bytes apart), valid
// until the writer comes back to its block.
struct View_Picture {
    uint16_t frame_number = 0;
    int width = 0, height = 0;
    const uint8_t* luma = nullptr;
};

// ---- the library ----

class Library {
public:
    // The program's own neighbours (vl3client_initClientLib) but its sound layer, which a share without sound
    // does not reach.
    Library()
    {
        ui_.onConnectionStatusChangedEvent = on_status;
        ui_.onJsonMessageEvent = on_json;
        ui_.onServerErrorEvent = on_server_error;
        ui_.onMessageResponseEvent = on_reply;
        ui_.onScreenshareSessionEvent = on_session_event;
        rare_.onSessionSubscriberCommandsEvent = on_records;
        com::velmora::clientlib::Client_Lib_Neighbours neighbours;
        com::velmora::video::ScreenshareManager::Options options;
        options.ice_local_addresses = {"127.0.0.1"};
        neighbours.screenshareFactory = [this, options](com::velmora::video::Signalling_Sender sender) {
            return com::velmora::video::ScreenshareManager::Create(&ui_, &rare_, std::move(sender), options);
        };
        neighbours.videoQueries = std::make_shared<com::velmora::video::Video_Queries>();
        neighbours.streamCommandHandler = com::velmora::video::video_event_handler_factory();
        neighbours.streamCommands = std::make_shared<com::velmora::video::Stream_Commands>();
        com::velmora::clientlib::init_client_lib(&ui_, &rare_, 0, nullptr, nullptr, std::move(neighbours));
    }
    ~Library() { vl3client_destroyClientLib(); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // A connection of `nickname` to the server on loopback `port`, once it is up; 0 when it was not in 30 s.
    uint64_t Connect(uint16_t port, const char* nickname)
    {
        uint64_t id = 0;
        vl3client_createServerConnectionHandler(0, &id);
        char* identity = nullptr;
        vl3client_createIdentity(&identity);
        vl3client_startConnection(id, identity, "127.0.0.1", port, nickname, nullptr, 0, "", "", "");
        freeMemory(identity);
        return wait([&] { return g.status[id] == 4; }) ? id : 0;
    }

    // A command of `connection` answered by the server under its return code: one command round trip through
    // the server, in ms; -1 when no answer came.
    double RoundTrip(uint64_t connection)
    {
        const std::string code = "rt" + std::to_string(++g_tag);
        const auto start = Clock::now();
        if (vl3client_requestConnectionInfo(connection, 2, code.c_str()) != 0) return -1;
        return wait([&] { return g.answered.count(code) != 0; }) ? ms_since(start) : -1;
    }

    // Forgets what the last round heard, and takes now as its Share.
    static void NewRound()
    {
        std::lock_guard guard(g.lock);
        g.lines.clear();
        g.messages.clear();
        g.session_events.clear();
        g.front = g.back = nullptr;
        g.share = Clock::now();
    }

    // The sharer: the outbound session of the pattern window made on `connection` and published (no sound); its
    // id, 0 when a step was refused.
    uint64_t Publish(uint64_t connection, int64_t window)
    {
        const json quality = {{"bitrate", kBitrate}, {"width", kWidth}, {"height", kHeight}, {"fps", kFps},
                              {"cameraWidth", kWidth}, {"cameraHeight", kHeight}};
        const json created = call({{"cmd", "createOutboundSession"},
                                   {"payload",
                                    {{"type", 3}, {"source_id", std::to_string(window)}, {"quality", quality},
                                     {"wanted_capability_video_type", ""}, {"wanted_capability_interlaced", false},
                                     {"capture_audio", false}}}});
        if (!created.is_object() || created.value("err", 1) != 0) return 0;
        const uint64_t outbound = created["payload"]["session"]["sessionId"].get<uint64_t>();
        const json published = call({{"cmd", "publishSession"},
                                     {"payload",
                                      {{"id", outbound}, {"sessionIdentifier", {{"scHandlerId", connection}, {"serverSessionId", ""}}},
                                       {"name", "Shared"}, {"type", 3}, {"bitrate", kBitrate}, {"access", 0}, {"mode", 0},
                                       {"viewerLimit", 0}, {"audio", false}}}});
        if (!published.is_object() || published.value("err", 1) != 0) return 0;
        return outbound;
    }

    // The sharer: the next join request to `outbound` (the `seen`th counted from 0 in this round), let in; false
    // when none came within `limit`.
    bool LetIn(uint64_t outbound, size_t seen, std::chrono::milliseconds limit = 30s)
    {
        json request;
        if (!wait(
                [&] {
                    size_t n = 0;
                    for (const auto& [id, name, payload] : g.session_events)
                        if (id == outbound && name == "joinStreamRequest" && n++ == seen) {
                            request = payload;
                            return true;
                        }
                    return false;
                },
                limit))
            return false;
        post({{"cmd", "joinStreamResponse"},
              {"payload", {{"id", outbound}, {"streamIdentifier", request["streamIdentifier"]}, {"decision", true},
                           {"sendToPeer", true}}}});
        return true;
    }

    // The viewer: the stream `connection` heard of (its streamIdentifier), and asks to watch it; null when none
    // was heard of in 30 s.
    json Join(uint64_t connection)
    {
        json started;
        if (!wait([&] {
                for (const auto& m : g.messages)
                    if (m.value("cmd", "") == "streamStarted" && m.value("connectionId", uint64_t{0}) == connection) {
                        started = m;
                        return true;
                    }
                return false;
            }))
            return json();
        json stream = started["payload"]["streamIdentifier"];
        post({{"cmd", "joinStreamRequest"},
              {"payload", {{"streamIdentifier", stream}, {"msg", ""}, {"isRemove", false},
                           {"uiState", {{"muted", false}, {"volume", 1}, {"hidden", false}}}}}});
        return stream;
    }

    // The viewer: once let in, the inbound session, with the view subscribed as soon as the page hears of it; 0
    // when it was not published in 30 s.
    uint64_t Subscribe()
    {
        uint64_t inbound = 0;
        if (!wait([&] {
                for (const auto& [id, name, payload] : g.session_events)
                    if (name == "streamPublished" && payload.value("type", "") == "inbound") {
                        inbound = id;
                        return true;
                    }
                return false;
            }))
            return 0;
        vl_session_subscriber_command_t add{}, reply{};
        add.version = 1;
        add.type = VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER;
        add.length = com::velmora::video::subscriber_command_length(VL_SESSION_SUBSCRIBER_ADD_SUBSCRIBER);
        add.session_id = inbound;
        vl3client_addSessionSubscriber(&add, &reply);
        return inbound;
    }

    // The viewer: ms since Share when a first frame was in the view's pair; -1 when none came in 30 s.
    static double WaitFirstPicture()
    {
        for (const auto end = Clock::now() + 30s; Clock::now() < end;) {
            {
                std::lock_guard guard(g.lock);
                if (g.front && g.back && (frame_number_at(g.front, 8) != 0 || frame_number_at(g.back, 0) != 0))
                    return ms_since(g.share);
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

    // The viewer: the newest picture in the view, read without copying (frame number 0: none yet).
    static View_Picture Newest()
    {
        const uint8_t *front, *back;
        {
            std::lock_guard guard(g.lock);
            front = g.front;
            back = g.back;
        }
        View_Picture p;
        if (!front || !back) return p;
        // The selector names the block the next frame goes into.
        const uint32_t selector = __atomic_load_n(reinterpret_cast<const uint32_t*>(front + 4), __ATOMIC_ACQUIRE);
        const uint8_t* block = selector ? back : front;
        const uint8_t* record = selector ? back : front + 8;
        vl_session_subscriber_frame_record_t frame;
        std::memcpy(&frame, record, sizeof frame);
        p.frame_number = static_cast<uint16_t>(frame.frame_number);
        p.width = static_cast<int>(frame.width);
        p.height = static_cast<int>(frame.height);
        p.luma = block + frame.data_start;
        return p;
    }

    // The viewer leaves `stream` and closes `inbound`, as the page does.
    static void Leave(const json& stream, uint64_t inbound)
    {
        post({{"cmd", "joinStreamRequest"},
              {"payload", {{"streamIdentifier", stream}, {"msg", ""}, {"isRemove", true}, {"uiState", json::object()}}}});
        post({{"cmd", "closeSession"}, {"payload", {{"id", inbound}}}});
    }
    // The sharer stops.
    static void Close(uint64_t outbound) { post({{"cmd", "closeSession"}, {"payload", {{"id", outbound}}}}); }

private:
    ClientUIFunctions ui_{};
    ClientUIFunctionsRare rare_{};
};

}  // namespace velmora_bench::share
