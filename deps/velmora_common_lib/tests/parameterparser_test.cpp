#include "velmora_common_lib/src/parameterparser.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/error_codes.h"

using com::velmora::CommandBuilder;
using com::velmora::CommandGroupCursor;
using com::velmora::CommandRecordList;
using com::velmora::ParameterParser;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

constexpr int32_t kNotFound = com::velmora::ERROR_parameter_not_found;
constexpr int32_t kConvert = com::velmora::ERROR_parameter_convert;

ParameterParser parsed(const std::string& text) {
    bool ok = false;
    ParameterParser p(text, ok);
    EXPECT_TRUE(ok);
    return p;
}

// "key=value" or "key" for every parameter of the window, group by group.
std::vector<std::string> tokensOf(ParameterParser& p) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < p.paramCount(); ++i) out.push_back(p.tokenAt(i));
    return out;
}

}  // namespace

TEST(ParameterParser, ErrorCodeValues) {
    EXPECT_EQ(kNotFound, 1539);
    EXPECT_EQ(kConvert, 1540);
}

TEST(ParameterParser, EmptyAndBlankTextsHaveNothing) {
    for (std::string text : {""s, "   "s, "\r\n \n"s, "|||"s}) {
        ParameterParser p = parsed(text);
        EXPECT_EQ(p.paramCount(), 0u);
        EXPECT_TRUE(p.groups().empty());
        EXPECT_EQ(CommandRecordList(p).size(), 0u);
        EXPECT_EQ(CommandRecordList(text).size(), 0u);
        uint64_t hint = 0;
        EXPECT_EQ(p.getUInt32("a", hint), 0u);
        EXPECT_EQ(p.lastError(), kNotFound);
    }
    ParameterParser never;
    uint64_t hint = 0;
    EXPECT_EQ(never.getString("cmd", hint), "");
    EXPECT_EQ(never.lastError(), kNotFound);
    EXPECT_EQ(never.recordText(), "");
}

