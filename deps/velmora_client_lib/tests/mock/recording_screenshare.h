// A recording stand-in for the screen-share manager, its sessions and its thumbnail capturer: every call is
// written to one journal as a line of text, and the operations that complete later keep their completions so
// that a test runs them when it chooses (each at most once).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/src/servercon_neighbours.h"

namespace com::velmora::client_test {

// Lines of the calls, in order; safe from any thread.
class Screenshare_Journal {
public:
    // The line is built by the caller and moved in under the lock, so lines from several threads
    // stay whole and their order is the order in which the lock was taken.
    void add(std::string line) {
        std::lock_guard guard(m_lock);
        m_lines.push_back(std::move(line));
    }
    // Hands out the lines and empties the journal in one locked step, so a line added meanwhile
    // lands either in this result or in the next one. A second call with nothing in between
    // returns an empty list.
    std::vector<std::string> take() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The compact JSON text serves both as the journal form and as the key by which the manager
// compares identifiers further down.
inline std::string identifier_text(const video::PeerIdentifier& identifier) {
    return video::peer_identifier_json(identifier).dump();
}
inline std::string identifier_text(const video::StreamIdentifier& identifier) {
    return video::stream_identifier_json(identifier).dump();
}

// One session of either direction; the journal names it by id ("session 4 ...").
template <class Base>
class Recording_Session_Base : public Base {
public:
    // Keeps a reference to the journal, so the journal must outlive the session, including any
    // shared pointer that a test or the library still holds.
    Recording_Session_Base(uint64_t id, Screenshare_Journal& journal) : m_id(id), journal(journal) {}

    uint64_t id() const override { return m_id; }
    std::optional<video::Stream_Config> stream_info() override { return config; }
    // An empty value clears the stored configuration and is recorded as "config dropped"; a
    // configuration named demo on session 4 gives "session 4 config demo". A later stream_info
    // call returns what was stored here.
    void set_stream_info(const std::optional<video::Stream_Config>& value) override {
        config = value;
        note(value ? "config " + value->name : std::string("config dropped"));
    }
    // The state is written to the journal and not kept. Starting from an empty object makes the
    // line read "uiState {}" if write_json adds nothing.
    void set_ui_state(const video::Session_Ui_State& state) override {
        nlohmann::json out = nlohmann::json::object();
        video::write_json(out, state);
        note("uiState " + out.dump());
    }
    void set_stream_identifier(const video::StreamIdentifier& value) override {
        identifier = value;
        note("published " + identifier_text(value));
    }
    // Keeps the stream part of the peer identifier, yet records the full peer identifier, so the
    // journal line can hold more than session_identifier returns afterwards.
    void set_stream_identifier(const video::PeerIdentifier& value) override {
        identifier = std::visit(
            [](const auto& v) -> video::StreamIdentifier {
                using T = std::decay_t<decltype(v)>;
                // The peer alternative derives from the stream alternative, so the cast to the
                // base copies just the base fields into the result.
                if constexpr (std::is_same_v<T, video::PeerIdentifierServer>) {
                    return static_cast<const video::StreamIdentifierServer&>(v);
                } else if constexpr (std::is_same_v<T, video::PeerIdentifierMatrix>) {
                    return static_cast<const video::StreamIdentifierMatrix&>(v);
                } else {
                    // A peer identifier of neither kind leaves the session unbound, and the search
                    // by identifier then skips it.
                    return std::monostate{};
                }
            },
            value);
        note("published " + identifier_text(value));
    }
    video::StreamIdentifier session_identifier() override { return identifier; }
    nlohmann::json description() override { return {{"sessionId", m_id}}; }

    // Open to the test, which can preset or read both fields directly. Such direct writes leave no
    // line in the journal.
    std::optional<video::Stream_Config> config;
    video::StreamIdentifier identifier;

protected:
    // Puts the session id in front, so that lines of several sessions can share one journal and
    // still be told apart.
    void note(const std::string& what) { journal.add("session " + std::to_string(m_id) + " " + what); }

    uint64_t m_id;
    Screenshare_Journal& journal;
};

// An outgoing session that finishes nothing by itself. The four operations with a completion write
// their line and store the completion in a field of their own, where a test picks it up; bans are
// answered at once. There is one slot per operation, so a second call of the same kind replaces a
// completion that is still waiting.
class Recording_Session_Outbound : public Recording_Session_Base<video::I_Session_Outbound> {
public:
    using Recording_Session_Base::Recording_Session_Base;

