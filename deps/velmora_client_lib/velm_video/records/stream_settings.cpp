/*
 * Writes the stream settings records as JSON and reads them back. Composite records are built from
 * the smaller ones, and most of that nesting is flattened: a session update shares one object with
 * the change it carries, while quality, source and matrixData get objects of their own. Readers
 * fill a local record and return it at the end, so an error halfway leaves the caller with no
 * partial result. Writers work in the caller's value, which must be null or an object. A key added
 * to a writer needs its counterpart in the matching reader.
 */
#include "velmora_client_lib/velm_video/records/stream_settings.h"

#include "velmora_client_lib/velm_video/records/json_fields.h"

namespace com::velmora::video {

using nlohmann::json;

namespace {
constexpr auto kBools = Bool_As_Number::accepted;  // plain counts take true/false as 1/0
}

void write_json(json& out, const Matrix_Data& record)
{
    out["deviceId"] = record.deviceId;
    out["id"] = record.id;
    out["expires"] = record.expires;
}

// Plain fields are written even at their defaults, so a reader finds them all; only matrixData may
// be missing.
void write_json(json& out, const Stream_Config& record)
{
    out["name"] = record.name;
    out["type"] = record.type;
    out["bitrate"] = record.bitrate;
    out["access"] = record.access;
    out["mode"] = record.mode;
    out["viewerLimit"] = record.viewerLimit;
    if (record.matrixData) write_json(out["matrixData"], *record.matrixData);
    out["audio"] = record.audio;
}

// Only the fields that are set become keys: a change of bitrate alone to 5000 gives {"bitrate":
// 5000}. Absent fields are not erased from `out`, so a value reused from an earlier change would
// keep the old keys.
void write_json(json& out, const Updated_Session& record)
{
    if (record.name) out["name"] = *record.name;
    if (record.bitrate) out["bitrate"] = *record.bitrate;
    if (record.access) out["access"] = *record.access;
    if (record.mode) out["mode"] = *record.mode;
    if (record.viewerLimit) out["viewerLimit"] = *record.viewerLimit;
    if (record.type) out["type"] = *record.type;
    if (record.matrixData) write_json(out["matrixData"], *record.matrixData);
    if (record.audio) out["audio"] = *record.audio;
    // With no field set nothing above has touched `out`, and a fresh value would still be null;
    // this makes an empty change {}. A value that already holds keys is left alone.
    if (out.is_null()) out = json::object();
}

void write_json(json& out, const Capture_Quality& record)
{
    out["bitrate"] = record.bitrate;
    out["width"] = record.width;
    out["height"] = record.height;
    out["fps"] = record.fps;
    out["cameraWidth"] = record.cameraWidth;
    out["cameraHeight"] = record.cameraHeight;
}

void write_json(json& out, const Capture_Source& record)
{
    out["type"] = record.type;
    out["source_id"] = record.source_id;
    write_json(out["quality"], record.quality);
    out["wanted_capability_video_type"] = record.wanted_capability_video_type;
    out["wanted_capability_interlaced"] = record.wanted_capability_interlaced;
    out["capture_audio"] = record.capture_audio;
}

// The change's keys, "source" and "id" share one object. That works because the change has no "id"
// or "source" key of its own; a new field in Updated_Session must not take either name.
void write_json(json& out, const Update_Session& record)
{
    write_json(out, record.update);
    if (record.source) write_json(out["source"], *record.source);
    out["id"] = record.id;
}

// Adds one more key to the same flat object, so the command reads as a session update with
// "sessionIdentifier" beside it.
void write_json(json& out, const Update_Session_Command& record)
{
    write_json(out, record.session);
    out["sessionIdentifier"] = stream_identifier_json(record.sessionIdentifier);
}

void write_json(json& out, const Session_Ui_State& record)
{
    if (record.muted) out["muted"] = *record.muted;
    if (record.volume) out["volume"] = *record.volume;  // a double: 1 is written as 1.0
    if (record.hidden) out["hidden"] = *record.hidden;
    if (out.is_null()) out = json::object();
}

// The state's keys go next to "streamIdentifier", not under a key of their own: muting gives
// {"streamIdentifier": {...}, "muted": true}.
void write_json(json& out, const Session_Ui_State_Update& record)
{
    out["streamIdentifier"] = peer_identifier_json(record.streamIdentifier);
    write_json(out, record.state);
}

Matrix_Data read_matrix_data(const json& value)
{
    Matrix_Data out;
    out.deviceId = json_text(value, "deviceId");
    out.id = json_text(value, "id");
    out.expires = json_number<int64_t>(value, "expires");
    return out;
}

// Only viewerLimit is read with kBools, so true there becomes a limit of 1; type, bitrate, access
// and mode use the number reader's default.
Stream_Config read_stream_config(const json& value)
{
    Stream_Config out;
    out.name = json_text(value, "name");
    out.type = json_number<int32_t>(value, "type");
    out.bitrate = json_number<uint64_t>(value, "bitrate");
    out.access = json_number<int32_t>(value, "access");
    out.mode = json_number<int32_t>(value, "mode");
    out.viewerLimit = json_number<int32_t>(value, "viewerLimit", kBools);
    // contains() tests for the key alone. A matrixData of null is therefore passed to
    // read_matrix_data and is not taken as absent.
    if (value.contains("matrixData")) out.matrixData = read_matrix_data(value.at("matrixData"));
    out.audio = json_flag(value, "audio");
    return out;
}

// The helpers get the optional itself and not a plain value, which keeps a missing key distinct
// from a zero: "viewerLimit": 0 is a change to 0, no key is no change.
Updated_Session read_updated_session(const json& value)
{
    Updated_Session out;
    json_optional_text(value, "name", out.name);
    json_optional_number(value, "bitrate", out.bitrate);
    json_optional_number(value, "access", out.access);
    json_optional_number(value, "mode", out.mode);
    json_optional_number(value, "viewerLimit", out.viewerLimit, kBools);
    json_optional_number(value, "type", out.type);
    if (value.contains("matrixData")) out.matrixData = read_matrix_data(value.at("matrixData"));
    json_optional_flag(value, "audio", out.audio);
    return out;
}

// The sizes and the rate are read as plain counts, with true as 1 and false as 0; bitrate is not
// given that option.
Capture_Quality read_capture_quality(const json& value)
{
    Capture_Quality out;
    out.bitrate = json_number<uint64_t>(value, "bitrate");
    out.width = json_number<int32_t>(value, "width", kBools);
    out.height = json_number<int32_t>(value, "height", kBools);
    out.fps = json_number<int32_t>(value, "fps", kBools);
    out.cameraWidth = json_number<int32_t>(value, "cameraWidth", kBools);
    out.cameraHeight = json_number<int32_t>(value, "cameraHeight", kBools);
    return out;
}

Capture_Source read_capture_source(const json& value)
{
    Capture_Source out;
    out.type = json_number<int32_t>(value, "type");
    out.source_id = json_text(value, "source_id");
    // at() raises error 403 when "quality" is missing, so a capture source without its quality is
    // refused as a whole.
    out.quality = read_capture_quality(value.at("quality"));
    out.wanted_capability_video_type = json_text(value, "wanted_capability_video_type");
    out.wanted_capability_interlaced = json_flag(value, "wanted_capability_interlaced");
    out.capture_audio = json_flag(value, "capture_audio");
    return out;
}

// The change is read from the same object as "id" and "source", mirroring the flat form of the
// writer. Without a "source" key the optional stays empty; with one, the source has to be
// complete.
Update_Session read_update_session(const json& value)
{
    Update_Session out;
    out.update = read_updated_session(value);
    if (value.contains("source")) out.source = read_capture_source(value.at("source"));
    out.id = json_number<uint64_t>(value, "id");
    return out;
}

Update_Session_Command read_update_session_command(const json& value)
{
    Update_Session_Command out;
    out.session = read_update_session(value);
    // A missing key raises an error, but a value that fits neither identifier form does not: the
    // command then comes back with an empty identifier, which the caller has to check for.
    out.sessionIdentifier = read_stream_identifier(value.at("sessionIdentifier"));
    return out;
}

Session_Ui_State read_session_ui_state(const json& value)
{
    Session_Ui_State out;
    json_optional_flag(value, "muted", out.muted);
    json_optional_number(value, "volume", out.volume);
    json_optional_flag(value, "hidden", out.hidden);
    return out;
}

// Both parts come from the same `value`: the identifier from its own key, the state from the keys
// around it. As with the session command, the identifier's key must exist but may still read as
// empty.
Session_Ui_State_Update read_session_ui_state_update(const json& value)
{
    Session_Ui_State_Update out;
    out.streamIdentifier = read_peer_identifier(value.at("streamIdentifier"));
    out.state = read_session_ui_state(value);
    return out;
}

}  // namespace com::velmora::video