TEST(ParameterParser, SplitsTokensAndGroups) {
    struct Case {
        const char* text;
        std::vector<std::vector<std::string>> groups;  // the tokens of each group
    };
    const Case cases[] = {
        {"cmd", {{"cmd"}}},
        {"cmd a=1 b", {{"cmd", "a=1", "b"}}},
        {"cmd a=1|a=2|", {{"cmd", "a=1"}, {"a=2"}}},
        {"|a=1", {{"a=1"}}},
        {"a=1||b=2", {{"a=1"}, {"b=2"}}},
        {"a=1 |b=2", {{"a=1", "b=2"}}},
        {"a=1| b=2", {{"a=1"}, {"b=2"}}},
        {"k=x=y", {{"k=x=y"}}},
        {"=v", {{"=v"}}},
        {"k= j", {{"k=", "j"}}},
        {"  \r\ncmd   a=1  \r\n| ", {{"cmd", "a=1"}}},
        {"a\tb=c\rd", {{"a\tb=c\rd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParameterParser p = parsed(c.text);
        ASSERT_EQ(p.groups().size(), c.groups.size());
        std::vector<std::string> all;
        CommandRecordList records(p);
        ASSERT_EQ(records.size(), c.groups.size());
        for (const auto& expected : c.groups) {
            ParameterParser* r = records.next();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(tokensOf(*r), expected);
            all.insert(all.end(), expected.begin(), expected.end());
        }
        EXPECT_EQ(records.next(), nullptr);
        EXPECT_EQ(tokensOf(p), all);

        // The cursor hands out the same groups through one record, which needs no parser behind it.
        std::optional<CommandGroupCursor> cursor;
        {
            ParameterParser again = parsed(c.text);
            cursor.emplace(again);
        }
        ASSERT_EQ(cursor->size(), c.groups.size());
        for (const auto& expected : c.groups) {
            ParameterParser* r = cursor->next();
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(tokensOf(*r), expected);
        }
        EXPECT_EQ(cursor->next(), nullptr);
    }
}

TEST(ParameterParser, GroupCursorStartsEachGroupAfresh) {
    ParameterParser p = parsed("cmd a=1 b=x|a=2|c=3");
    CommandGroupCursor cursor(p);
    ParameterParser* first = cursor.next();
    uint64_t hint = 0;
    EXPECT_EQ(first->getUInt16("b", hint), 0);
    EXPECT_EQ(first->lastError(), kConvert);
    ParameterParser* second = cursor.next();
    EXPECT_EQ(second->lastError(), 0);
    hint = 0;
    EXPECT_EQ(second->getUInt16("a", hint), 2);
    EXPECT_EQ(second->paramCount(), 1u);
    hint = 0;
    EXPECT_FALSE(second->hasParam("b", hint));  // the first group's keys are out of its window
    hint = 0;
    EXPECT_EQ(cursor.next()->getUInt16("c", hint), 3);
    EXPECT_EQ(cursor.next(), nullptr);
    EXPECT_EQ(CommandGroupCursor(ParameterParser()).next(), nullptr);
}

TEST(ParameterParser, LongKeysAndValuesOfEveryLength) {
    // Keys and values are scanned several bytes at a time: put each separator at every offset.
    for (size_t keyLen = 0; keyLen <= 19; ++keyLen) {
        for (size_t valueLen = 0; valueLen <= 19; ++valueLen) {
            for (char sep : {' ', '|'}) {
                const std::string key(keyLen, 'k');
                const std::string value = std::string(valueLen, 'v') + (valueLen % 3 == 0 ? "=x" : "");
                const std::string text = key + "=" + value + sep + "tail" + std::string(keyLen, 't');
                ParameterParser p = parsed(text);
                SCOPED_TRACE(text);
                ASSERT_EQ(p.paramCount(), 2u);
                EXPECT_EQ(p.keyAt(0), key);
                EXPECT_EQ(p.valueViewAt(0), value);
                EXPECT_EQ(p.keyAt(1), "tail" + std::string(keyLen, 't'));
                EXPECT_EQ(p.groups().size(), sep == '|' ? 2u : 1u);
            }
        }
    }
}

TEST(ParameterParser, KeysValuesAndTextRanges) {
    ParameterParser p = parsed("  cmd k=a\\sb =v e=|x=1 y\r\n");
    EXPECT_EQ(p.recordText(), "cmd k=a\\sb =v e=|x=1 y");
    ASSERT_EQ(p.paramCount(), 6u);
    EXPECT_EQ(p.keyAt(0), "cmd");
    EXPECT_EQ(p.valueViewAt(0), "");
    EXPECT_EQ(p.keyAt(1), "k");
    EXPECT_EQ(p.valueViewAt(1), "a\\sb");
    EXPECT_EQ(p.valueAt(1), "a b");
    EXPECT_EQ(p.tokenAt(1), "k=a b");
    EXPECT_EQ(p.keyAt(2), "");
    EXPECT_EQ(p.valueAt(2), "v");
    EXPECT_EQ(p.keyAt(3), "e");
    EXPECT_EQ(p.valueAt(3), "");
    EXPECT_EQ(p.tokenAt(3), "e=");

    uint64_t hint = 0;
    EXPECT_EQ(p.getString("k", hint), "a b");
    EXPECT_EQ(p.lastError(), 0);
    hint = 0;
    EXPECT_EQ(p.getStringView("k", hint), "a\\sb");
    EXPECT_EQ(hint, 2u);

    CommandRecordList records(p);
    EXPECT_EQ(records.next()->recordText(), "cmd k=a\\sb =v e=");
    EXPECT_EQ(records.next()->recordText(), "x=1 y");
}

TEST(ParameterParser, RequiredGetters) {
    ParameterParser p = parsed("cmd a=1 b s=-5 big=65536 neg=-1 min=-2147483648 f=1.5 d=-2e3 junk=12a");
    uint64_t hint = 0;
    EXPECT_EQ(p.getString("b", hint), "");
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getUInt32("b", hint), 0u);
    EXPECT_EQ(p.lastError(), kConvert);
    EXPECT_EQ(p.getUInt32("a", hint), 1u);
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getUInt16("missing", hint), 0u);
    EXPECT_EQ(p.lastError(), kNotFound);
    EXPECT_EQ(p.getString("missing", hint), "");
    EXPECT_EQ(p.lastError(), kNotFound);
    EXPECT_EQ(p.getStringView("missing", hint), "");
    EXPECT_EQ(p.lastError(), kNotFound);

    struct NumberCase {
        const char* key;
        int getter;  // 0 u16, 1 u32, 2 i32, 3 u64
        long long value;
        int32_t error;
    };
    const NumberCase cases[] = {
        {"big", 0, 0, kConvert},         {"big", 1, 65536, 0},  {"neg", 0, 0, kConvert}, {"neg", 1, 0, kConvert},
        {"neg", 3, 0, kConvert},         {"neg", 2, -1, 0},     {"s", 2, -5, 0},         {"min", 2, -2147483648LL, 0},
        {"junk", 1, 0, kConvert},        {"a", 3, 1, 0},        {"cmd", 2, 0, kConvert},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " getter " + std::to_string(c.getter));
        hint = 0;
        long long got = 0;
        switch (c.getter) {
            case 0: got = p.getUInt16(c.key, hint); break;
            case 1: got = p.getUInt32(c.key, hint); break;
            case 2: got = p.getInt32(c.key, hint); break;
            case 3: got = static_cast<long long>(p.getUInt64(c.key, hint)); break;
        }
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(p.lastError(), c.error);
    }
    hint = 0;
    EXPECT_FLOAT_EQ(p.getFloat("f", hint), 1.5f);
    EXPECT_DOUBLE_EQ(p.getDouble("d", hint), -2000.0);
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getDouble("b", hint), 0.0);
    EXPECT_EQ(p.lastError(), kConvert);
}