    // The usual case, with the flag set, gets no suffix. On session 4, set_paused(true, false)
    // gives "session 4 paused true (flag clear)".
    void set_paused(bool paused, bool flag) override {
        note(std::string("paused ") + (paused ? "true" : "false") + (flag ? "" : " (flag clear)"));
    }
    void switch_source(const video::Capturable_Source_Info& source, std::function<void(int32_t)> done) override {
        note("switch " + source.config.source_id);
        switchDone = std::move(done);
    }
    void update_config(const video::Update_Session& update,
                       std::optional<std::shared_ptr<video::I_Session_Outbound>> source,
                       std::function<void(uint32_t)> done) override {
        std::string what = "update";
        // Of the changed settings, the name is the one that reaches the journal, and only when the
        // update contains it.
        if (update.update.name) what += " name=" + *update.update.name;
        // Three cases are kept apart: no source argument, an argument holding a null pointer, and
        // a real session, which is recorded by its id. The order of the checks matters, because
        // the last branch dereferences both the optional and the pointer.
        if (!source) what += " no source";
        else if (!*source) what += " source absent";
        else what += " source " + std::to_string((*source)->id());
        note(what);
        updateDone = std::move(done);
    }
    void resolve_join_request(const video::PeerIdentifier& viewer, bool decision,
                              std::function<void(uint32_t, uint64_t, const std::string&)> done) override {
        note("resolve " + identifier_text(viewer) + (decision ? " accept" : " decline"));
        resolveDone = std::move(done);
    }
    void remove_connection(const video::PeerIdentifier& viewer, std::function<void(uint32_t)> done) override {
        note("remove " + identifier_text(viewer));
        removeDone = std::move(done);
    }
    // Answers immediately with banAnswer, which remove_ban shares. Set it to false to make both
    // calls report failure; the line is written either way.
    bool add_ban(const video::Ban_Entry& ban) override {
        note("ban " + ban.id + " " + std::to_string(ban.type) + " " + ban.username);
        return banAnswer;
    }
    bool remove_ban(const video::Ban_Entry& ban) override {
        note("unban " + ban.id);
        return banAnswer;
    }

    bool banAnswer = true;
    // An empty function means that nothing is waiting, which Recording_Screenshare::run reports
    // with an exception.
    std::function<void(int32_t)> switchDone;
    std::function<void(uint32_t)> updateDone;
    std::function<void(uint32_t, uint64_t, const std::string&)> resolveDone;
    std::function<void(uint32_t)> removeDone;
};

// An incoming session adds one operation to the shared base: the start of its peer connection is
// recorded as a line, with no completion to run.
class Recording_Session_Inbound : public Recording_Session_Base<video::I_Session_Inbound> {
public:
    using Recording_Session_Base::Recording_Session_Base;
    void init_peer_connection() override { note("init peer connection"); }
};

// Holds the latest options, whitelists and subscription as values for the test to inspect; these
// calls add no journal lines. A test plays the part of the capturer by calling the stored callback
// itself.
class Recording_Thumbnail_Capturer : public video::I_Thumbnail_Capturer {
public:
    explicit Recording_Thumbnail_Capturer(Screenshare_Journal& journal) : journal(journal) {}

    void set_options(const video::Thumbnail_Options& value) override { options = value; }
    // Replaces all four values together, so nothing from an earlier call remains.
    void set_whitelists(bool screensEnabled, std::vector<uint64_t> screens, bool windowsEnabled,
                        std::vector<uint64_t> windows) override {
        whitelists = {screensEnabled, std::move(screens), windowsEnabled, std::move(windows)};
    }
    // One subscription at a time, as the capturer keeps it.
    void subscribe(video::Sources_Callback callback) override {
        std::lock_guard guard(lock);
        if (active) {
            // A second subscriber is answered on the spot and the first one stays active. The lock
            // is held during this call, so the callback must not call subscribe or unsubscribe on
            // the same thread.
            callback(uint32_t{1796}, uint32_t{1796}, uint32_t{1796});
            return;
        }
        active = std::move(callback);
    }
    // Returns true if a subscription was dropped. A repeated call returns false, and a new
    // subscribe is accepted afterwards.
    bool unsubscribe() override {
        std::lock_guard guard(lock);
        const bool had = static_cast<bool>(active);
        active = nullptr;
        return had;
    }

