/*
 * Turns process messages and start data into GVariants and back. Builder and Reader mirror each
 * other: Builder gives a kind its own GVariant type and Reader picks the kind from that type
 * alone, so a change to one needs the same change in the other. Outgoing messages are measured
 * before they are built. Incoming ones pass a shape test, a rough size test, the decoding with its
 * depth limit, and last the exact limits. Texts go through valid_utf8 on both ways, since GVariant
 * strings must be UTF-8. Start data travels as one fixed tuple, whose out-of-range numbers fall
 * back to defaults.
 */
#include "cef/webkit/message_variant.h"

namespace com::velmora::cef::webkit {
namespace {

constexpr const char* kDepthFailure = "nested deeper than the depth limit";
constexpr const char* kSizeFailure = "larger than the size limit";

// Builds GVariants of values (a message only after it was found within the limits).
class Builder {
public:
    // Recurses through value() for nested lists and dictionaries without counting depth, so the
    // caller must bound the nesting. The fixed type "av" lets an empty list end as a proper empty
    // array. The builder takes over the floating children, so nothing is released here.
    GVariant* list(const List_Value& l) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
        for (auto& v : l.entries()) g_variant_builder_add(&b, "v", value(*v));
        return g_variant_builder_end(&b);
    }
    GVariant* value(const Value& v) {
        switch (v.kind()) {
        // Both kinds become the unit tuple, so an Invalid value arrives as Null.
        case Value_Kind::Invalid:
        case Value_Kind::Null: return g_variant_new_tuple(nullptr, 0);
        case Value_Kind::Bool: return g_variant_new_boolean(v.get_bool());
        // Int and Double keep separate types: an Int 1 comes back as an Int, a Double 1.0 as a
        // Double.
        case Value_Kind::Int: return g_variant_new_int32(v.get_int());
        case Value_Kind::Double: return g_variant_new_double(v.get_double());
        case Value_Kind::String: return text(v.get_string());
        case Value_Kind::Binary: {
            auto b = v.get_binary();
            // GLib copies the bytes, so the result does not depend on how long b lives.
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b->data(), b->size(), 1);
        }
        case Value_Kind::Dictionary: return dictionary(*v.get_dictionary());
        case Value_Kind::List: return list(*v.get_list());
        }
        // Reached only for a kind outside the enumerators; the builders that take this result need
        // a real GVariant, not null.
        return g_variant_new_tuple(nullptr, 0);
    }

private:
    GVariant* text(const std::string& raw) {
        // Repair comes before the split: the NULs survive it, and each piece is then valid UTF-8
        // as GVariant demands.
        std::string s = valid_utf8(raw);
        if (s.find('\0') == std::string::npos) return g_variant_new_string(s.c_str());
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
        size_t start = 0;
        // Writes one piece more than there are NULs, empty ones included, so joining restores the
        // text: a NUL NUL b gives "a", "", "b", and a lone NUL gives two empty pieces.
        for (;;) {
            size_t nul = s.find('\0', start);
            std::string piece = s.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
            g_variant_builder_add(&b, "s", piece.c_str());
            if (nul == std::string::npos) break;
            start = nul + 1;
        }
        return g_variant_builder_end(&b);
    }
    GVariant* dictionary(const Dictionary_Value& d) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
        // Keys are texts without NUL in a GVariant; a NUL ends the key.
        for (auto& [k, v] : d.entries()) g_variant_builder_add(&b, "{sv}", valid_utf8(k).c_str(), value(*v));
        return g_variant_builder_end(&b);
    }
};

// Reads values back, checking every type before it reads.
class Reader {
public:
    explicit Reader(const Message_Limits& limits) : m_limits(limits) {}

    // `depth` counts this list itself, and the argument list of a message is 1. With max_depth 2,
    // a list among the arguments is read, but a list inside that one is refused. On failure `out`
    // is left partly filled, so the caller must drop it.
    bool list(GVariant* av, List_Value& out, int depth) {
        if (depth > m_limits.max_depth) return fail(kDepthFailure);
        if (!g_variant_is_of_type(av, G_VARIANT_TYPE("av"))) return fail("a list of another type");
        size_t n = g_variant_n_children(av);
        out.set_size(n);
        for (size_t i = 0; i < n; ++i) {
            GVariant* boxed = g_variant_get_child_value(av, i);
            GVariant* inner = g_variant_get_variant(boxed);
            g_variant_unref(boxed);
            auto v = value(inner, depth);
            // Released before the test below, so that the early return leaks no reference.
            g_variant_unref(inner);
            if (!v) return false;
            out.set_value(i, v);
        }
        return true;
    }

    const char* failure() const { return m_failure; }

private:
    // Keeps the pointer and not a copy, so `why` must be a string literal or live as long. Returns
    // false so that callers can fail in one statement.
    bool fail(const char* why) {
        m_failure = why;
        return false;
    }

