#include "cef/process_message.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "cef/log.h"

namespace com::velmora::cef {

Ref_Ptr<Process_Message> Process_Message::create(std::string name) {
    return Ref_Ptr<Process_Message>(new Process_Message(std::move(name)));
}

Ref_Ptr<Process_Message> Process_Message::copy() const {
    auto m = create(m_name);
    m->m_args = m_args->copy();
    return m;
}

namespace {

std::mutex g_limits_mutex;
Message_Limits g_limits;

// Byte form: "VMSG" then the name and the argument list. A value is one tag byte and its content; counts
// and lengths are unsigned LEB128 numbers; int32 is 4 bytes and double 8 bytes, little-endian.
constexpr char kMagic[4] = {'V', 'M', 'S', 'G'};
enum Tag : uint8_t {
    kNull = 1,
    kFalse = 2,
    kTrue = 3,
    kInt = 4,
    kDouble = 5,
    kString = 6,
    kBinary = 7,
    kDictionary = 8,
    kList = 9,
};

constexpr const char* kDepthFailure = "nested deeper than the depth limit";
constexpr const char* kSizeFailure = "larger than the size limit";

size_t number_size(uint64_t n) {
    size_t bytes = 1;
    while (n >>= 7) ++bytes;
    return bytes;
}

// Counts the byte form of a message without making it, stopping at the first broken limit.
class Measure {
public:
    explicit Measure(const Message_Limits& limits) : m_limits(limits) {}

    bool message(const Process_Message& m) {
        return add(sizeof kMagic + number_size(m.name().size()) + m.name().size()) && list(*m.argument_list(), 1);
    }
    const char* failure() const { return m_failure; }

private:
    bool add(size_t bytes) {
        // m_size never passes the limit, so the subtraction cannot wrap.
        if (bytes > m_limits.max_bytes - m_size) {
            m_failure = kSizeFailure;
            return false;
        }
        m_size += bytes;
        return true;
    }
    bool enter(int depth) {
        if (depth > m_limits.max_depth) {
            m_failure = kDepthFailure;
            return false;
        }
        return true;
    }
    bool list(const List_Value& l, int depth) {
        if (!enter(depth) || !add(number_size(l.size()))) return false;
        for (auto& v : l.entries()) {
            if (!value(*v, depth)) return false;
        }
        return true;
    }
    bool dictionary(const Dictionary_Value& d, int depth) {
        if (!enter(depth) || !add(number_size(d.size()))) return false;
        for (auto& [k, v] : d.entries()) {
            if (!add(number_size(k.size()) + k.size()) || !value(*v, depth)) return false;
        }
        return true;
    }
    bool value(const Value& v, int depth) {
        switch (v.kind()) {
        case Value_Kind::Invalid:
        case Value_Kind::Null:
        case Value_Kind::Bool: return add(1);
        case Value_Kind::Int: return add(5);
        case Value_Kind::Double: return add(9);
        case Value_Kind::String: {
            size_t n = v.get_string().size();
            return add(1 + number_size(n) + n);
        }
        case Value_Kind::Binary: {
            size_t n = v.get_binary()->size();
            return add(1 + number_size(n) + n);
        }
        case Value_Kind::Dictionary: return add(1) && dictionary(*v.get_dictionary(), depth + 1);
        case Value_Kind::List: return add(1) && list(*v.get_list(), depth + 1);
        }
        return false;
    }

    const Message_Limits& m_limits;
    size_t m_size = 0;
    const char* m_failure = nullptr;
};

// Writes the byte form of a message already measured within the limits.
class Encoder {
public:
    void message(const Process_Message& m) {
        m_out.append(kMagic, sizeof kMagic);
        text(m.name());
        list(*m.argument_list());
    }
    std::string take() { return std::move(m_out); }

private:
    void number(uint64_t n) {
        do {
            uint8_t b = n & 0x7F;
            n >>= 7;
            m_out.push_back(static_cast<char>(n ? (b | 0x80) : b));
        } while (n);
    }
    void text(const std::string& s) {
        number(s.size());
        m_out.append(s);
    }
    void list(const List_Value& l) {
        number(l.size());
        for (auto& v : l.entries()) value(*v);
    }
    void dictionary(const Dictionary_Value& d) {
        number(d.size());
        for (auto& [k, v] : d.entries()) {
            text(k);
            value(*v);
        }
    }
    void value(const Value& v) {
        switch (v.kind()) {
        case Value_Kind::Invalid:
        case Value_Kind::Null: m_out.push_back(kNull); return;
        case Value_Kind::Bool: m_out.push_back(v.get_bool() ? kTrue : kFalse); return;
        case Value_Kind::Int: {
            m_out.push_back(kInt);
            uint32_t u = static_cast<uint32_t>(v.get_int());
            for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
            return;
        }
        case Value_Kind::Double: {
            m_out.push_back(kDouble);
            double d = v.get_double();
            uint64_t u;
            std::memcpy(&u, &d, 8);
            for (int i = 0; i < 8; ++i) m_out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
            return;
        }
        case Value_Kind::String:
            m_out.push_back(kString);
            text(v.get_string());
            return;
        case Value_Kind::Binary:
            m_out.push_back(kBinary);
            text(v.get_binary()->bytes());
            return;
        case Value_Kind::Dictionary: m_out.push_back(kDictionary); dictionary(*v.get_dictionary()); return;
        case Value_Kind::List: m_out.push_back(kList); list(*v.get_list()); return;
        }
    }