    struct Whitelists {
        bool screensEnabled = false;
        std::vector<uint64_t> screens;
        bool windowsEnabled = false;
        std::vector<uint64_t> windows;
    };
    std::mutex lock;
    std::optional<video::Thumbnail_Options> options;
    // Stays empty until the first set_whitelists call, which tells "not set" from "set with empty
    // lists".
    std::optional<Whitelists> whitelists;
    video::Sources_Callback active;
    Screenshare_Journal& journal;
};

// Stands in for the whole manager and owns the journal that its sessions write to. Sessions do not
// appear or vanish through the interface: a test adds them with addOutbound or existingInbound and
// runs the stored completions, while the query methods return fixed or preset answers.
class Recording_Screenshare : public video::I_Screenshare_Manager {
public:
    // The id is stored before the hook runs, so the hook already finds it in the list. The call is
    // kept in this list and not in the journal.
    void forgetServerConnection(uint64_t id) override {
        forgotten.push_back(id);
        if (onForget) onForget();
    }

    // Adds an outgoing session, optionally bound to an identifier already.
    std::shared_ptr<Recording_Session_Outbound> addOutbound(uint64_t id, video::StreamIdentifier bound = {}) {
        auto session = std::make_shared<Recording_Session_Outbound>(id, journal);
        // Written straight into the field, so binding a session during setup adds no "published"
        // line that a test would have to skip.
        session->identifier = std::move(bound);
        outbound.push_back(session);
        return session;
    }

    // The first match in the order of adding wins if two sessions share an id. An unknown id gives
    // a null pointer.
    std::shared_ptr<video::I_Session_Outbound> find_outbound_session(uint64_t id) override {
        for (const auto& session : outbound) {
            if (session->id() == id) return session;
        }
        return nullptr;
    }
    // A session is found by the session part of a stream identifier, as the video layer compares them.
    std::shared_ptr<video::I_Session_Outbound> find_outbound_session(const video::PeerIdentifier& identifier) override {
        for (const auto& session : outbound) {
            // Index 0 is the unbound state, which is ruled out before the texts are compared. The
            // peer identifier is first reduced to its stream part, so different viewers of one
            // stream lead to the same session.
            if (session->identifier.index() != 0 && identifier_text(session->identifier) == session_part(identifier)) {
                return session;
            }
        }
        return nullptr;
    }
    std::vector<std::shared_ptr<video::I_Session_Outbound>> outbound_sessions() override {
        // Builds a new list of base class pointers. The sessions are shared with the test, but
        // changes to the returned list do not affect the manager.
        return {outbound.begin(), outbound.end()};
    }
    void create_outbound_session(
        const video::Capture_Source& source,
        std::function<void(uint32_t, std::shared_ptr<video::I_Session_Outbound>)> done) override {
        // Records the request without making a session. To finish it, a test makes one with
        // addOutbound and passes it to createDone through run.
        journal.add("create " + source.source_id);
        createDone = std::move(done);
    }
    void close_session(const video::Session_Selector& selector, std::optional<int32_t> reason,
                       std::function<void(uint32_t, const video::Closed_Session&)> done, bool flag) override {
        std::string what = "close ";
        // The selector holds either a session id or a peer identifier, which gives lines such as
        // "close session 4 reason none" or "close stream ..." with the identifier as JSON.
        if (const auto* id = std::get_if<uint64_t>(&selector)) what += "session " + std::to_string(*id);
        else what += "stream " + identifier_text(std::get<video::PeerIdentifier>(selector));
        what += " reason " + (reason ? std::to_string(*reason) : std::string("none"));
        if (!flag) what += " (flag clear)";
        if (!done) what += " without completion";
        journal.add(what);
        // The session stays in the outbound list; closing here means the line and the stored
        // completion. An empty completion is stored too and replaces one that was waiting.
        closeDone = std::move(done);
    }
    void get_or_create_inbound_session(
        const video::PeerIdentifier& identifier,
        std::function<void(uint32_t, std::shared_ptr<video::I_Session_Inbound>)> done) override {
        journal.add("inbound " + identifier_text(identifier));
        // In this case inboundDone is left as it was, so a test must not expect a completion to
        // run later. The journal line is written in both cases.
        if (existingInbound) return done(0, existingInbound);  // exists: handed over at once
        inboundDone = std::move(done);
    }
    // Fixed data, independent of the sessions added by the test: outbound is the array [1] even
    // when no session exists.
    nlohmann::json sessions_json() override { return {{"inbound", nlohmann::json::array()}, {"outbound", {1}}}; }
    nlohmann::json buffer_stats() override { return {{"buffers", 3}}; }
    nlohmann::json ffmpeg_coders() override { return {{"decoders", {"h264"}}, {"encoders", nlohmann::json::array()}}; }
    void set_ffmpeg_coder_overwrites(const nlohmann::json& overwrites) override {
        journal.add("overwrites " + overwrites.dump());
    }

