// The question the web-process module asks the browser process about each request a page makes, and the
// answer: carried over a stream socket of their own (the module makes the pair and hands one end to the
// browser with a user message), one frame each way per request, so the module can wait for the answer while
// WebKit waits for it. The browser process reads what the web process writes as untrusted: every frame is
// checked before it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cef/request.h"

namespace com::velmora::cef::webkit {

// The user message that hands the browser process its end of a page's socket: () with one fd in the list.
inline constexpr const char kRequestChannel[] = "velmora:request-channel";

// The scheme under which the browser process serves a request its client took over; the module rewrites the
// request to the address the answer gives ("<scheme>://<token>/").
inline constexpr const char kTakeOverScheme[] = "velmora-taken";

// The largest frame either side accepts (a longer address is refused by the module before it asks).
inline constexpr uint32_t kMaxQuestionFrame = 4u << 20;

// True when a take-over answer's address may stand for the question's: the take-over scheme, or the very
// address asked about.
bool acceptable_take_over(const std::string& take_over_url, const std::string& question_url);

struct Request_Question {
    uint64_t serial = 0;
    Resource_Type type = Resource_Type::Other;
    bool redirect = false;
    std::string method;
    std::string url;
    std::string referrer;
};

enum class Request_Verdict : uint8_t { Load = 0, Cancel = 1, Take_Over = 2 };

struct Request_Answer {
    uint64_t serial = 0;
    Request_Verdict verdict = Request_Verdict::Cancel;
    // For Take_Over: where the module sends the request instead, or the request's own address when the browser
    // serves that scheme itself (the page then sees its own address, with its own cross-origin rules).
    std::string take_over_url;
};

// A frame: its body length (4 bytes, little endian) and the body.
std::string encode_question(const Request_Question& question);
std::string encode_answer(const Request_Answer& answer);
// The body of a frame back; empty for anything of another shape (a short or long body, an unknown type or
// verdict, a take-over without an address, an address with another verdict).
std::optional<Request_Question> decode_question(std::string_view body);
std::optional<Request_Answer> decode_answer(std::string_view body);

// The kind of a request, from what WebKit tells the module: a document load (its Accept asks for HTML) is a
// frame, Accept lists of images and style sheets give those; everything else counts as a script request.
Resource_Type resource_type_from_accept(std::string_view accept);

// Writes the whole buffer, retrying interrupted and partial writes; false on any failure.
bool write_all(int fd, std::string_view bytes);
// Reads one frame's body, waiting at most `timeout_ms` (-1: no bound) for each piece; empty on end, error,
// timeout or a frame longer than kMaxQuestionFrame.
std::optional<std::string> read_frame(int fd, int timeout_ms);

}  // namespace com::velmora::cef::webkit
