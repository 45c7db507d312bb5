/*
 * Turns request questions and answers into length-prefixed byte frames and back, and moves such
 * frames over a socket. The encode functions append the fields in a fixed order and put the body's
 * length in front; the decode functions take a body without that length, as read_frame returns it,
 * and read the same fields in the same order. A field added on one side must be added on the other
 * at the same place. Two small helpers judge take-over addresses and derive a resource type from
 * an Accept list.
 */
#include "cef/webkit/request_question.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace com::velmora::cef::webkit {
namespace {

// Lowest byte first, whatever the machine's own order: 0x0102 goes out as 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// Reads the body from the front; any read past the end makes the reader fail for good.
struct Reader {
    std::string_view rest;
    bool ok = true;

    // Once a read has failed, each later one returns 0 and takes nothing, so a caller can read its
    // fields in a row and check finished() once at the end.
    uint64_t number(int bytes) {
        if (!ok || rest.size() < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        // Without the cast to unsigned char, a byte of 0x80 or more could sign-extend and set the
        // higher bits of the result.
        for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(rest[i])) << (8 * i);
        rest.remove_prefix(bytes);
        return v;
    }
    std::string text() {
        uint64_t n = number(4);
        // The length comes from the sender, so it is held against the bytes left before it is used
        // as a size.
        if (!ok || rest.size() < n) {
            ok = false;
            return {};
        }
        std::string out(rest.substr(0, n));
        rest.remove_prefix(n);
        return out;
    }
    bool finished() const { return ok && rest.empty(); }
};

std::string framed(const std::string& body) {
    std::string out;
    put_u32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

}  // namespace

std::string encode_question(const Request_Question& q) {
    std::string body;
    put_u64(body, q.serial);
    body.push_back(static_cast<char>(q.type));
    body.push_back(q.redirect ? 1 : 0);
    put_text(body, q.method);
    put_text(body, q.url);
    put_text(body, q.referrer);
    return framed(body);
}

std::string encode_answer(const Request_Answer& a) {
    std::string body;
    put_u64(body, a.serial);
    body.push_back(static_cast<char>(a.verdict));
    put_text(body, a.take_over_url);
    return framed(body);
}

std::optional<Request_Question> decode_question(std::string_view body) {
    Reader r{body};
    Request_Question q;
    q.serial = r.number(8);
    uint64_t type = r.number(1);
    uint64_t redirect = r.number(1);
    q.method = r.text();
    q.url = r.text();
    q.referrer = r.text();
    // Left-over bytes fail here too. The enum range is checked on the plain number, before the
    // cast. The shortest body that passes has 22 bytes: 8 + 1 + 1 and three empty texts of 4 each.
    if (!r.finished() || type > static_cast<uint64_t>(Resource_Type::Other) || redirect > 1) return std::nullopt;
    q.type = static_cast<Resource_Type>(type);
    q.redirect = redirect == 1;
    return q;
}

std::optional<Request_Answer> decode_answer(std::string_view body) {
    Reader r{body};
    Request_Answer a;
    a.serial = r.number(8);
    uint64_t verdict = r.number(1);
    a.take_over_url = r.text();
    if (!r.finished() || verdict > static_cast<uint64_t>(Request_Verdict::Take_Over)) return std::nullopt;
    a.verdict = static_cast<Request_Verdict>(verdict);
    if ((a.verdict == Request_Verdict::Take_Over) == a.take_over_url.empty()) return std::nullopt;
    return a;
}

bool acceptable_take_over(const std::string& take_over_url, const std::string& question_url) {
    const std::string prefix = std::string(kTakeOverScheme) + "://";
    if (take_over_url == question_url) return !take_over_url.empty();
    return take_over_url.size() > prefix.size() && take_over_url.compare(0, prefix.size(), prefix) == 0;
}

Resource_Type resource_type_from_accept(std::string_view accept) {
    // Only the start of the list counts: "image/png,text/html" is an Image. An empty Accept
    // matches nothing and ends as XHR.
    auto starts = [accept](std::string_view p) { return accept.substr(0, p.size()) == p; };
    if (starts("text/html") || starts("application/xhtml+xml")) return Resource_Type::Sub_Frame;
    if (starts("image/")) return Resource_Type::Image;
    if (starts("text/css")) return Resource_Type::Stylesheet;
    return Resource_Type::XHR;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a peer that has gone away an ordinary error; the default would be a
        // SIGPIPE, which ends the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::optional<std::string> read_frame(int fd, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // Taken once, so the length and the body share one time limit. An interrupted poll works out
    // the rest anew and cannot stretch it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    auto read_exact = [&](char* out, size_t n) {
        while (n > 0) {
            int wait = -1;
            if (timeout_ms >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return false;
                wait = static_cast<int>(left);
            }
            pollfd p{fd, POLLIN, 0};
            int ready = ::poll(&p, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            ssize_t got = ::recv(fd, out, n, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    unsigned char head[4];
    if (!read_exact(reinterpret_cast<char*>(head), 4)) return std::nullopt;
    // The top byte is cast first because shifting a value of 128 or more by 24 does not fit an
    // int.
    uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
    // Checked before the allocation: four arbitrary bytes could otherwise ask for almost 4 GiB.
    if (length > kMaxQuestionFrame) return std::nullopt;
    std::string body(length, '\0');
    // A frame of length 0 gives an empty string, which the caller can tell from nullopt, the
    // failure.
    if (length > 0 && !read_exact(body.data(), length)) return std::nullopt;
    return body;
}

}  // namespace com::velmora::cef::webkit
