// ICE candidates in their SDP attribute form ("candidate:<foundation> <component> <transport> <priority>
// <address> <port> typ <type> ...", without "a="): parsed and checked field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace webrtc::sdp {

struct Candidate {
    std::string foundation;
    int component = 0;
    std::string protocol;  // "udp" or "tcp", lower case
    uint32_t priority = 0;
    std::string address;
    int port = 0;
    std::string type;  // "host", "srflx", "prflx", "relay"
    std::string related_address;
    int related_port = 0;
    std::string ufrag;
};

// The candidate of `text` (with or without the "a=" prefix and a trailing line break), or nothing with
// `error` saying which field is wrong.
std::optional<Candidate> ParseCandidate(const std::string& text, std::string* error = nullptr);

// `text` without "a=" and line breaks: the form the layer hands out.
std::string CandidateAttributeForm(const std::string& text);

}  // namespace webrtc::sdp