    // `depth` is that of the container holding v; a container found here counts as one deeper. A
    // null result passes up through each enclosing level, so one unreadable value refuses the
    // whole message.
    Ref_Ptr<Value> value(GVariant* v, int depth) {
        auto out = Value::create();
        const GVariantType* t = g_variant_get_type(v);
        if (g_variant_type_equal(t, G_VARIANT_TYPE_UNIT)) {
            out->set_null();
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_BOOLEAN)) {
            out->set_bool(g_variant_get_boolean(v));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_INT32)) {
            out->set_int(g_variant_get_int32(v));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_DOUBLE)) {
            out->set_double(g_variant_get_double(v));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING)) {
            gsize n = 0;
            const char* s = g_variant_get_string(v, &n);
            out->set_string(valid_utf8(std::string_view(s, n)));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_STRING_ARRAY)) {
            std::string joined;
            size_t n = g_variant_n_children(v);
            for (size_t i = 0; i < n; ++i) {
                // The separator goes before each piece but the first, the reverse of Builder's
                // split; an array of no pieces gives an empty text.
                if (i) joined.push_back('\0');
                gsize len = 0;
                GVariant* piece = g_variant_get_child_value(v, i);
                const char* s = g_variant_get_string(piece, &len);
                joined += valid_utf8(std::string_view(s, len));
                g_variant_unref(piece);
            }
            out->set_string(std::move(joined));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_BYTESTRING)) {
            gsize n = 0;
            const void* data = g_variant_get_fixed_array(v, &n, 1);
            out->set_binary(Binary_Value::create(data, n));
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE_VARDICT)) {
            // Dictionaries count towards the depth like lists; list() makes this test itself on
            // entry.
            if (depth + 1 > m_limits.max_depth) return fail(kDepthFailure), nullptr;
            auto d = Dictionary_Value::create();
            size_t n = g_variant_n_children(v);
            for (size_t i = 0; i < n; ++i) {
                GVariant* entry = g_variant_get_child_value(v, i);
                GVariant* key = g_variant_get_child_value(entry, 0);
                GVariant* boxed = g_variant_get_child_value(entry, 1);
                GVariant* inner = g_variant_get_variant(boxed);
                gsize len = 0;
                const char* k = g_variant_get_string(key, &len);
                auto item = value(inner, depth + 1);
                // Must come before the releases below: k points into `key`.
                if (item) d->set_value(valid_utf8(std::string_view(k, len)), item);
                g_variant_unref(inner);
                g_variant_unref(boxed);
                g_variant_unref(key);
                g_variant_unref(entry);
                // Tested only after the four releases, so a refused item leaks nothing.
                if (!item) return nullptr;
            }
            out->set_dictionary(d);
        } else if (g_variant_type_equal(t, G_VARIANT_TYPE("av"))) {
            auto l = List_Value::create();
            if (!list(v, *l, depth + 1)) return nullptr;
            out->set_list(l);
        } else {
            return fail("a value of no known kind"), nullptr;
        }
        return out;
    }

    const Message_Limits& m_limits;
    const char* m_failure = "malformed";
};

}  // namespace

// Copies valid runs whole and handles the byte that stopped each run. Every round that goes on
// consumes at least one byte, so the loop ends. For example, the bytes 61 FF 80 62 become "a", one
// U+FFFD and "b": 80 is a continuation byte and goes with FF.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* bad = nullptr;
        // g_utf8_validate_len stops at NUL as well as at invalid bytes; NUL is kept as it is.
        g_utf8_validate_len(p, static_cast<gsize>(end - p), &bad);
        out.append(p, static_cast<size_t>(bad - p));
        p = bad;
        if (p >= end) break;
        if (*p == '\0') {
            out.push_back('\0');
            ++p;
            continue;
        }
        out += "\xEF\xBF\xBD";
        // Skip the invalid sequence: its lead byte and the continuation bytes that follow it.
        ++p;
        while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
    }
    return out;
}

GVariant* value_to_variant(const Value& value) { return Builder().value(value); }

GVariant* message_to_variant(uint64_t frame_id, const Process_Message& message, const Message_Limits& limits) {
    const char* failure = nullptr;
    // Must precede Builder, whose recursion has no limit of its own.
    if (!within_message_limits(message, limits, &failure)) {
        write_log(Log_Severity::Warning, "Process message \"" + message.name() + "\" not sent: " + failure);
        return nullptr;
    }
    GVariant* args = Builder().list(*message.argument_list());
    GVariant* parts[3] = {g_variant_new_uint64(frame_id), g_variant_new_string(valid_utf8(message.name()).c_str()),
                          args};
    // The tuple takes over the three floating parts; their order must match "(tsav)".
    return g_variant_new_tuple(parts, 3);
}

