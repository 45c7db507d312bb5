// Expected texts are what python3's json.dumps(value, separators=(",", ":"), sort_keys=True,
// ensure_ascii=False) prints for the same values.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "velmora_client_lib/velm_video/records/source_records.h"
#include "velmora_client_lib/velm_video/records/stream_payloads.h"

namespace com::velmora::video {
namespace {

using nlohmann::json;

// The dump has no indentation and the library keeps object keys sorted, so the result can be
// compared as text. Forwarding lets a temporary reach write_json as an rvalue, which "window moved
// out" relies on.
template <class Record>
std::string written(Record&& record)
{
    json out;
    write_json(out, std::forward<Record>(record));
    return out.dump();
}

// In order: bitrate, width, height, fps, camera width, camera height. The text below spells the
// same values, so the two change together.
const Capture_Quality kQuality{2500000, 1920, 1080, 30, 1280, 720};
const char* const kQualityText =
    R"({"bitrate":2500000,"cameraHeight":720,"cameraWidth":1280,"fps":30,"height":1080,"width":1920})";

// Made anew on each call, so a case that gives its window away can't empty the one another case
// compares.
SourceInfoScreenOrWindow editorWindow()
{
    SourceInfoScreenOrWindow window;
    window.title = "Editor";
    // The largest id shows that sourceId is written as quoted decimal digits, as proxyId is, while
    // displayId stays a plain number.
    window.sourceId = INT64_MAX;
    // A set proxyId is written even when negative; the screen below leaves it unset and its key
    // does not appear.
    window.proxyId = -1;
    window.displayId = 3;
    window.minimized = true;
    window.supportsAudio = true;
    window.screenshot = SourceScreenshot{"UklGRg==", 160, 90, 1920, 1080};
    return window;
}

TEST(SourceRecords, WriteThePagesJson)
{
    const CameraSelection camera{"usb-2", {1280, 720, 30, 13, false}};
    const std::string cameraText =
        R"({"requestedCapability":{"h":720,"interlaced":false,"maxFPS":30,"pixelFormat":"NV12","w":1280},)"
        R"("uniqueDeviceId":"usb-2"})";
    SourceInfoScreenOrWindow screen;
    screen.title = "Screen \xc3\xbc";
    screen.sourceId = -2;
    screen.displayId = INT64_MIN;
    screen.active = true;
    const std::string editorText =
        R"({"active":false,"displayId":3,"minimized":true,"proxyId":"-1","screenshot":{"h":90,"original_h":1080,)"
        R"("original_w":1920,"w":160,"webp":"UklGRg=="},"sourceId":"9223372036854775807","supportsAudio":true,)"
        R"("title":"Editor"})";
    // A generic lambda, so that each case can put a different alternative into the source under
    // any type number.
    const auto resolved = [](int32_t type, auto source, bool audio = false) {
        CapturableSourceInfo info;
        info.type = type;
        info.quality = kQuality;
        info.source = std::move(source);
        info.captureAudio = audio;
        return written(info);
    };
    // What is written for a source that is neither a camera nor a window: a fixed window entry
    // with sourceId "-2". It stops before the type number, so a case completes it, as with "2}"
    // for type 2.
    const std::string placeholder =
        std::string(R"({"captureAudio":false,"quality":)") + kQualityText +
        R"(,"source":{"active":false,"displayId":0,"minimized":false,"sourceId":"-2","supportsAudio":false,)"
        R"("title":"Wayland Source"},"type":)";
    SourceInfoScreenOrWindow plainWindow;
    plainWindow.title = "Editor";
    plainWindow.sourceId = 77;

    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // The source's text follows what the variant holds, not the type number: type 3 with
    // plainWindow writes sourceId "77", type 3 with KeepCurrentSource the fixed entry. A null
    // session pointer under type 4 gives the fixed entry too. Format numbers 14 and -1 have no
    // name and become "unknown".
    for (const Case& c : std::vector<Case>{
             {"camera without capabilities", written(SourceInfoCamera{"Cam", "usb-1", UINT32_MAX, {}}),
              R"({"cameraId":4294967295,"capabilities":[],"name":"Cam","uniqueName":"usb-1"})"},
             {"capabilities in order, unnamed types unknown",
              written(SourceInfoCamera{"Cam", "usb-1", 1, {{640, 480, 30, 11, false}, {1, 2, 3, 14, true},
                                                           {1, 2, 3, -1, false}}}),
              R"({"cameraId":1,"capabilities":[{"h":480,"interlaced":false,"maxFPS":30,"pixelFormat":"MJPEG","w":640},)"
              R"({"h":2,"interlaced":true,"maxFPS":3,"pixelFormat":"unknown","w":1},)"
              R"({"h":2,"interlaced":false,"maxFPS":3,"pixelFormat":"unknown","w":1}],"name":"Cam","uniqueName":"usb-1"})"},
             {"screen without proxy or thumbnail", written(screen),
              R"({"active":true,"displayId":-9223372036854775808,"minimized":false,"sourceId":"-2",)"
              R"("supportsAudio":false,"title":"Screen )" "\xc3\xbc" R"("})"},
             {"window with proxy and thumbnail", written(editorWindow()), editorText},
             {"window moved out", written(SourceInfoScreenOrWindow(editorWindow())), editorText},
             {"camera selection", written(camera), cameraText},
             {"resolved camera", resolved(1, camera, true),
              std::string(R"({"captureAudio":true,"quality":)") + kQualityText + R"(,"source":)" + cameraText +
                  R"(,"type":1})"},
             {"resolved window", resolved(3, plainWindow),
              std::string(R"({"captureAudio":false,"quality":)") + kQualityText +
                  R"(,"source":{"active":false,"displayId":0,"minimized":false,"sourceId":"77",)"
                  R"("supportsAudio":false,"title":"Editor"},"type":3})"},
             {"unresolved", resolved(0, std::monostate{}), placeholder + "0}"},
             {"portal pick", resolved(2, PortalPickedSource{}), placeholder + "2}"},
             {"keep current", resolved(3, KeepCurrentSource{}), placeholder + "3}"},
             {"another session's source", resolved(4, std::shared_ptr<I_Session_Outbound>{}), placeholder + "4}"},
         }) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
}

TEST(CaptureSettings, MadeFromTheInterfacesSource)
{
    // Both trailing flags are true; they come back as the camera's interlaced flag and as the last
    // field of the settings.
    const auto source = [](int32_t type, const char* id, const char* pixelFormat = "") {
        return Capture_Source{type, id, kQuality, pixelFormat, true, true};
    };
    using Source = decltype(Capture_Settings::source);
    struct Case {
        const char* what;
        Capture_Source from;
        Source expected;
    };
    // The type decides how the id is read: text for a camera (1), a signed 64-bit number for a
    // screen (2) or window (3). Types 4 and 0 leave the source empty although "5" is a valid
    // number. A camera takes 1280x720 from the camera fields of kQuality, not 1920x1080, and a
    // format name that is not matched exactly becomes 0 without refusing the camera.
    for (const Case& c : std::vector<Case>{
             {"window id", source(3, "12345"), int64_t{12345}},
             {"screen id, leading blank and sign", source(2, " -7"), int64_t{-7}},
             {"id with trailing letters", source(3, "12a"), std::monostate{}},
             {"id beyond 64 bits", source(2, "9223372036854775808"), std::monostate{}},
             {"camera: its own size and rate", source(1, "usb-2", "NV12"),
              CameraSelection{"usb-2", {1280, 720, 30, 13, true}}},
             {"camera with an unknown format", source(1, "usb-2", "nv12"),
              CameraSelection{"usb-2", {1280, 720, 30, 0, true}}},
             {"another session's source", source(4, "5"), std::monostate{}},
             {"unknown type", source(0, "5"), std::monostate{}},
         }) {
        const Capture_Settings settings = make_capture_settings(c.from);
        // An id that can't be read empties the source alone: type, quality and the last flag are
        // still carried over.
        EXPECT_EQ(settings, (Capture_Settings{c.from.type, kQuality, c.expected, true})) << c.what;
    }
}

TEST(StreamNotifications, WriteTheSettingsBesideThePeer)
{
    PeerIdentifierServer owner;
    owner.scHandlerId = 7;
    owner.serverSessionId = "s1";
    owner.clientId = 65535;
    PeerIdentifierMatrix chatOwner;
    // Assigns the four inherited fields through the base; the two of the peer's own follow.
    static_cast<StreamIdentifierMatrix&>(chatOwner) = {2, "!r", "@u", "c"};
    chatOwner.otherUserId = "@o";
    chatOwner.otherDeviceId = "OD";

    payload::Stream_Started started{{"Game", 1, UINT64_MAX, 2, -3, 10, std::nullopt, true}, {owner}};
    payload::Stream_Started chatStarted{{"Game", 1, 0, 0, 0, 0, Matrix_Data{"D", "m", -1}, false}, {chatOwner}};
    payload::Updated_Session_Notify renamed;
    renamed.name = "Renamed";
    // started keeps the copy taken above with 65535, so the new number reaches renamed alone.
    owner.clientId = 12;
    renamed.identifier = owner;

    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    };
    // Unset settings leave no key, but streamIdentifier is written even without an owner, as {}.
    // Bitrate UINT64_MAX and mode -3 check that neither size nor sign is lost.
    for (const Case& c : std::vector<Case>{
             {"started on a server", written(started),
              R"({"access":2,"audio":true,"bitrate":18446744073709551615,"mode":-3,"name":"Game",)"
              R"("streamIdentifier":{"clientId":65535,"scHandlerId":7,"serverSessionId":"s1"},"type":1,"viewerLimit":10})"},
             {"started in a chat room", written(chatStarted),
              R"({"access":0,"audio":false,"bitrate":0,"matrixData":{"deviceId":"D","expires":-1,"id":"m"},"mode":0,)"
              R"("name":"Game","streamIdentifier":{"chatId":2,"id":"c","otherDeviceId":"OD","otherUserId":"@o",)"
              R"("roomId":"!r","userId":"@u"},"type":1,"viewerLimit":0})"},
             {"only the name changed", written(renamed),
              R"({"name":"Renamed","streamIdentifier":{"clientId":12,"scHandlerId":7,"serverSessionId":"s1"}})"},
             {"nothing changed, no owner", written(payload::Updated_Session_Notify{}), R"({"streamIdentifier":{}})"},
         }) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
    // The settings part reads back as the record it was written from.
    json out;
    // One flat object holds both parts, so the settings reader has to pass over streamIdentifier,
    // which the last line reads on its own.
    write_json(out, chatStarted);
    EXPECT_EQ(read_stream_config(out), static_cast<const Stream_Config&>(chatStarted));
    EXPECT_EQ(read_peer_identifier(out.at("streamIdentifier")), chatStarted.identifier);
}

}  // namespace
}  // namespace com::velmora::video
