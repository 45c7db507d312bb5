/*
 * Turns an interface request into Capture_Settings and writes the capture records as JSON. The
 * writers nest: a resolved source goes through the writer of the camera or screen it holds, and a
 * camera request writes its mode through the capability writer. Each one fills a value the caller
 * owns, which must be null or already an object, because a string key on any other kind raises the
 * JSON library's error. Keys already in that value which the record does not set stay there.
 */
#include "velmora_client_lib/velm_video/records/source_records.h"

#include <utility>

#include "velmora_client_lib/velm_video/records/random_identifiers.h"
#include "velmora_client_lib/velm_video/records/stream_identifiers.h"

namespace com::velmora::video {

using nlohmann::json;

// The type decides how source_id is read: as a number for 2 and 3, as the device id unchanged for
// 1. Type 2 with "65" gives source 65; type 2 with "abc", or type 4, gives std::monostate while
// type, quality and captureAudio are still filled in. A caller must therefore check the variant
// and not rely on the type alone.
Capture_Settings make_capture_settings(const Capture_Source& source)
{
    Capture_Settings out;
    out.type = source.type;
    out.quality = source.quality;
    out.captureAudio = source.capture_audio;
    if (source.type == 2 || source.type == 3) {
        if (const auto [id, whole] = parse_signed(source.source_id); whole) out.source = id;
    } else if (source.type == 1) {
        // The camera's own size and rate; the quality's width and height are the stream's, not the camera's.
        CameraSelection camera;
        camera.uniqueDeviceId = source.source_id;
        camera.requestedCapability.width = source.quality.cameraWidth;
        camera.requestedCapability.height = source.quality.cameraHeight;
        camera.requestedCapability.maxFPS = source.quality.fps;
        camera.requestedCapability.videoType = video_type_from_name(source.wanted_capability_video_type);
        camera.requestedCapability.interlaced = source.wanted_capability_interlaced;
        out.source = std::move(camera);
    }
    return out;
}

void write_json(json& out, const VideoCaptureCapability& record)
{
    out["w"] = record.width;
    out["h"] = record.height;
    out["maxFPS"] = record.maxFPS;
    out["pixelFormat"] = pixel_format_name(record.videoType);
    out["interlaced"] = record.interlaced;
}

void write_json(json& out, const SourceInfoCamera& record)
{
    out["name"] = record.name;
    out["uniqueName"] = record.uniqueName;
    out["cameraId"] = record.cameraId;
    // Made an array before the loop, so a camera without modes writes [] and not null.
    json& capabilities = out["capabilities"] = json::array();
    for (const VideoCaptureCapability& capability : record.capabilities) {
        // emplace_back adds a null element and returns a reference to it; the capability writer
        // then turns it into an object in place.
        write_json(capabilities.emplace_back(), capability);
    }
}

namespace {

// Everything but the thumbnail text, which the callers copy or move.
void write_screen_or_window(json& out, const SourceInfoScreenOrWindow& record)
{
    out["title"] = record.title;
    out["displayId"] = record.displayId;
    out["sourceId"] = std::to_string(record.sourceId);
    out["minimized"] = record.minimized;
    out["supportsAudio"] = record.supportsAudio;
    out["active"] = record.active;
    if (record.proxyId) out["proxyId"] = std::to_string(*record.proxyId);
    if (record.screenshot) {
        json& shot = out["screenshot"];
        shot["w"] = record.screenshot->w;
        shot["h"] = record.screenshot->h;
        shot["original_w"] = record.screenshot->original_w;
        shot["original_h"] = record.screenshot->original_h;
    }
}

}  // namespace

void write_json(json& out, const SourceInfoScreenOrWindow& record)
{
    write_screen_or_window(out, record);
    if (record.screenshot) out["screenshot"]["webp"] = record.screenshot->webp;
}

// The shared keys are written while the record is whole, and only then is the text moved out.
// Afterwards the screenshot is still present with its sizes, but its webp text is unspecified and
// must not be read. A named record picks the copying overload unless the caller wraps it in
// std::move.
void write_json(json& out, SourceInfoScreenOrWindow&& record)
{
    write_screen_or_window(out, record);
    if (record.screenshot) out["screenshot"]["webp"] = std::move(record.screenshot->webp);
}

void write_json(json& out, const CameraSelection& record)
{
    out["uniqueDeviceId"] = record.uniqueDeviceId;
    write_json(out["requestedCapability"], record.requestedCapability);
}

void write_json(json& out, const CapturableSourceInfo& record)
{
    out["type"] = record.type;
    write_json(out["quality"], record.quality);
    out["captureAudio"] = record.captureAudio;
    json& source = out["source"];
    // The alternative held in the variant picks the form, not `type`: a record of type 4 holding a
    // session pointer keeps "type": 4 beside the placeholder source.
    if (const auto* camera = std::get_if<CameraSelection>(&record.source)) {
        write_json(source, *camera);
    } else if (const auto* screen = std::get_if<SourceInfoScreenOrWindow>(&record.source)) {
        write_json(source, *screen);
    } else {
        // No listed source to show: the page gets a screen picked through the desktop portal.
        SourceInfoScreenOrWindow placeholder;
        placeholder.title = "Wayland Source";
        placeholder.sourceId = -2;
        write_json(source, placeholder);
    }
}

}  // namespace com::velmora::video
