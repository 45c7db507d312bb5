/*
 * Builds a random message by walking its descriptor, so that one routine serves every generated
 * type. The entry point first settles which member each oneof holds, then sets fields through
 * reflection and calls itself for sub-messages down to a fixed depth. After that it may put extra
 * records in the message's unknown field set, some under declared numbers and some under others.
 * Random choices all draw from the one generator in m_rng, so adding, dropping or reordering a
 * draw changes everything produced after it for the same seed.
 */
#include "random_filler.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

namespace velmcloud_pb_test {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;

// For a field that is not an enum, enum_type() is null and the answer is false. The syntax asked
// for is that of the file holding the message, not the enum, so the same enum can be closed in one
// message and open in another.
bool enum_is_closed(const FieldDescriptor* field) {
    return field->enum_type() && field->containing_type()->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO2;
}

namespace {

// The values sit where the encoding changes: 127 is the last one-byte varint and 128 the first of
// two bytes, while negative numbers are sign-extended and take ten.
const std::vector<int64_t> kInt32{0, 1, -1, 127, 128, 300, std::numeric_limits<int32_t>::max(),
                                  std::numeric_limits<int32_t>::min()};
const std::vector<int64_t> kInt64{0, 1, -1, int64_t{1} << 32, std::numeric_limits<int64_t>::max(),
                                  std::numeric_limits<int64_t>::min()};
const std::vector<uint64_t> kUInt32{0, 1, 127, 128, std::numeric_limits<uint32_t>::max()};
const std::vector<uint64_t> kUInt64{0, 1, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()};
const std::vector<std::string> kTexts{"", "a", "\xc3\xa9", "\xe2\x82\xac" "uro", "\xf0\x9f\x98\x80", "two\nlines",
                                      "tab\tand \"quote\""};

// Trim() hands back the buffer space the coded stream reserved but did not use; without it `out`
// could be read while still longer than the varint. 300 gives the two bytes AC 02.
std::string varint(uint64_t v) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.WriteVarint64(v);
    coded.Trim();
    return out;
}

// Handles code points below 0x10000 only, as there is no four-byte form, and does not reject
// surrogates; callers must stay clear of both. 0x20AC takes the last branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Bool and enum fields pass. Bytes fields do not, because they share CPPTYPE_STRING with text, and
// neither do maps, whose entries are messages.
bool is_numeric(const FieldDescriptor* f) {
    return f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && f->cpp_type() != FieldDescriptor::CPPTYPE_STRING;
}

}  // namespace

// The result must be valid UTF-8, since proto3 string fields demand it. Drawn code points are 0x20
// to 0x7e or 0xa0 to 0x2ffe, which skips the control characters and stays below the surrogates
// that append_utf8 would not catch.
std::string Random_Filler::text() {
    if (chance(0.7)) return kTexts[below(static_cast<int>(kTexts.size()))];
    std::string out;
    for (int i = 0, n = 1 + below(6); i < n; ++i)
        append_utf8(out, chance(0.5) ? 0x20 + below(0x5f) : 0xa0 + below(0x2fff - 0xa0));
    return out;
}

// Zero to eight bytes of any value, zero included, so the result is generally not UTF-8 and must
// not go into a string field.
std::string Random_Filler::bytes() {
    std::string out;
    for (int i = 0, n = below(9); i < n; ++i) out += static_cast<char>(below(256));
    return out;
}

int Random_Filler::enum_number(const FieldDescriptor* field) {
    const auto* type = field->enum_type();
    if (!enum_is_closed(field) && chance(0.25)) {
        int top = 0;
        // `top` starts at 0, so top + 1 lies above every listed number. An enum listing 0, 1 and 2
        // gives the candidates 3, 1000 and -1.
        for (int i = 0; i < type->value_count(); ++i) top = std::max(top, type->value(i)->number());
        const int unlisted[] = {top + 1, 1000, -1};   // an open enum keeps numbers it does not list
        return unlisted[below(3)];
    }
    return type->value(below(type->value_count()))->number();
}