    video::Screenshare_Support support() override {
        journal.add("support");
        return supportAnswer;
    }
    void set_openh264_support(bool enabled) override { journal.add(std::string("openh264 ") + (enabled ? "on" : "off")); }
    void set_openh264_library_path(const std::string& path) override { journal.add("openh264 path " + path); }
    void set_stun_hosts(const std::string& hosts) override { journal.add("stun hosts " + hosts); }
    // The text is recorded before ffmpegAnswer is returned, so a test that sets an error code
    // there can still check what was passed in.
    uint32_t set_ffmpeg_user_data(const std::string& text) override {
        journal.add("ffmpeg user data " + text);
        return ffmpegAnswer;
    }
    video::I_Thumbnail_Capturer& thumbnail_capturer() override { return thumbnails; }
    void handle_matrix_event(int32_t chatConnectionId, std::string_view event) override {
        journal.add("matrix " + std::to_string(chatConnectionId) + " " + std::string(event));
    }
    // Returns a fixed code, unlike the add and remove calls below, which return subscriberAnswer.
    // The three lines state just that the call came, not what the command contained.
    uint32_t session_subscriber_command(const vl_session_subscriber_command_t&) override {
        journal.add("subscriber command");
        return 1538;
    }
    // The second command is an output that this method leaves as the caller passed it, whatever
    // subscriberAnswer says.
    uint32_t add_session_subscriber(const vl_session_subscriber_command_t&, vl_session_subscriber_command_t&) override {
        journal.add("add subscriber");
        return subscriberAnswer;
    }
    uint32_t remove_session_subscriber(const vl_session_subscriber_command_t&) override {
        journal.add("remove subscriber");
        return subscriberAnswer;
    }

    // Takes a stored completion out and runs it (a completion runs at most once).
    template <class Function, class... Args>
    static void run(Function& done, Args&&... args) {
        // The slot is emptied before the call. A completion that starts another operation of the
        // same kind can therefore store its successor in the slot without losing it, and running
        // the same slot twice ends in the exception below.
        auto taken = std::exchange(done, nullptr);
        if (!taken) throw std::logic_error("no completion waiting");
        taken(std::forward<Args>(args)...);
    }

    // Declared before the capturer and the sessions, which hold references to it: members are
    // built in this order and destroyed in reverse, so the journal outlives those that the manager
    // alone owns.
    Screenshare_Journal journal;
    Recording_Thumbnail_Capturer thumbnails{journal};
    std::vector<std::shared_ptr<Recording_Session_Outbound>> outbound;
    // Left empty, an inbound request waits in inboundDone; set by a test, it is handed over during
    // the request itself.
    std::shared_ptr<Recording_Session_Inbound> existingInbound;
    std::function<void(uint32_t, std::shared_ptr<video::I_Session_Outbound>)> createDone;
    std::function<void(uint32_t, const video::Closed_Session&)> closeDone;
    std::function<void(uint32_t, std::shared_ptr<video::I_Session_Inbound>)> inboundDone;
    // The answers here are starting values that a test may overwrite before the call it wants to
    // steer.
    video::Screenshare_Support supportAnswer{true, false, true, false};
    uint32_t ffmpegAnswer = 0;
    uint32_t subscriberAnswer = 0;
    video::Signalling_Sender signalling;  // the sender the library handed over

    // What the server connection handlers reported when they went away.
    std::vector<uint64_t> forgotten;
    // Optional hook, called after the id has been added to the list above; left empty, the report
    // is just stored.
    std::function<void()> onForget;

private:
    static std::string session_part(const video::PeerIdentifier& identifier) {
        if (const auto* server = std::get_if<video::PeerIdentifierServer>(&identifier)) {
            // The explicit StreamIdentifier selects the stream overload of identifier_text, so the
            // result has the same form as the text made from a session's own identifier.
            return identifier_text(video::StreamIdentifier(static_cast<const video::StreamIdentifierServer&>(*server)));
        }
        if (const auto* chat = std::get_if<video::PeerIdentifierMatrix>(&identifier)) {
            return identifier_text(video::StreamIdentifier(static_cast<const video::StreamIdentifierMatrix&>(*chat)));
        }
        // Cannot equal the text of a bound session, since a bare none is not valid JSON, so a peer
        // identifier of neither kind finds no session.
        return "none";
    }
};

}  // namespace com::velmora::client_test
