/*
 * Checks the JSON documents that mirror an FFmpeg object's options: describe_private_options reads
 * options into a document, update_option_values merges new values into a document without touching
 * FFmpeg, and apply_option_document writes a document's values into the object. Three tests use a
 * small hand-made object, and its option table fixes the defaults and ranges that the expected
 * values repeat, so both must change together. Two others need libx264 and librav1e built into
 * libavcodec.
 */
#include "velmora_client_lib/velm_video/codec/option_documents.h"

#include <climits>
#include <cstddef>
#include <memory>

#include <gtest/gtest.h>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace com::velmora::video::codec {
namespace {

using nlohmann::json;

// A small FFmpeg object with one option of each kind a document cares about.
struct TestObject {
    // Must stay the first member: the av_opt functions take a bare object pointer and read the
    // AVClass pointer from its start.
    const AVClass* av_class;
    int level;
    double ratio;
    int64_t wait;
    // FFmpeg stores a bool option as an int, so a C++ bool would be too small for the write.
    int on;
    int mode;
    char* label;
};

constexpr int kFlags = AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM;
// A constant belongs to an option through a shared unit text, not through its place in the table:
// "low" and "high" go with "level", and "off" with "on". The entry with a null name ends the table
// and must stay last.
const AVOption test_options[] = {
    {"level", "quantiser level", offsetof(TestObject, level), AV_OPT_TYPE_INT, {.i64 = 26}, 0, 51, kFlags, "level"},
    {"low", "low level", 0, AV_OPT_TYPE_CONST, {.i64 = 10}, 0, 0, kFlags, "level"},
    {"high", nullptr, 0, AV_OPT_TYPE_CONST, {.i64 = 40}, 0, 0, kFlags, "level"},
    {"stray", "a constant of no unit", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, 0, 0, kFlags, nullptr},
    {"ratio", "a ratio", offsetof(TestObject, ratio), AV_OPT_TYPE_DOUBLE, {.dbl = 0.5}, 0.25, 4.0, kFlags, nullptr},
    {"wait", "a duration", offsetof(TestObject, wait), AV_OPT_TYPE_DURATION, {.i64 = 0}, 0, 1e15, kFlags,
     nullptr},
    {"on", "a switch", offsetof(TestObject, on), AV_OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, kFlags, "on"},
    {"off", "switch off", 0, AV_OPT_TYPE_CONST, {.i64 = 0}, 0, 0, kFlags, "on"},
    {"mode", "mode flags", offsetof(TestObject, mode), AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, INT_MAX, kFlags, "bare"},
    {"label", "a text", offsetof(TestObject, label), AV_OPT_TYPE_STRING, {.str = "x"}, 0, 0, kFlags, nullptr},
    {nullptr},
};
const AVClass test_class = {"TestObject", av_default_item_name, test_options, LIBAVUTIL_VERSION_INT};

// Sets the defaults once the class pointer is in place, since FFmpeg finds the table through it.
// The label starts null because setting a text option frees the old pointer first; av_opt_free
// releases the last text.
struct TestObjectHolder {
    TestObject object{&test_class, 0, 0, 0, 0, 0, nullptr};
    TestObjectHolder() { av_opt_set_defaults(&object); }
    ~TestObjectHolder() { av_opt_free(&object); }
};

TEST(OptionDocumentDescribe, DescribesEachKindWithItsUnitsConstantsAndRange)
{
    TestObjectHolder holder;
    // The shape depends on the kind: a bool has no "min" or "max", and only a bool's constants
    // have a "defaultValue". A null help text becomes an empty one, as for "high".
    const json expected = {
        {"level",
         {{"unit", "level"},
          {"help", "quantiser level"},
          {"type", "int"},
          {"value", 26},
          {"defaultValue", 26},
          {"min", 0.0},
          {"max", 51.0},
          {"constValues",
           {{{"name", "low"}, {"help", "low level"}, {"value", 10}},
            {{"name", "high"}, {"help", ""}, {"value", 40}}}}}},
        {"ratio",
         {{"help", "a ratio"}, {"type", "float"}, {"value", 0.5}, {"defaultValue", 0.5}, {"min", 0.25}, {"max", 4.0}}},
        {"on",
         {{"unit", "on"},
          {"help", "a switch"},
          {"type", "bool"},
          {"value", true},
          {"defaultValue", true},
          {"constValues", {{{"name", "off"}, {"help", "switch off"}, {"value", false}, {"defaultValue", false}}}}}},
        // A unit without constants gives no "constValues"; the duration and the text make no entry, and the
        // constant without a unit appears nowhere.
        {"mode",
         {{"unit", "bare"},
          {"help", "mode flags"},
          {"type", "int"},
          {"value", 0},
          {"defaultValue", 0},
          {"min", 0.0},
          {"max", static_cast<double>(INT_MAX)}}},
    };
    EXPECT_EQ(describe_private_options(&holder.object, {}), expected);

    // Excluded names reach constants as well as options: "ratio" loses its whole entry, while
    // "high" only drops out of the list under "level".
    const json without = describe_private_options(&holder.object, {"ratio", "high"});
    EXPECT_FALSE(without.contains("ratio"));
    ASSERT_EQ(without["level"]["constValues"].size(), 1u);
    EXPECT_EQ(without["level"]["constValues"][0]["name"], "low");
}

TEST(OptionDocumentDescribe, ReadsThePrivateClassOfLibx264)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(codec, nullptr);
    // Allocating the context with a codec already creates priv_data with its defaults, so the
    // options can be read and set without opening the encoder.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    ASSERT_NE(context, nullptr);
    const json document = describe_private_options(context->priv_data, {"a53cc"});
    EXPECT_EQ(document["crf"]["type"], "float");
    EXPECT_EQ(document["crf"]["defaultValue"], -1.0);
    EXPECT_EQ(document["forced-idr"]["type"], "bool");
    EXPECT_EQ(document["forced-idr"]["value"], false);
    EXPECT_EQ(document["qp"]["type"], "int");
    EXPECT_FALSE(document.contains("preset"));  // a text option
    EXPECT_FALSE(document.contains("a53cc"));   // excluded