TEST(ParameterParser, BoolsAndFlags) {
    ParameterParser p = parsed("cmd t1=1 t2=true t3=TRUE f1=0 f2=false f3=FALSE mixed=True bare empty= two=2");
    struct Case {
        const char* key;
        bool boolValue;
        int32_t boolError;
        bool flag;
    };
    const Case cases[] = {
        {"t1", true, 0, true},          {"t2", true, 0, true},         {"t3", true, 0, true},
        {"f1", false, 0, false},        {"f2", false, 0, false},       {"f3", false, 0, false},
        {"mixed", false, kConvert, false}, {"bare", false, kConvert, true}, {"empty", false, kConvert, true},
        {"two", false, kConvert, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        uint64_t hint = 0;
        EXPECT_EQ(p.getBool(c.key, hint), c.boolValue);
        EXPECT_EQ(p.lastError(), c.boolError);
        hint = 0;
        EXPECT_EQ(p.getFlag(c.key, hint), c.flag);
        EXPECT_EQ(p.getFlag(c.key, hint, true), c.flag);
        EXPECT_EQ(p.lastError(), 0);
    }
    uint64_t hint = 0;
    EXPECT_FALSE(p.getBool("absent", hint));
    EXPECT_EQ(p.lastError(), kNotFound);
    // An absent flag gives the default and leaves the error as it was.
    EXPECT_FALSE(p.getFlag("absent", hint));
    EXPECT_TRUE(p.getFlag("absent", hint, true));
    EXPECT_EQ(p.lastError(), kNotFound);
    EXPECT_TRUE(p.hasParam("bare", hint));
    EXPECT_EQ(p.lastError(), kNotFound);
    EXPECT_FALSE(p.hasParam("Bare", hint));

    EXPECT_TRUE(p.flagAt(8));  // bare
    EXPECT_FALSE(p.flagAt(7));  // mixed
    ParameterParser e = parsed("=1 =x");
    EXPECT_FALSE(e.flagAt(0));  // an empty key gives the default
    EXPECT_TRUE(e.flagAt(1, true));
}

TEST(ParameterParser, OptionalGetters) {
    ParameterParser p = parsed("cmd k=abc n=7 b=TRUE s=x\\sy");
    EXPECT_EQ(p.getOptionalUInt16("absent"), std::nullopt);
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getOptionalUInt16("k"), std::optional<uint16_t>(0));
    EXPECT_EQ(p.lastError(), kConvert);
    EXPECT_EQ(p.getOptionalUInt32("n"), std::optional<uint32_t>(7));
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getOptionalInt32("n"), std::optional<int32_t>(7));
    EXPECT_EQ(p.getOptionalUInt64("n"), std::optional<uint64_t>(7));
    EXPECT_EQ(p.getOptionalFloat("n"), std::optional<float>(7));
    EXPECT_EQ(p.getOptionalDouble("n"), std::optional<double>(7));
    EXPECT_EQ(p.getOptionalDouble("absent"), std::nullopt);
    EXPECT_EQ(p.getOptionalBool("k"), std::optional<bool>(false));
    EXPECT_EQ(p.lastError(), kConvert);
    EXPECT_EQ(p.getOptionalBool("b"), std::optional<bool>(true));
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(p.getOptionalBool("absent"), std::nullopt);

    uint64_t hint = 0;
    EXPECT_EQ(p.getOptionalString("s", hint), std::optional<std::string>("x y"));
    EXPECT_EQ(hint, 5u);
    EXPECT_EQ(p.getOptionalStringView("s", hint), std::optional<std::string_view>("x\\sy"));
    EXPECT_EQ(p.getOptionalString("absent", hint), std::nullopt);
    EXPECT_EQ(p.lastError(), 0);
    EXPECT_EQ(hint, 5u);  // no match leaves the hint
}

