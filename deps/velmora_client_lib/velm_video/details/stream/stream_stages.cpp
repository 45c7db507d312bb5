#include "velmora_client_lib/velm_video/details/stream/stream_stages.h"

#include "velmora_client_lib/velm_video/details/stream/stream_log.h"

namespace com::velmora::video {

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
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

}  // namespace com::velmora::video