    // Starts from the full document, so the apply call gets every described option and not just
    // the two that change.
    json changed = document;
    changed["forced-idr"]["value"] = true;
    changed["qp"]["value"] = 30;
    apply_option_document(context->priv_data, changed);
    int64_t value = 0;
    ASSERT_GE(av_opt_get_int(context->priv_data, "forced-idr", 0, &value), 0);
    EXPECT_EQ(value, 1);
    ASSERT_GE(av_opt_get_int(context->priv_data, "qp", 0, &value), 0);
    EXPECT_EQ(value, 30);
}

TEST(OptionDocumentApply, ClampsToTheOptionRangeExceptDurations)
{
    // Numbers for an int option are cut towards zero after clamping, so 12.7 gives 12. A value of
    // the wrong JSON type leaves the default: "high" for level reads 26, although a constant of
    // that name stands for 40.
    struct Case {
        const char* name;
        json value;
        double expected;
    } cases[] = {
        {"level", 60, 51},       {"level", -3, 0},        {"level", 12.7, 12},    {"level", 33, 33},
        {"ratio", 0.1, 0.25},    {"ratio", 9.0, 4.0},     {"ratio", 2, 2.0},      {"wait", 7200.0e6, 7200.0e6},
        {"wait", 2e15, 0},  // not clamped to 1e15: FFmpeg refuses it and the option keeps its value
        {"on", false, 0},        {"level", "high", 26},  // a text for an integer leaves the option unset
        {"mode", true, 0},       {"absent", 5, 0},
        // beyond every integer: clamped, never converted
        {"level", 1e300, 51},    {"level", -1e300, 0},    {"level", json(UINT64_MAX), 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value.dump());
        // A new object for each row, so that a refused value reads back as the default and not as
        // the result of an earlier row.
        TestObjectHolder holder;
        // The entry holds nothing but "value", so the type and range have to come from the
        // object's own option table.
        apply_option_document(&holder.object, {{c.name, {{"value", c.value}}}});
        if (std::string(c.name) == "absent") continue;  // passing over it is all there is to see
        double read = 0;
        // Reading ratio as an integer would lose its fraction: 0.25 would come back as 0.
        if (std::string(c.name) == "ratio") {
            ASSERT_GE(av_opt_get_double(&holder.object, c.name, 0, &read), 0);
        } else {
            int64_t i = 0;
            ASSERT_GE(av_opt_get_int(&holder.object, c.name, 0, &i), 0);
            read = static_cast<double>(i);
        }
        EXPECT_EQ(read, c.expected);
    }
}