TEST(ParameterParser, HintFindsRepeatedKeysInTurnAndRecordsOnlyTheirGroup) {
    ParameterParser p = parsed("cmd a=1|a=2|");
    ASSERT_EQ(p.groups().size(), 2u);
    uint64_t hint = 0;
    EXPECT_EQ(p.getUInt16("a", hint), 1);
    EXPECT_EQ(hint, 2u);
    EXPECT_EQ(p.getUInt16("a", hint), 2);
    EXPECT_EQ(p.getUInt16("a", hint), 1);  // wraps back to the first
    EXPECT_TRUE(p.hasParam("a", hint));
    EXPECT_EQ(hint, 2u);  // presence tests stop on the match itself
    hint = 99;            // beyond the window: search from the start
    EXPECT_EQ(p.getUInt16("a", hint), 1);

    CommandRecordList records(p);
    ParameterParser* r0 = records.next();
    ParameterParser* r1 = records.next();
    ASSERT_TRUE(r0 && r1);
    hint = 0;
    EXPECT_EQ(r0->getUInt16("a", hint), 1);
    hint = 0;
    EXPECT_EQ(r1->getUInt16("a", hint), 2);
    hint = 0;
    EXPECT_EQ(r1->getString("cmd", hint), "");
    EXPECT_EQ(r1->lastError(), kNotFound);
    EXPECT_EQ(r1->paramCount(), 1u);
    EXPECT_TRUE(r1->groups().empty());

    // Keys match case-sensitively.
    ParameterParser c = parsed("x cid=3");
    hint = 0;
    EXPECT_EQ(c.getUInt64("Cid", hint), 0u);
    EXPECT_EQ(c.lastError(), kNotFound);
}

TEST(ParameterParser, RecordsOutliveTheParserAndItsReparse) {
    CommandRecordList records;
    {
        bool ok = false;
        ParameterParser p("notifyclientleftview clid=5 reasonid=3|clid=7", ok, 0);
        ASSERT_TRUE(ok);
        records.assign(p);
        ParameterParser copy = p;
        p.parse("other x=1");
        uint64_t hint = 0;
        EXPECT_EQ(copy.getUInt32("reasonid", hint), 3u);
        EXPECT_EQ(p.getUInt32("x", hint), 1u);
    }
    ASSERT_EQ(records.size(), 2u);
    uint64_t hint = 0;
    EXPECT_EQ(records.next()->getUInt16("clid", hint), 5);
    hint = 0;
    EXPECT_EQ(records.next()->getUInt16("clid", hint), 7);
    EXPECT_EQ(records.next(), nullptr);

    // assign puts the cursor back on the first record.
    records.assign(parsed("a=1|b=2|c=3"));
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(records.next()->keyAt(0), "a");
}

