// Callback tables for server connection handler tests whose entries record every call in one process-wide
// journal (the host's entries are plain function pointers, so they cannot carry a test object).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora_client_lib/src/client_ui_functions.h"
#include "velmora_client_lib/src/servercon_model_events.h"

namespace com::velmora::client_test {

// Turns callbacks from two function tables into text records kept in one shared journal. Each
// lambda converts its arguments to strings and appends a record under the journal's mutex; a test
// then reads back copies, filtered by entry name if it wants. The journal lives as long as the
// process, so records from one test stay visible to the next until they are cleared. The
// identifier check is the one callback that also hands an answer back to its caller.
struct UI_Call {
    std::string entry;  // the callback's name without "on" and "Event"
    uint64_t connectionId = 0;
    std::vector<std::string> args;  // the arguments after the connection id as text; "<null>" for a null text
};

// The mutex guards the list of calls. The public answer fields sit outside it and are plain
// settings for the test to fill in before the callbacks run.
class UI_Journal {
public:
    // The local static is built on the first call, and the language guarantees that concurrent
    // first calls still create one journal.
    static UI_Journal& instance() {
        static UI_Journal journal;
        return journal;
    }
    void record(UI_Call call) {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so a test can walk the result while callbacks keep
    // appending. Calls stay in arrival order; an empty name selects them all, any other must match
    // exactly.
    std::vector<UI_Call> calls(const std::string& entry = {}) {
        std::lock_guard guard(m_lock);
        std::vector<UI_Call> out;
        for (const auto& c : m_calls)
            if (entry.empty() || c.entry == entry) out.push_back(c);
        return out;
    }
    // Drops the calls only. refuseServer and encodedPassword keep their values, so a test that
    // changes them has to put them back itself.
    void clear() {
        std::lock_guard guard(m_lock);
        m_calls.clear();
    }
    // What the identifier check answers (0 accept, 1 refuse) and what the password encoder writes.
    int32_t refuseServer = 0;
    std::optional<std::string> encodedPassword;

private:
    std::mutex m_lock;
    std::vector<UI_Call> m_calls;
};

// Building a std::string from a null pointer is undefined, so null becomes a marker, which also
// keeps it distinct from an empty text.
inline std::string ui_text(const char* text) { return text ? std::string(text) : std::string("<null>"); }

inline ClientUIFunctions recording_ui_functions() {
    // Value-initialised, so plain pointer entries not assigned below are null rather than
    // indeterminate.
    ClientUIFunctions ui{};
    // A lambda converts to a function pointer only if it captures nothing, which is why each entry
    // fetches the journal through instance().
    ui.onConnectionStatusChangedEvent = [](uint64_t id, int32_t status, uint32_t error) {
        UI_Journal::instance().record({"ConnectStatusChange", id, {std::to_string(status), std::to_string(error)}});
    };
    ui.onServerProtocolVersionEvent = [](uint64_t id, uint32_t version) {
        UI_Journal::instance().record({"ServerProtocolVersion", id, {std::to_string(version)}});
    };
    ui.onServerEditedEvent = [](uint64_t id, uint16_t invoker, const char* name, const char* uid) {
        UI_Journal::instance().record({"ServerEdited", id, {std::to_string(invoker), ui_text(name), ui_text(uid)}});
    };
    // Filed as "ServerUpdated"; filtering by "ServerPropertiesUpdated" finds nothing.
    ui.onServerPropertiesUpdatedEvent = [](uint64_t id) { UI_Journal::instance().record({"ServerUpdated", id, {}}); };
    ui.onServerErrorEvent = [](uint64_t id, const char* message, uint32_t error, const char* code, const char* extra) {
        UI_Journal::instance().record(
            {"ServerError", id, {ui_text(message), std::to_string(error), ui_text(code), ui_text(extra)}});
    };
    // The call is recorded before the answer is written, so a refused identifier appears in the
    // journal as well. The answer goes through the pointer, which must not be null.
    ui.onCheckServerUniqueIdentifierEvent = [](uint64_t id, const char* identifier, int32_t* refuse) {
        UI_Journal::instance().record({"CheckServerUniqueIdentifier", id, {ui_text(identifier)}});
        *refuse = UI_Journal::instance().refuseServer;
    };
    ui.onClientPropertiesUpdatedEvent = [](uint64_t id, uint16_t client, uint16_t invoker, const char* name,
                                           const char* uid) {
        UI_Journal::instance().record({"UpdateClient", id,
                                       {std::to_string(client), std::to_string(invoker), ui_text(name), ui_text(uid)}});
    };
    // The connection id is kept apart from the arguments, so the message is args[5], after mode,
    // target, invoker, name and uid.
    ui.onTextMessageEvent = [](uint64_t id, uint16_t mode, uint16_t target, uint16_t invoker, const char* name,
                               const char* uid, const char* message) {
        UI_Journal::instance().record({"TextMessage", id,
                                       {std::to_string(mode), std::to_string(target), std::to_string(invoker),
                                        ui_text(name), ui_text(uid), ui_text(message)}});
    };
    ui.onConnectionInfoEvent = [](uint64_t id, uint16_t client) {
        UI_Journal::instance().record({"ConnectionInfo", id, {std::to_string(client)}});
    };
    ui.onServerConnectionInfoEvent = [](uint64_t id) {
        UI_Journal::instance().record({"ServerConnectionInfo", id, {}});
    };
    ui.onChatLoginTokenEvent = [](uint64_t id, const char* token) {
        UI_Journal::instance().record({"ChatLoginToken", id, {ui_text(token)}});
    };
    ui.onAuthenticationTokenEvent = [](uint64_t id, const char* token) {
        UI_Journal::instance().record({"AuthenticationToken", id, {ui_text(token)}});
    };
    // The client comes last: status 1, whisper 0 and client 5 are stored as "1", "0", "5".
    ui.onTalkStatusChangedEvent = [](uint64_t id, int32_t status, int32_t whisper, uint16_t client) {
        UI_Journal::instance().record(
            {"TalkStatusChange", id, {std::to_string(status), std::to_string(whisper), std::to_string(client)}});
    };
    ui.onIgnoredWhisperEvent = [](uint64_t id, uint16_t client) {
        UI_Journal::instance().record({"IgnoredWhisper", id, {std::to_string(client)}});
    };
    ui.onPlaybackShutdownCompleteEvent = [](uint64_t id) {
        UI_Journal::instance().record({"PlaybackShutdownComplete", id, {}});
    };
    return ui;
}

// Writes to the same journal as the other table, so calls made through both keep their relative
// order.
inline ClientUIFunctionsRare recording_ui_functions_rare() {
    ClientUIFunctionsRare rare{};
    rare.onClientSelfPropertyUpdatedEvent = [](uint64_t id, int32_t property, const char* oldValue,
                                               const char* newValue) {
        UI_Journal::instance().record(
            {"ClientSelfPropertyUpdated", id, {std::to_string(property), ui_text(oldValue), ui_text(newValue)}});
    };
    // The fourth argument is the permission as a decimal number, whereas "ServerError" holds the
    // extra text in that place.
    rare.onServerPermissionErrorEvent = [](uint64_t id, const char* message, uint32_t error, const char* code,
                                           uint32_t permission) {
        UI_Journal::instance().record({"ServerPermissionError", id,
                                       {ui_text(message), std::to_string(error), ui_text(code),
                                        std::to_string(permission)}});
    };
    // Filed under "ForwardedCommand", which is the name a test has to filter by.
    rare.onRawCommandEvent = [](uint64_t id, const char* command) {
        UI_Journal::instance().record({"ForwardedCommand", id, {ui_text(command)}});
    };
    rare.onClientPokeEvent = [](uint64_t id, uint16_t invoker, const char* name, const char* uid,
                                const char* message) {
        UI_Journal::instance().record(
            {"ClientPoke", id, {std::to_string(invoker), ui_text(name), ui_text(uid), ui_text(message)}});
    };
    return rare;
}

}  // namespace com::velmora::client_test
