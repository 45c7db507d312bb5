// The stages of one peer stream as a person's log tells them: a line at the default level for each change
// (connected, first picture, lost, back, ended), naming the stream, its direction, the peer and the video codec,
// so that the log of an ordinary run says what became of a view or a share. Stages that repeat are written once:
// a loss until it is over, the first picture and the end once for good.
#pragma once

#include <mutex>
#include <string>

#include "velmora_client_lib/velm_video/records/stream_identifiers.h"

namespace com::velmora::video {

class Stream_Stages {
public:
    // `inbound`: the viewing end; `peer_name`: who is at the other end, as a person knows them (empty: the
    // identifier's own name, see peer_display_name).
    Stream_Stages(std::string id_text, bool inbound, std::string peer_name);

    // Up with the video codec the answer chose: "connected" the first time, "back" after a loss; nothing while it
    // stays up.
    void Connected(const std::string& codec);
    // The connection that was up is lost (once until it is back).
    void Lost();
    // The view's first picture (once), in the codec of the last connection.
    void FirstPicture(int width, int height);
    // The stream ends, and why (once; nothing is written after it).
    void Ended(const std::string& why);

    const std::string& peer_name() const { return peer_name_; }

private:
    void Write(const std::string& stage);

    const std::string prefix_;
    const std::string peer_name_;
    std::mutex mutex_;
    std::string codec_ = "no codec yet";
    bool up_ = false;
    bool was_up_ = false;
    bool pictured_ = false;
    bool ended_ = false;
};

// The name a log gives a peer: `name` when there is one, else the client's number on a server or the user's id in
// a chat room; control characters of a peer's text are replaced, so that a name cannot start a line of its own.
std::string peer_display_name(const PeerIdentifier& peer, const std::string& name);
// `text` with each character that a reader of the log may take for the end of a line or that turns the text
// around for display replaced by a space: controls (C0, DEL and C1, NEL among them), the line and paragraph
// separators, and the bidirectional embeddings, overrides and isolates.
std::string line_safe(const std::string& text);

}  // namespace com::velmora::video
