// Process messages in their byte form: exact round trips, the depth and size limits, and bytes that are no
// message at all.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "engine_fixture.h"

namespace {

using namespace velmora_cef_test;

Ref_Ptr<Process_Message> answer_message() {
    auto m = Process_Message::create("vlclient_callback");
    auto a = m->argument_list();
    a->set_int(0, INT32_MIN);
    a->set_int(1, INT32_MAX);
    a->set_double(2, 2.0);
    a->set_double(3, 0.1);
    a->set_string(4, "Grüße 日本語 🎧");
    a->set_string(5, std::string("a\0b", 3));
    auto nested = List_Value::create();
    auto deeper = List_Value::create();
    deeper->set_null(0);
    deeper->set_double(1, -0.0);
    nested->set_list(0, deeper);
    nested->set_bool(1, false);
    a->set_list(6, nested);
    a->set_null(7);
    a->set_binary(8, Binary_Value::create(std::string("\0\1\2", 3)));
    auto d = Dictionary_Value::create();
    d->set_string("", "empty key");
    d->set_dictionary("sub", Dictionary_Value::create());
    a->set_dictionary(9, d);
    return m;
}

TEST(ProcessMessage, RoundTripKeepsEveryKindAndValue) {
    auto m = answer_message();
    auto back = decode_process_message(encode_process_message(*m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "vlclient_callback");
    auto a = back->argument_list();
    EXPECT_TRUE(a->is_equal(*m->argument_list()));
    EXPECT_EQ(a->kind(2), Value_Kind::Double);   // 2.0 stays a double
    EXPECT_EQ(a->get_string(5).size(), 3u);
    EXPECT_TRUE(std::signbit(a->get_list(6)->get_list(0)->get_double(1)));
    // The copy of a message is as deep as its byte form.
    auto c = m->copy();
    m->argument_list()->set_int(0, 1);
    EXPECT_EQ(c->argument_list()->get_int(0), INT32_MIN);
}

Ref_Ptr<Process_Message> nested_message(int containers) {
    // The argument list is the first container; each further one nests inside the last.
    auto m = Process_Message::create("deep");
    auto l = m->argument_list();
    for (int i = 1; i < containers; ++i) {
        auto next = List_Value::create();
        l->set_list(0, next);
        l = next;
    }
    return m;
}

TEST(ProcessMessage, DepthLimitRefusesDeeperNesting) {
    Log_Recorder log;
    std::string ok = encode_process_message(*nested_message(64));
    EXPECT_FALSE(ok.empty());
    EXPECT_TRUE(decode_process_message(ok));
    EXPECT_TRUE(encode_process_message(*nested_message(65)).empty());
    EXPECT_EQ(log.count(Log_Severity::Warning, "depth"), 1);

    // Bytes made with a looser limit are refused by the default one on arrival.
    Message_Limits loose;
    loose.max_depth = 200;
    std::string deep = encode_process_message(*nested_message(65), loose);
    ASSERT_FALSE(deep.empty());
    EXPECT_FALSE(decode_process_message(deep));
    EXPECT_EQ(log.count(Log_Severity::Warning, "depth"), 2);
}

TEST(ProcessMessage, SizeLimitBoundsEvenSharedSubtrees) {
    Log_Recorder log;
    Message_Limits small;
    small.max_bytes = 1000;
    auto m = Process_Message::create("big");
    m->argument_list()->set_string(0, std::string(2000, 'x'));
    EXPECT_TRUE(encode_process_message(*m, small).empty());
    std::string full = encode_process_message(*m);
    EXPECT_FALSE(decode_process_message(full, small));

    // A list shared at every level doubles the byte form per level: 2^40 entries must not be attempted.
    auto shared = Process_Message::create("shared");
    auto level = List_Value::create();
    level->set_string(0, "x");
    for (int i = 0; i < 40; ++i) {
        auto up = List_Value::create();
        up->set_list(0, level);
        up->set_list(1, level);
        level = up;
    }
    shared->argument_list()->set_list(0, level);
    EXPECT_TRUE(encode_process_message(*shared).empty());
    EXPECT_GE(log.count(Log_Severity::Warning, "size limit"), 3);
}

TEST(ProcessMessage, MalformedBytesAreDroppedNotFatal) {
    Log_Recorder log;
    std::string good = encode_process_message(*answer_message());
    std::vector<std::string> bad = {
        "",
        "VMSG",
        "XMSG" + good.substr(4),
        good.substr(0, good.size() - 1),                  // cut short
        good + "x",                                       // trailing byte
        std::string("VMSG\x01" "a\xff\xff\xff\xff\x0f", 11),   // list count far beyond the bytes
        std::string("VMSG\x01" "a\x01\x63", 8),           // unknown tag
        std::string("VMSG\x01" "a\x01\x06\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 19),   // overlong length
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(decode_process_message(bad[i]));
    }
    // Every truncation of a good message is refused without reading past the bytes.
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(decode_process_message(good.substr(0, n)));
    EXPECT_GE(log.count(Log_Severity::Warning, "dropped"), static_cast<int>(bad.size()));
}

}  // namespace
