// The plain records that describe a stream's settings, a change of them, a capture source and the local
// viewer's presentation of a session, with their JSON forms. Readers raise the JSON library's errors (403
// missing member, 302 wrong kind or a number that does not fit) for the caller to treat as a malformed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "velmora_client_lib/velm_video/records/stream_identifiers.h"

namespace com::velmora::video {

struct Matrix_Data {
    std::string deviceId;
    std::string id;
    int64_t expires = 0;
    bool operator==(const Matrix_Data&) const = default;
};

struct Stream_Config {
    std::string name;
    int32_t type = 0;
    uint64_t bitrate = 0;
    int32_t access = 0;
    int32_t mode = 0;
    int32_t viewerLimit = 0;
    std::optional<Matrix_Data> matrixData;
    bool audio = false;
    bool operator==(const Stream_Config&) const = default;
};

// A change of stream settings: an absent field stays as it is.
struct Updated_Session {
    std::optional<std::string> name;
    std::optional<uint64_t> bitrate;
    std::optional<int32_t> access;
    std::optional<int32_t> mode;
    std::optional<int32_t> viewerLimit;
    std::optional<int32_t> type;
    std::optional<Matrix_Data> matrixData;
    std::optional<bool> audio;
    bool operator==(const Updated_Session&) const = default;
};

struct Capture_Quality {
    uint64_t bitrate = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t fps = 0;
    int32_t cameraWidth = 0;
    int32_t cameraHeight = 0;
    bool operator==(const Capture_Quality&) const = default;
};

// What a stream captures: type 1 camera, 2 screen, 3 window, 4 the source of another outgoing session.
struct Capture_Source {
    int32_t type = 0;
    std::string source_id;
    Capture_Quality quality;
    std::string wanted_capability_video_type;
    bool wanted_capability_interlaced = false;
    bool capture_audio = false;
    bool operator==(const Capture_Source&) const = default;
};

struct Update_Session {
    Updated_Session update;
    uint64_t id = 0;                        // the outgoing session to change
    std::optional<Capture_Source> source;  // replaces the source when present
    bool operator==(const Update_Session&) const = default;
};

struct Update_Session_Command {
    Update_Session session;
    StreamIdentifier sessionIdentifier;
    bool operator==(const Update_Session_Command&) const = default;
};

struct Session_Ui_State {
    std::optional<bool> muted;
    std::optional<double> volume;
    std::optional<bool> hidden;
    bool operator==(const Session_Ui_State&) const = default;
};

struct Session_Ui_State_Update {
    PeerIdentifier streamIdentifier;
    Session_Ui_State state;
    bool operator==(const Session_Ui_State_Update&) const = default;
};

// Writers set the record's keys in `out` (absent optional fields leave no key).
void write_json(nlohmann::json& out, const Matrix_Data& record);
void write_json(nlohmann::json& out, const Stream_Config& record);
void write_json(nlohmann::json& out, const Updated_Session& record);
void write_json(nlohmann::json& out, const Capture_Quality& record);
void write_json(nlohmann::json& out, const Capture_Source& record);
void write_json(nlohmann::json& out, const Update_Session& record);
void write_json(nlohmann::json& out, const Update_Session_Command& record);
void write_json(nlohmann::json& out, const Session_Ui_State& record);
void write_json(nlohmann::json& out, const Session_Ui_State_Update& record);

// Readers: a new record from `value`, or the JSON library's error.
Matrix_Data read_matrix_data(const nlohmann::json& value);
Stream_Config read_stream_config(const nlohmann::json& value);
Updated_Session read_updated_session(const nlohmann::json& value);
Capture_Quality read_capture_quality(const nlohmann::json& value);
Capture_Source read_capture_source(const nlohmann::json& value);
Update_Session read_update_session(const nlohmann::json& value);
Update_Session_Command read_update_session_command(const nlohmann::json& value);
Session_Ui_State read_session_ui_state(const nlohmann::json& value);
Session_Ui_State_Update read_session_ui_state_update(const nlohmann::json& value);

}  // namespace com::velmora::video
