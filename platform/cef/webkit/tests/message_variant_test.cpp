// Process messages as GVariants between the browser process and the web-process module: every kind crosses
// exactly (through the serialised bytes, as WebKit's IPC carries them), and whatever else arrives is
// refused with a reason instead of being read.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "cef/webkit/message_variant.h"

namespace {

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;

// The variant as the other process sees it: its serialised bytes, read back as untrusted data.
GVariant* across_processes(GVariant* v) {
    g_variant_ref_sink(v);
    GBytes* bytes = g_variant_get_data_as_bytes(v);
    GVariant* out = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(v), bytes, FALSE));
    g_bytes_unref(bytes);
    g_variant_unref(v);
    return out;
}

// Decodes; the failure text when refused.
Ref_Ptr<Process_Message> decode(GVariant* v, uint64_t& frame, std::string& failure,
                                const Message_Limits& limits = Message_Limits()) {
    auto m = message_from_variant(v, limits, frame, failure);
    g_variant_unref(v);
    return m;
}

GVariant* parse(const char* text) { return g_variant_ref_sink(g_variant_new_parsed(text)); }

TEST(MessageVariant, EveryKindCrossesExactly) {
    auto m = Process_Message::create("vlclient_callback");
    auto a = m->argument_list();
    a->set_int(0, INT32_MIN);
    a->set_int(1, INT32_MAX);
    a->set_double(2, 2.0);
    a->set_double(3, -0.0);
    a->set_string(4, "Grüße 日本語 🎧");
    a->set_string(5, std::string("a\0\0b\0", 5));
    a->set_null(6);
    a->set_bool(7, true);
    a->set_binary(8, Binary_Value::create(std::string("\0\xff\x01", 3)));
    auto inner = List_Value::create();
    inner->set_list(0, List_Value::create());
    inner->set_double(1, 2.5);
    auto d = Dictionary_Value::create();
    d->set_list("l", inner);
    d->set_string("", "empty key");
    d->set_dictionary("sub", Dictionary_Value::create());
    a->set_dictionary(9, d);
    a->set_string(10, "");

    uint64_t frame = 0;
    std::string failure;
    auto back = decode(across_processes(message_to_variant(UINT64_MAX, *m, Message_Limits())), frame, failure);
    ASSERT_TRUE(back) << failure;
    EXPECT_EQ(frame, UINT64_MAX);
    EXPECT_EQ(back->name(), "vlclient_callback");
    EXPECT_TRUE(back->argument_list()->is_equal(*a));
    EXPECT_EQ(back->argument_list()->kind(1), Value_Kind::Int);
    EXPECT_EQ(back->argument_list()->kind(2), Value_Kind::Double);   // 2.0 stays a double
    EXPECT_TRUE(std::signbit(back->argument_list()->get_double(3)));
    EXPECT_EQ(back->argument_list()->get_string(5).size(), 5u);       // every NUL kept
}

TEST(MessageVariant, InvalidUtf8IsReplacedAndNulKept) {
    struct Case {
        std::string in, out;
    };
    const std::string r = "\xEF\xBF\xBD";
    for (const Case& c : std::vector<Case>{
             {"plain", "plain"},
             {std::string("a\0b", 3), std::string("a\0b", 3)},
             {"\xff", r},
             {"a\xe2\x82", "a" + r},                 // cut short at the end
             {"\xc0\xaf" "x", r + "x"},              // overlong form
             {"\xed\xa0\x80" "x", r + "x"},          // a surrogate
             {"\xf4\x90\x80\x80", r},                // beyond U+10FFFF
             {"\x80\x80" "ok", r + "ok"},            // continuation bytes without a lead
         }) {
        EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
    }
    // In a message: the text arrives repaired, never refused and never cut.
    auto m = Process_Message::create("m");
    m->argument_list()->set_string(0, std::string("x\xffy\0z", 5));
    uint64_t frame;
    std::string failure;
    auto back = decode(across_processes(message_to_variant(1, *m, Message_Limits())), frame, failure);
    ASSERT_TRUE(back) << failure;
    EXPECT_EQ(back->argument_list()->get_string(0), "x" + r + "y" + std::string("\0z", 2));
}