    std::string m_out;
};

class Decoder {
public:
    Decoder(const std::string& bytes, const Message_Limits& limits) : m_in(bytes), m_limits(limits) {}

    Ref_Ptr<Process_Message> message() {
        if (m_in.size() > m_limits.max_bytes) return fail(kSizeFailure);
        if (m_in.size() < sizeof kMagic || std::memcmp(m_in.data(), kMagic, sizeof kMagic) != 0) {
            return fail("malformed");
        }
        m_pos = sizeof kMagic;
        std::string name;
        if (!text(name)) return fail("malformed");
        auto msg = Process_Message::create(std::move(name));
        if (!list(*msg->argument_list(), 1)) return fail(m_failure);
        if (m_pos != m_in.size()) return fail("malformed");
        return msg;
    }
    const char* failure() const { return m_failure; }

private:
    Ref_Ptr<Process_Message> fail(const char* why) {
        m_failure = why;
        return nullptr;
    }
    size_t remaining() const { return m_in.size() - m_pos; }
    bool number(uint64_t& n) {
        n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (!remaining()) return false;
            uint8_t b = static_cast<uint8_t>(m_in[m_pos++]);
            n |= static_cast<uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool text(std::string& s) {
        uint64_t n;
        if (!number(n) || n > remaining()) return false;
        s.assign(m_in, m_pos, static_cast<size_t>(n));
        m_pos += static_cast<size_t>(n);
        return true;
    }
    bool enter(int depth) {
        if (depth > m_limits.max_depth) {
            m_failure = kDepthFailure;
            return false;
        }
        return true;
    }
    bool list(List_Value& l, int depth) {
        if (!enter(depth)) return false;
        uint64_t n;
        // Every entry takes at least one byte, so a count above the bytes left is malformed.
        if (!number(n) || n > remaining()) return false;
        l.set_size(static_cast<size_t>(n));
        // Each entry is decoded into the fresh null that set_size made for it.
        for (auto& v : l.entries()) {
            if (!value(*v, depth)) return false;
        }
        return true;
    }
    bool dictionary(Dictionary_Value& d, int depth) {
        if (!enter(depth)) return false;
        uint64_t n;
        if (!number(n) || n > remaining()) return false;
        for (uint64_t i = 0; i < n; ++i) {
            std::string key;
            if (!text(key)) return false;
            // A fresh null under the key (a repeated key starts over), decoded in place.
            d.set_null(key);
            if (!value(*d.get_value(key), depth)) return false;
        }
        return true;
    }
    bool value(Value& v, int depth) {
        if (!remaining()) return false;
        switch (static_cast<uint8_t>(m_in[m_pos++])) {
        case kNull: v.set_null(); return true;
        case kFalse: v.set_bool(false); return true;
        case kTrue: v.set_bool(true); return true;
        case kInt: {
            if (remaining() < 4) return false;
            uint32_t u = 0;
            for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<uint8_t>(m_in[m_pos++])) << (8 * i);
            v.set_int(static_cast<int32_t>(u));
            return true;
        }
        case kDouble: {
            if (remaining() < 8) return false;
            uint64_t u = 0;
            for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(static_cast<uint8_t>(m_in[m_pos++])) << (8 * i);
            double d;
            std::memcpy(&d, &u, 8);
            v.set_double(d);
            return true;
        }
        case kString: {
            std::string s;
            if (!text(s)) return false;
            v.set_string(std::move(s));
            return true;
        }
        case kBinary: {
            std::string s;
            if (!text(s)) return false;
            v.set_binary(Binary_Value::create(std::move(s)));
            return true;
        }
        // Containers are stored while still empty and filled in place, so nothing walks the new tree again.
        case kDictionary: {
            auto d = Dictionary_Value::create();
            v.set_dictionary(d);
            return dictionary(*d, depth + 1);
        }
        case kList: {
            auto l = List_Value::create();
            v.set_list(l);
            return list(*l, depth + 1);
        }
        default: return false;
        }
    }

    const std::string& m_in;
    const Message_Limits& m_limits;
    size_t m_pos = 0;
    const char* m_failure = "malformed";
};

}  // namespace

Message_Limits default_message_limits() {
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    return g_limits;
}

void set_default_message_limits(const Message_Limits& limits) {
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    g_limits = limits;
}

bool within_message_limits(const Process_Message& message, const Message_Limits& limits, const char** failure) {
    Measure measure(limits);
    bool within = measure.message(message);
    if (failure) *failure = within ? "" : measure.failure();
    return within;
}

std::string encode_process_message(const Process_Message& message, const Message_Limits& limits) {
    const char* failure = nullptr;
    if (!within_message_limits(message, limits, &failure)) {
        write_log(Log_Severity::Warning, "Process message \"" + message.name() + "\" not sent: " + failure);
        return {};
    }
    Encoder e;
    e.message(message);
    return e.take();
}

std::string encode_process_message(const Process_Message& message) {
    return encode_process_message(message, default_message_limits());
}

Ref_Ptr<Process_Message> decode_process_message(const std::string& bytes, const Message_Limits& limits) {
    Decoder d(bytes, limits);
    auto m = d.message();
    if (!m) write_log(Log_Severity::Warning, std::string("Process message dropped: ") + d.failure());
    return m;
}

Ref_Ptr<Process_Message> decode_process_message(const std::string& bytes) {
    return decode_process_message(bytes, default_message_limits());
}

}  // namespace com::velmora::cef
