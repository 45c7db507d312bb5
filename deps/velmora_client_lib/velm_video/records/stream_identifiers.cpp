/*
 * Converts session and peer identifiers to and from JSON and maps video type numbers to
 * pixel-format names. Reading is built in layers: a typed lookup yields one field or nothing, the
 * two form readers need all of their fields, and the public readers try the server form before the
 * chat form. A mismatch travels up as an empty optional and ends as an empty identifier, so
 * callers have to test for that instead of catching an error.
 */
#include "velmora_client_lib/velm_video/records/stream_identifiers.h"

#include <array>
#include <optional>

#include "velmora_client_lib/velm_video/records/json_fields.h"

namespace com::velmora::video {

using nlohmann::json;

namespace {

// Looks up one field and folds each kind of mismatch into nullopt: a value that is no object, a
// missing key, a wrong kind. Nothing is converted between kinds, so a serverSessionId sent as the
// number 12 is refused, and so is a boolean where a number is wanted.
template <class T>
std::optional<T> member(const json& value, const char* key)
{
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return std::nullopt;
        return it->template get<std::string>();
    } else {
        // Only a number that fits: a client id of 70000 is no client 4464, and one beyond every integer type
        // (a page may send 3e20) must not reach a conversion whose result is undefined.
        if (!it->is_number()) return std::nullopt;
        // json_number reports a number that does not fit by throwing. Catching it here makes the
        // field count as absent, which keeps the readers above free of errors and lets them go on
        // to the other form.
        try {
            return json_number<T>(*it);
        } catch (const json::type_error&) {
            return std::nullopt;
        }
    }
}

void write_server(json& out, const StreamIdentifierServer& server)
{
    out["scHandlerId"] = server.scHandlerId;
    out["serverSessionId"] = server.serverSessionId;
}

void write_matrix(json& out, const StreamIdentifierMatrix& matrix)
{
    out["chatId"] = matrix.chatId;
    out["roomId"] = matrix.roomId;
    out["userId"] = matrix.userId;
    out["id"] = matrix.id;
}

// All or nothing: one unusable field rejects the whole form, so no half-filled identifier gets
// out. The strings are moved only after both fields have been checked.
std::optional<StreamIdentifierServer> read_server(const json& value)
{
    auto handler = member<uint64_t>(value, "scHandlerId");
    auto session = member<std::string>(value, "serverSessionId");
    if (!handler || !session) return std::nullopt;
    return StreamIdentifierServer{*handler, std::move(*session)};
}

std::optional<StreamIdentifierMatrix> read_matrix(const json& value)
{
    auto chat = member<uint32_t>(value, "chatId");
    auto room = member<std::string>(value, "roomId");
    auto user = member<std::string>(value, "userId");
    auto id = member<std::string>(value, "id");
    if (!chat || !room || !user || !id) return std::nullopt;
    return StreamIdentifierMatrix{*chat, std::move(*room), std::move(*user), std::move(*id)};
}

}  // namespace

json stream_identifier_json(const StreamIdentifier& identifier)
{
    // Starts as an object because a default json value is null; an identifier holding
    // std::monostate passes both tests below and comes out as {}.
    json out = json::object();
    if (const auto* server = std::get_if<StreamIdentifierServer>(&identifier)) write_server(out, *server);
    if (const auto* matrix = std::get_if<StreamIdentifierMatrix>(&identifier)) write_matrix(out, *matrix);
    return out;
}

json peer_identifier_json(const PeerIdentifier& identifier)
{
    json out = json::object();
    if (const auto* server = std::get_if<PeerIdentifierServer>(&identifier)) {
        // The peer structs derive from the stream ones, so the same helper writes the shared keys
        // and only the participant's keys are added here.
        write_server(out, *server);
        out["clientId"] = server->clientId;
    }
    if (const auto* matrix = std::get_if<PeerIdentifierMatrix>(&identifier)) {
        write_matrix(out, *matrix);
        out["otherUserId"] = matrix->otherUserId;
        out["otherDeviceId"] = matrix->otherDeviceId;
    }
    return out;
}

// The order matters for an object that carries the keys of both forms: it is read as the server
// form.
StreamIdentifier read_stream_identifier(const json& value)
{
    if (auto server = read_server(value)) return std::move(*server);
    if (auto matrix = read_matrix(value)) return std::move(*matrix);
    return std::monostate{};
}

PeerIdentifier read_peer_identifier(const json& value)
{
    // Server keys without a usable clientId do not end the search; the chat form is still tried.
    // So {"scHandlerId": 1, "serverSessionId": "a"} is a server identifier to
    // read_stream_identifier but an empty one here.
    if (auto server = read_server(value)) {
        if (auto client = member<uint16_t>(value, "clientId")) {
            PeerIdentifierServer out;
            // Assigns just the base part of the peer record; clientId is set separately.
            static_cast<StreamIdentifierServer&>(out) = std::move(*server);
            out.clientId = *client;
            return out;
        }
    }
    if (auto matrix = read_matrix(value)) {
        auto otherUser = member<std::string>(value, "otherUserId");
        auto otherDevice = member<std::string>(value, "otherDeviceId");
        if (otherUser && otherDevice) {
            PeerIdentifierMatrix out;
            static_cast<StreamIdentifierMatrix&>(out) = std::move(*matrix);
            out.otherUserId = std::move(*otherUser);
            out.otherDeviceId = std::move(*otherDevice);
            return out;
        }
    }
    return std::monostate{};
}

namespace {
// Indexed by video type number.
constexpr std::array<const char*, 14> kPixelFormatNames = {"unknown", "I420", "IYUV",  "RGB24", "BGR24",
                                                           "ARGB",    "ABGR", "RGB565", "YUY2", "YV12",
                                                           "UYVY",    "MJPEG", "BGRA", "NV12"};
}  // namespace

// A name's position in the table is its number, so inserting or reordering entries changes what
// existing numbers mean. The 14 entries cover 0 to 13; -1 and 14 both give "unknown". The result
// points to a string literal and stays valid for the whole run.
const char* pixel_format_name(int32_t videoType)
{
    if (videoType < 0 || static_cast<size_t>(videoType) >= kPixelFormatNames.size()) return "unknown";
    return kPixelFormatNames[static_cast<size_t>(videoType)];
}

// The match is exact, case included: "YUY2" gives 8, "yuy2" gives 0.
int32_t video_type_from_name(std::string_view name)
{
    for (size_t type = 1; type < kPixelFormatNames.size(); ++type) {
        if (name == kPixelFormatNames[type]) return static_cast<int32_t>(type);
    }
    return 0;
}

}  // namespace com::velmora::video