TEST(MessageVariant, OtherShapesAreRefusedWithAReason) {
    struct Case {
        const char* variant;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{
             {"(uint64 1, 'm')", "shape"},
             {"(uint64 1, 'm', [<int64 5>])", "kind"},             // no kind holds a 64-bit int
             {"(uint64 1, 'm', [<@a{ss} {}>])", "kind"},           // a dictionary of texts only
             {"(uint64 1, 'm', [<(1, 2)>])", "kind"},
             {"(uint64 1, '', @av [])", "name"},
             {"(uint64 1, 'm', [<[<[<int32 1>]>]>])", ""},        // fine: nesting within the limit
         }) {
        uint64_t frame = 0;
        std::string failure;
        auto m = decode(parse(c.variant), frame, failure);
        if (std::string(c.why).empty()) {
            EXPECT_TRUE(m) << c.variant << ": " << failure;
        } else {
            EXPECT_FALSE(m) << c.variant;
            EXPECT_NE(failure.find(c.why), std::string::npos) << c.variant << ": " << failure;
        }
    }
    uint64_t frame;
    std::string failure;
    EXPECT_FALSE(message_from_variant(nullptr, Message_Limits(), frame, failure));
}

TEST(MessageVariant, LimitsHoldBothWays) {
    Message_Limits limits;
    limits.max_depth = 3;
    limits.max_bytes = 1000;
    auto deep = Process_Message::create("deep");   // the argument list is depth 1
    auto l = List_Value::create();
    auto ll = List_Value::create();
    ll->set_list(0, List_Value::create());
    l->set_list(0, ll);
    deep->argument_list()->set_list(0, l);
    EXPECT_EQ(message_to_variant(1, *deep, limits), nullptr);
    auto big = Process_Message::create("big");
    big->argument_list()->set_string(0, std::string(2000, 'x'));
    EXPECT_EQ(message_to_variant(1, *big, limits), nullptr);

    // Built without limits by a peer: refused on arrival.
    Message_Limits none;
    none.max_depth = 1000;
    none.max_bytes = SIZE_MAX;
    for (auto* m : {deep.get(), big.get()}) {
        uint64_t frame;
        std::string failure;
        EXPECT_FALSE(decode(across_processes(message_to_variant(1, *m, none)), frame, failure, limits)) << m->name();
        EXPECT_FALSE(failure.empty());
    }
}

TEST(MessageVariant, GarbageBytesNeverAbort) {
    // Bytes of every length and pattern read as a message: refused or read, the process goes on.
    const GVariantType* type = G_VARIANT_TYPE("(tsav)");
    std::string bytes;
    for (int n = 0; n < 200; ++n) {
        bytes.push_back(static_cast<char>((n * 37) ^ (n >> 2)));
        GBytes* b = g_bytes_new(bytes.data(), bytes.size());
        GVariant* v = g_variant_ref_sink(g_variant_new_from_bytes(type, b, FALSE));
        g_bytes_unref(b);
        uint64_t frame;
        std::string failure;
        auto m = decode(v, frame, failure);
        if (m) {
            EXPECT_FALSE(m->name().empty());
        }
    }
}

TEST(MessageVariant, StartDataRoundTripsAndOtherShapesKeepDefaults) {
    Start_Data data;
    data.schemes = {{"vlui", 0x5u}, {"vlic", 0x1u}};
    data.log_severity = Log_Severity::Warning;
    data.limits.max_bytes = 4096;
    data.limits.max_depth = 9;
    data.ask_about_requests = false;
    GVariant* v = across_processes(start_data_to_variant(data));
    Start_Data back;
    EXPECT_TRUE(start_data_from_variant(v, back));
    g_variant_unref(v);
    EXPECT_EQ(back.schemes, data.schemes);
    EXPECT_EQ(back.log_severity, Log_Severity::Warning);
    EXPECT_EQ(back.limits.max_bytes, 4096u);
    EXPECT_EQ(back.limits.max_depth, 9);
    EXPECT_FALSE(back.ask_about_requests);

    Start_Data untouched;
    untouched.log_severity = Log_Severity::Error;
    GVariant* other = parse("('vlui', 1)");
    EXPECT_FALSE(start_data_from_variant(other, untouched));
    g_variant_unref(other);
    EXPECT_EQ(untouched.log_severity, Log_Severity::Error);
    EXPECT_TRUE(untouched.schemes.empty());
}

}  // namespace