TEST(ParameterParser, ReadsExactlyTheGivenLengthAndRefusesHugeTexts) {
    const char text[] = "cmd a=1 b=2";
    ParameterParser p;
    EXPECT_TRUE(p.parse(text, 7));  // "cmd a=1"
    EXPECT_EQ(p.paramCount(), 2u);
    EXPECT_TRUE(p.parse(text, 0));  // NUL-terminated
    EXPECT_EQ(p.paramCount(), 3u);

    // A text of 4 GiB cannot be described with 32-bit offsets; it is refused before any byte is read.
    EXPECT_FALSE(p.parse(text, size_t{1} << 32));
    EXPECT_EQ(p.paramCount(), 0u);
    EXPECT_EQ(p.recordText(), "");
    EXPECT_FALSE(p.parse(nullptr, 5));
    EXPECT_EQ(p.paramCount(), 0u);

    std::string withNul("a=x\0y b", 7);
    EXPECT_TRUE(p.parse(withNul));
    uint64_t hint = 0;
    EXPECT_EQ(p.getString("a", hint), std::string("x\0y", 3));
}

TEST(CommandText, BuildThenParseRoundTripsRandomValues) {
    // Values drawn from a pool that holds every escaped byte, plus "=", NUL and high bytes.
    const std::string pool = "\\/ |\a\b\t\n\v\f\r=\0\xc3\xa9\xff" "abcXYZ019_-"s;
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        const size_t groups = 1 + rng() % 4;
        std::vector<std::vector<std::pair<std::string, std::string>>> expected(groups);
        CommandBuilder b("cmd"sv);
        for (size_t g = 0; g < groups; ++g) {
            const size_t params = 1 + rng() % 6;
            for (size_t i = 0; i < params; ++i) {
                std::string key = "k" + std::to_string(i);
                std::string value;
                const size_t len = 1 + rng() % 12;
                for (size_t c = 0; c < len; ++c) value.push_back(pool[rng() % pool.size()]);
                b.addParam(key, value, true);
                expected[g].emplace_back(key, value);
            }
            b.nextGroup();
        }
        const std::string text = b.toString();
        ParameterParser p = parsed(text);
        CommandRecordList records(p);
        ASSERT_EQ(records.size(), groups) << text;
        for (size_t g = 0; g < groups; ++g) {
            ParameterParser* r = records.next();
            ASSERT_NE(r, nullptr);
            const uint32_t first = g == 0 ? 1 : 0;  // group 0 starts with the command word
            ASSERT_EQ(r->paramCount(), expected[g].size() + first) << text;
            uint64_t hint = 0;
            for (size_t i = 0; i < expected[g].size(); ++i) {
                EXPECT_EQ(r->keyAt(static_cast<uint32_t>(i + first)), expected[g][i].first);
                EXPECT_EQ(r->getString(expected[g][i].first, hint), expected[g][i].second) << text;
                EXPECT_EQ(r->lastError(), 0);
            }
        }
    }
}

TEST(CommandText, LongCommandsRoundTripAcrossBuilderBlocks) {
    // Thousands of parameters: escaped values land on every offset of the builder's 2048-byte blocks (some
    // fit the room left in a block, some straddle two) and the parser walks many 64-byte scan blocks.
    const std::string pool = "\\/ |\t=\xc3\xa9" "abcXYZ019_-"s;
    std::mt19937 rng(77);
    for (int round = 0; round < 4; ++round) {
        CommandBuilder b("cmd"sv);
        std::string expected = "cmd";
        std::vector<std::string> values;
        for (int i = 0; i < 3000; ++i) {
            std::string value;
            const size_t len = 1 + rng() % (round == 3 ? 600 : 20);
            for (size_t c = 0; c < len; ++c) value.push_back(pool[rng() % pool.size()]);
            b.addParam("k", value, true);
            expected += (expected.back() == '|' ? "k=" : " k=") + com::velmora::escapeCommandValue(value);
            values.push_back(value);
            if (i % 7 == 6) {
                b.nextGroup();
                expected += "|";
            }
        }
        const std::string text = b.toString();
        ASSERT_EQ(text, expected.substr(0, expected.find_last_not_of('|') + 1));
        ParameterParser p = parsed(text);
        ASSERT_EQ(p.paramCount(), values.size() + 1);
        for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(p.valueAt(static_cast<uint32_t>(i + 1)), values[i]) << i;
        EXPECT_EQ(p.groups().size(), values.size() / 7 + (values.size() % 7 != 0 ? 1 : 0));
    }
}