// librav1e's tile options are ints whose range ends at INT64_MAX, which FFmpeg keeps as a double (2^63): a value
// set through a document arrives as it was given, and one beyond the int is clamped to the int, not cut.
TEST(OptionDocumentApply, TakesValuesOfOptionsWhoseRangeEndsAtInt64Max)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("librav1e");
    ASSERT_NE(codec, nullptr);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    ASSERT_NE(context, nullptr);
    const json document = describe_private_options(context->priv_data, {});
    ASSERT_TRUE(document.contains("tiles"));
    // INT64_MAX has no exact double and rounds up to 2^63, which no longer fits an int64_t.
    // Clamping to this maximum therefore can't be done by casting it back.
    EXPECT_EQ(document["tiles"]["max"], static_cast<double>(INT64_MAX));
    struct Case {
        const char* name;
        json value;
        int64_t expected;
    } const cases[] = {
        {"tiles", 4, 4}, {"tile-rows", 2, 2}, {"tile-columns", 3.0, 3}, {"tiles", 1e300, INT32_MAX}, {"tiles", json(UINT64_MAX), INT32_MAX}, {"tiles", json(INT64_MAX), INT32_MAX},
        {"tiles", -1e300, -1},
    };
    // The rows share one context, so each starts from what the earlier ones set: the last finds
    // tiles at INT32_MAX and must bring it down to -1, the option's minimum.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value.dump());
        apply_option_document(context->priv_data, {{c.name, {{"value", c.value}}}});
        int64_t read = 0;
        ASSERT_GE(av_opt_get_int(context->priv_data, c.name, 0, &read), 0);
        EXPECT_EQ(read, c.expected);
    }
}

TEST(OptionDocumentApply, LogsRefusedValuesAndSetsTextOptionsFromText)
{
    TestObjectHolder holder;
    {
        velmora_test::Recording_Sink log;
        apply_option_document(&holder.object, {{"wait", {{"value", 2e15}}}, {"level", {{"value", 60}}}});
        EXPECT_EQ(test::count_lines(log, "Option refused: wait", logging::LogLevel_DEBUG), 1);
        // The bare prefix matches a refusal of any option, so a count of 1 shows that wait was the
        // only one.
        EXPECT_EQ(test::count_lines(log, "Option refused: ", logging::LogLevel_DEBUG), 1);  // 60 was clamped
    }
    // Text options are left out of described documents, yet a document that names one still sets
    // it.
    apply_option_document(&holder.object, {{"label", {{"value", "fast"}}}});
    EXPECT_STREQ(holder.object.label, "fast");
}

TEST(OptionDocumentUpdate, TakesValuesOfTheSameJsonTypeAndResetsTheRest)
{
    // Each value differs from its default, so a reset (20 to 26 for level) can be told from a
    // value left alone.
    const json document = {
        {"level", {{"type", "int"}, {"value", 20}, {"defaultValue", 26}}},
        {"ratio", {{"type", "float"}, {"value", 1.0}, {"defaultValue", 0.5}}},
        {"on", {{"type", "bool"}, {"value", false}, {"defaultValue", true}}},
        {"hidden", {{"type", "int"}, {"value", 3}, {"defaultValue", 1}}},
    };
    // An option that is missing from the values, or has the wrong JSON type, goes back to its
    // default: in the second row level becomes 26 and on, which isn't given, becomes true. Numbers
    // are stored as they come, so 12.5 stays 12.5 for an int option; cutting and clamping happen
    // only when a document is applied.
    struct Case {
        const char* what;
        json values;
        bool update_defaults;
        json level, ratio, on;  // expected "value"s; "hidden" never changes
    } cases[] = {
        {"numbers of any kind", {{"level", 12.5}, {"ratio", 2}, {"on", false}, {"hidden", 9}}, false, 12.5, 2, false},
        {"a text for a number", {{"level", "high"}, {"ratio", 3.0}}, false, 26, 3.0, true},
        {"not an object", json::array({1, 2}), false, 26, 0.5, true},
        {"defaults too", {{"level", 40}}, true, 40, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json updated = document;
        update_option_values(updated, c.values, {"hidden"}, c.update_defaults);
        EXPECT_EQ(updated["level"]["value"], c.level);
        EXPECT_EQ(updated["ratio"]["value"], c.ratio);
        EXPECT_EQ(updated["on"]["value"], c.on);
        // An excluded option is neither set nor reset: it keeps 3, though the first row offers 9
        // and its default is 1.
        EXPECT_EQ(updated["hidden"], document["hidden"]);
        EXPECT_EQ(updated["level"]["defaultValue"], c.update_defaults ? c.level : json(26));
        // Holds in the last row too: update_defaults moves level's default to 40, but ratio has no
        // new value there and keeps its own.
        EXPECT_EQ(updated["ratio"]["defaultValue"], 0.5);
    }
}

}  // namespace
}  // namespace com::velmora::video::codec