// `add` must match the field: reflection treats a Set call on a repeated field, or an Add call on
// a singular one, as a fatal error. Float, double and message fields reach the default case and
// stay as they are.
void Random_Filler::set_value(Message& m, const FieldDescriptor* f, bool add) {
    const Reflection* r = m.GetReflection();
    auto pick_signed = [&](const std::vector<int64_t>& pool, int64_t lo, int64_t hi) {
        return chance(0.7) ? pool[below(static_cast<int>(pool.size()))]
                           : std::uniform_int_distribution<int64_t>(lo, hi)(m_rng);
    };
    auto pick_unsigned = [&](const std::vector<uint64_t>& pool, uint64_t hi) {
        return chance(0.7) ? pool[below(static_cast<int>(pool.size()))]
                           : std::uniform_int_distribution<uint64_t>(0, hi)(m_rng);
    };
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: {
            // The narrowing loses nothing, as both the pool and the drawn range lie within int32.
            const auto v = static_cast<int32_t>(pick_signed(kInt32, std::numeric_limits<int32_t>::min(),
                                                            std::numeric_limits<int32_t>::max()));
            add ? r->AddInt32(&m, f, v) : r->SetInt32(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_INT64: {
            const auto v = pick_signed(kInt64, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
            add ? r->AddInt64(&m, f, v) : r->SetInt64(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_UINT32: {
            const auto v = static_cast<uint32_t>(pick_unsigned(kUInt32, std::numeric_limits<uint32_t>::max()));
            add ? r->AddUInt32(&m, f, v) : r->SetUInt32(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_UINT64: {
            const auto v = pick_unsigned(kUInt64, std::numeric_limits<uint64_t>::max());
            add ? r->AddUInt64(&m, f, v) : r->SetUInt64(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_BOOL: {
            const bool v = chance(0.5);
            add ? r->AddBool(&m, f, v) : r->SetBool(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
            const int v = enum_number(f);
            // The calls taking a plain int are needed here, because an unlisted number has no
            // value descriptor to pass.
            add ? r->AddEnumValue(&m, f, v) : r->SetEnumValue(&m, f, v);
            break;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            const std::string v = f->type() == FieldDescriptor::TYPE_STRING ? text() : bytes();
            add ? r->AddString(&m, f, v) : r->SetString(&m, f, v);
            break;
        }
        default: break;
    }
}

void Random_Filler::add_unknown(UnknownFieldSet& set, const Descriptor* type, int depth) {
    std::set<int> used;
    int top = 0;
    for (int i = 0; i < type->field_count(); ++i) {
        used.insert(type->field(i)->number());
        top = std::max(top, type->field(i)->number());
    }
    // These two go in without a look at `used`, so the type is expected not to declare them. The
    // second, 536870911, is the highest field number protobuf allows.
    std::vector<int> numbers{1000, (1 << 29) - 1};
    // For declared fields 1, 2 and 5 this adds the gaps 3 and 4, then 6, 7 and 8 past the end. A
    // type without fields gives 1, 2 and 3.
    for (int n = 1; n <= top + 3; ++n)
        if (!used.count(n)) numbers.push_back(n);
    const int number = numbers[below(static_cast<int>(numbers.size()))];
    // Groups are the fifth choice and drop out at depth 2, which ends the recursion: a group may
    // hold a group, but that inner one holds plain records only.
    switch (below(depth < 2 ? 5 : 4)) {
        case 0: {
            const uint64_t values[] = {0, 1, 300, std::numeric_limits<uint64_t>::max()};
            set.AddVarint(number, values[below(4)]);
            break;
        }
        case 1: set.AddFixed64(number, m_rng()); break;
        case 2: set.AddFixed32(number, static_cast<uint32_t>(m_rng())); break;
        case 3: set.AddLengthDelimited(number, bytes()); break;
        case 4: {
            UnknownFieldSet* group = set.AddGroup(number);
            for (int i = 0, n = below(3); i < n; ++i) add_unknown(*group, type, depth + 1);
            break;
        }
    }
}

void Random_Filler::add_wire_tricks(Message& m) {
    const Descriptor* type = m.GetDescriptor();
    UnknownFieldSet* extra = m.GetReflection()->MutableUnknownFields(&m);
    // Records under known numbers go out after the known fields; a reader folds them back into those fields.
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        if (f->is_repeated() && is_numeric(f) && chance(0.5)) {
            std::vector<uint64_t> values;
            for (int k = 0, n = 1 + below(3); k < n; ++k) {
                switch (f->cpp_type()) {
                    case FieldDescriptor::CPPTYPE_ENUM: {
                        const auto* e = f->enum_type();
                        const int number = enum_is_closed(f) ? e->value(below(e->value_count()))->number() : enum_number(f);
                        // Going through int64 sign-extends a negative number, so -1 becomes the
                        // ten-byte varint protobuf uses for negative enum values.
                        values.push_back(static_cast<uint64_t>(static_cast<int64_t>(number)));
                        break;
                    }
                    case FieldDescriptor::CPPTYPE_BOOL: values.push_back(below(2)); break;
                    case FieldDescriptor::CPPTYPE_UINT32: values.push_back(chance(0.5) ? 1 : 0xFFFFFFFFu); break;
                    default: values.push_back(chance(0.5) ? 1 : std::numeric_limits<uint64_t>::max()); break;
                }
            }
            // A parser takes both forms for a repeated numeric field, whichever the schema
            // declares. Packed, the uint32 values 1 and 0xFFFFFFFF form the single run 01 FF FF FF
            // FF 0F.
            if (chance(0.5)) {
                for (auto v : values) extra->AddVarint(f->number(), v);
            } else {
                std::string run;
                for (auto v : values) run += varint(v);
                extra->AddLengthDelimited(f->number(), run);
            }
        } else if (f->is_map() && chance(0.5)) {
            const std::string key = text();
            for (const std::string value : {"first", "second"}) {
                // 0x0a and 0x12 are the tags of fields 1 and 2, key and value, both
                // length-delimited, so this fits string-to-string maps. Key "a" with "first" gives
                // 0A 01 61 12 05 and the five letters. A reader meets the key twice and keeps
                // "second".
                std::string entry = "\x0a" + varint(key.size()) + key + "\x12" + varint(value.size()) + value;
                extra->AddLengthDelimited(f->number(), entry);
            }
        } else if (!f->is_repeated() && enum_is_closed(f) && chance(0.3)) {
            int top = 0;
            for (int k = 0; k < f->enum_type()->value_count(); ++k) top = std::max(top, f->enum_type()->value(k)->number());
            // A number above all listed ones: with a highest value of 3 this writes 7, which a
            // proto2 reader puts among its unknown fields instead of the enum field.
            extra->AddVarint(f->number(), static_cast<uint64_t>(top + 4));
        } else if (!f->is_repeated() && is_numeric(f) && !f->containing_oneof() &&
                   f->file()->syntax() == google::protobuf::FileDescriptor::SYNTAX_PROTO3 && chance(0.2)) {
            // The last record wins for a singular field, so a reader ends with 0 even if the field
            // was set before. Oneof members are kept out above because this record would switch
            // the active case.
            extra->AddVarint(f->number(), 0);   // a proto3 default written out
        }
    }
}

void Random_Filler::fill(Message& m, int case_index, int depth) {
    const Descriptor* type = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    std::vector<const FieldDescriptor*> chosen(type->oneof_decl_count(), nullptr);
    for (int i = 0; i < type->oneof_decl_count(); ++i) {
        const auto* oneof = type->oneof_decl(i);
        // With two members the divisor is 3: case 2 at depth 0 gives 2 and leaves the oneof unset,
        // while at depth 1 it gives 0, the first member. `case_index` must not be negative, or the
        // remainder could be too.
        const int pick = (case_index + depth) % (oneof->field_count() + 1);
        if (pick < oneof->field_count()) chosen[i] = oneof->field(pick);
    }
    for (int i = 0; i < type->field_count(); ++i) {
        const FieldDescriptor* f = type->field(i);
        if (f->containing_oneof()) {
            // The chosen member is then always visited; the random skip below applies only to
            // fields outside a oneof, so the case number alone decides which member is set.
            if (chosen[f->containing_oneof()->index()] != f) continue;
        } else if (chance(0.35)) {
            continue;
        }
        if (f->is_map()) {
            const auto* key = f->message_type()->map_key();
            const auto* value = f->message_type()->map_value();
            for (int k = 0, n = below(4); k < n; ++k) {
                // Reflection shows a map as repeated entry messages, so key and value are set as
                // ordinary singular fields. Two entries may draw the same key.
                Message* entry = r->AddMessage(&m, f);
                set_value(*entry, key, false);
                set_value(*entry, value, false);
            }
        } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            if (f->is_repeated()) {
                // Elements are added at depths 0 to 2 only, which ends the recursion for types
                // that contain themselves.
                for (int k = 0, n = depth < 3 ? below(4) : 0; k < n; ++k) fill(*r->AddMessage(&m, f), case_index, depth + 1);
                if (r->FieldSize(m, f) > 0 && chance(0.3)) {
                    Message* copy = r->AddMessage(&m, f);   // a duplicate element
                    copy->CopyFrom(r->GetRepeatedMessage(m, f, 0));
                }
            } else {
                Message* sub = r->MutableMessage(&m, f);   // set, even when it stays empty
                if (depth < 3 && chance(0.7)) fill(*sub, case_index, depth + 1);
            }
        } else if (f->is_repeated()) {
            for (int k = 0, n = below(4); k < n; ++k) set_value(m, f, true);
            if (r->FieldSize(m, f) > 0 && chance(0.3)) {
                // The first element once more.
                const int last = r->FieldSize(m, f);
                set_value(m, f, true);
                switch (f->cpp_type()) {
                    case FieldDescriptor::CPPTYPE_INT32: r->SetRepeatedInt32(&m, f, last, r->GetRepeatedInt32(m, f, 0)); break;
                    case FieldDescriptor::CPPTYPE_INT64: r->SetRepeatedInt64(&m, f, last, r->GetRepeatedInt64(m, f, 0)); break;
                    case FieldDescriptor::CPPTYPE_UINT32: r->SetRepeatedUInt32(&m, f, last, r->GetRepeatedUInt32(m, f, 0)); break;
                    case FieldDescriptor::CPPTYPE_UINT64: r->SetRepeatedUInt64(&m, f, last, r->GetRepeatedUInt64(m, f, 0)); break;
                    case FieldDescriptor::CPPTYPE_BOOL: r->SetRepeatedBool(&m, f, last, r->GetRepeatedBool(m, f, 0)); break;
                    case FieldDescriptor::CPPTYPE_ENUM:
                        r->SetRepeatedEnumValue(&m, f, last, r->GetRepeatedEnumValue(m, f, 0));
                        break;
                    case FieldDescriptor::CPPTYPE_STRING: r->SetRepeatedString(&m, f, last, r->GetRepeatedString(m, f, 0)); break;
                    default: break;
                }
            }
        } else {
            set_value(m, f, false);
        }
    }
    // Runs for sub-messages as well, since each is filled by its own call. The extra records do
    // not show in the typed fields of `m`; they take effect once the message is serialized and
    // read back.
    if (chance(0.5)) add_wire_tricks(m);
    if (chance(0.6)) {
        UnknownFieldSet* unknown = r->MutableUnknownFields(&m);
        for (int i = 0, n = 1 + below(4); i < n; ++i) add_unknown(*unknown, type, 0);
    }
}

}  // namespace velmcloud_pb_test
