/*
 * Turns the connection events of one stream into log lines, each kind of event passing a small set
 * of flags under one mutex before a line is written. A loss re-arms the connection line, while the
 * end shuts off all later ones. Two free functions at the end choose a peer's name and replace
 * characters that could break up or reorder a log line.
 */
#include "velmora_client_lib/velm_video/details/stream/stream_stages.h"

#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {

// `prefix_` is declared before `peer_name_`, so it is built first and still reads `peer_name`
// before the move empties it; swapping the two fields would break that.
Stream_Stages::Stream_Stages(std::string id_text, bool inbound, std::string peer_name)
    : prefix_("Stream " + id_text + (inbound ? " watched from " : " shared with ") + peer_name + ": "), peer_name_(std::move(peer_name))
{
}

void Stream_Stages::Connected(const std::string& codec)
{
    std::lock_guard lock(mutex_);
    if (ended_ || up_) return;
    up_ = true;
    codec_ = codec;
    // Chosen before `was_up_` is set below, or the first connection would read "back".
    Write(std::string(was_up_ ? "back" : "connected") + ", " + codec);
    was_up_ = true;
}

void Stream_Stages::Lost()
{
    std::lock_guard lock(mutex_);
    if (ended_ || !up_) return;
    up_ = false;
    Write("lost");
}

void Stream_Stages::FirstPicture(int width, int height)
{
    std::lock_guard lock(mutex_);
    // `up_` is not asked for: a picture that comes before any connection is written with the
    // codec's initial text.
    if (ended_ || pictured_) return;
    pictured_ = true;
    Write("first picture, " + codec_ + " " + std::to_string(width) + "x" + std::to_string(height));
}

void Stream_Stages::Ended(const std::string& why)
{
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    Write("ended, " + why);
}

// Callers hold `mutex_`, which keeps the lines in the order of the changes; locking it here again
// would deadlock.
void Stream_Stages::Write(const std::string& stage)
{
    stream_log(logging::LogLevel_INFO, prefix_ + stage);
}

std::string peer_display_name(const PeerIdentifier& peer, const std::string& name)
{
    std::string out = name;
    if (out.empty()) {
        if (const auto* server = std::get_if<PeerIdentifierServer>(&peer))
            out = "client " + std::to_string(server->clientId);
        else if (const auto* chat = std::get_if<PeerIdentifierMatrix>(&peer))
            out = chat->otherUserId.empty() ? chat->userId : chat->otherUserId;
        else
            out = "an unknown peer";
    }
    return line_safe(out);
}

std::string line_safe(const std::string& text)
{
    // In UTF-8: the C1 controls (U+0080-U+009F, NEL among them) are C2 80-9F; the line and paragraph separators
    // (U+2028, U+2029) and the bidirectional embeddings and overrides (U+202A-U+202E) E2 80 A8-AE; the
    // bidirectional isolates (U+2066-U+2069) E2 81 A6-A9.
    std::string out;
    out.reserve(text.size());
    // Gives 0 past the end, so a sequence cut short at the end of the text matches no range below
    // and is copied as it is.
    const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = byte(i);
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == 0xc2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9f) {
            out += ' ';
            i += 1;
        } else if (c == 0xe2 && ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xa8 && byte(i + 2) <= 0xae) ||
                                 (byte(i + 1) == 0x81 && byte(i + 2) >= 0xa6 && byte(i + 2) <= 0xa9))) {
            out += ' ';
            // Skips the two continuation bytes, the loop's own step the first: E2 80 AE becomes
            // one space, while E2 80 93 (a dash) is copied byte by byte.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace com::velmora::video