Ref_Ptr<Process_Message> message_from_variant(GVariant* variant, const Message_Limits& limits, uint64_t& frame_id,
                                              std::string& failure) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(tsav)"))) {
        failure = "a message of another shape";
        return nullptr;
    }
    // The GVariant of a message takes more room than its byte form (alignment, offsets, type strings,
    // repaired texts), at most kVariantGrowth times as much: what is larger cannot be within the limits.
    // The decoded message is then held to the layer's own rule, as its sender was.
    constexpr size_t kVariantGrowth = 24;
    // Avoids a wrapped product: a max_bytes of 1000 gives 24064, while one too large to multiply
    // gives SIZE_MAX, which refuses nothing.
    size_t bound = limits.max_bytes > (SIZE_MAX - 64) / kVariantGrowth ? SIZE_MAX : limits.max_bytes * kVariantGrowth + 64;
    if (g_variant_get_size(variant) > bound) {
        failure = kSizeFailure;
        return nullptr;
    }
    GVariant* id = g_variant_get_child_value(variant, 0);
    GVariant* name = g_variant_get_child_value(variant, 1);
    GVariant* args = g_variant_get_child_value(variant, 2);
    // Set before the name and arguments are checked, so it may be written even when null is
    // returned.
    frame_id = g_variant_get_uint64(id);
    gsize len = 0;
    const char* raw = g_variant_get_string(name, &len);
    std::string text(raw, len);
    Ref_Ptr<Process_Message> message;
    // The name is refused here where other texts are repaired. A length-bound check also fails on
    // NUL.
    if (text.empty() || !g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        failure = "a message name that is empty or no valid UTF-8";
    } else {
        message = Process_Message::create(text);
        Reader r(limits);
        const char* broken = nullptr;
        // Reader enforces depth but not size, hence the second check below. Either failure resets
        // the half-filled message.
        if (!r.list(args, *message->argument_list(), 1)) {
            failure = r.failure();
            message.reset();
        } else if (!within_message_limits(*message, limits, &broken)) {
            failure = broken;
            message.reset();
        }
    }
    g_variant_unref(args);
    g_variant_unref(name);
    g_variant_unref(id);
    return message;
}

Ref_Ptr<Process_Message> read_process_message(GVariant* variant, uint64_t& frame_id) {
    std::string failure;
    auto m = message_from_variant(variant, default_message_limits(), frame_id, failure);
    if (!m) write_log(Log_Severity::Warning, "Process message dropped: " + failure);
    return m;
}

GVariant* start_data_to_variant(const Start_Data& data) {
    GVariantBuilder schemes;
    g_variant_builder_init(&schemes, G_VARIANT_TYPE("a(su)"));
    for (auto& [name, options] : data.schemes) g_variant_builder_add(&schemes, "(su)", name.c_str(), options);
    // Passing the builder's address ends it and takes its contents. The casts matter because
    // variadic arguments are read at exactly the widths the format names.
    return g_variant_new("(a(su)itub)", &schemes, static_cast<int32_t>(data.log_severity),
                         static_cast<guint64>(data.limits.max_bytes), static_cast<guint32>(data.limits.max_depth),
                         static_cast<gboolean>(data.ask_about_requests));
}

bool start_data_from_variant(GVariant* variant, Start_Data& data) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE("(a(su)itub)"))) return false;
    GVariantIter* iter = nullptr;
    gint32 severity = 0;
    guint64 max_bytes = 0;
    guint32 max_depth = 0;
    gboolean ask = TRUE;
    g_variant_get(variant, "(a(su)itub)", &iter, &severity, &max_bytes, &max_depth, &ask);
    // "&s" in the loop below lends a pointer into the variant; emplace_back copies it into a
    // std::string.
    const char* name = nullptr;
    guint32 options = 0;
    // Filled aside and moved in at the end: a wrong shape leaves `data` untouched, while success
    // replaces all of it, with defaults for refused numbers.
    Start_Data out;
    while (g_variant_iter_next(iter, "(&su)", &name, &options)) out.schemes.emplace_back(name, options);
    g_variant_iter_free(iter);
    // Checked as a number before the cast, so no value outside the enumeration's range gets in.
    if (severity >= static_cast<int>(Log_Severity::Verbose) && severity <= static_cast<int>(Log_Severity::Error)) {
        out.log_severity = static_cast<Log_Severity>(severity);
    }
    if (max_bytes > 0) out.limits.max_bytes = static_cast<size_t>(max_bytes);
    // Accepts 1 to 4095, so the cast to int cannot turn negative; 0 or 4096 keeps the default.
    // Reader recurses once per level, so this also bounds its stack use.
    if (max_depth > 0 && max_depth < 4096) out.limits.max_depth = static_cast<int>(max_depth);
    out.ask_about_requests = ask != FALSE;
    data = std::move(out);
    return true;
}

// A null variant counts as another shape and is logged too. `type` must be a valid GVariant type
// string.
bool has_shape(GVariant* variant, const char* type, const char* what) {
    if (variant && g_variant_is_of_type(variant, G_VARIANT_TYPE(type))) return true;
    write_log(Log_Severity::Warning, std::string("Dropped ") + what + " of another shape than " + type);
    return false;
}

}  // namespace com::velmora::cef::webkit
