// The generated C++ classes against an independent decoder, protobuf's pure-Python runtime: random messages of
// every schema type go both ways and must read to the same fields and serialize to the same bytes; where the
// two runtimes differ on purpose, the difference is pinned.
#include <gtest/gtest.h>

#include <functional>

#include "pb_test_support.h"
#include "random_filler.h"

namespace velmcloud_pb_test {
namespace {

// Used in both directions: the number of messages filled here and the count asked of Python for
// each type.
constexpr int kCasesPerType = 20;

// input holds the bytes as first written; output and dump come from parsing input again, since
// Python is asked to do the same.
struct Case {
    std::string message, input, output;
    nlohmann::json dump;
};

TEST(IndependentDecoder, MessagesTheCxxClassesWriteReadTheSameInPurePython) {
    std::vector<Case> cases;
    std::vector<nlohmann::json> commands;
    for (const auto* type : schema_messages()) {
        // The seed depends only on the type's name, so it stays the same when other types are
        // added or reordered.
        Random_Filler filler(std::hash<std::string>{}(type->full_name()));
        for (int i = 0; i < kCasesPerType; ++i) {
            auto filled = make_message(type->full_name());
            filler.fill(*filled, i);
            Case c{type->full_name(), serialize(*filled), "", nullptr};
            auto parsed = make_message(type->full_name());
            ASSERT_TRUE(parsed->ParseFromString(c.input)) << c.message << " " << hex(c.input);
            c.output = serialize(*parsed);
            c.dump = dump(*parsed);
            // Must come before c is moved into cases. Commands and cases grow in step, so reply i
            // belongs to case i.
            commands.push_back({{"op", "decode"}, {"message", c.message}, {"hex", hex(c.input)}});
            cases.push_back(std::move(c));
        }
    }
    const auto replies = run_proto_check(commands);
    ASSERT_EQ(replies.size(), cases.size());
    int checked = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].message + " input " + hex(cases[i].input));
        // The error text is read only when the assertion fails, which is when the key exists;
        // operator[] on a const json must not be given a missing key.
        ASSERT_FALSE(replies[i].contains("error")) << replies[i]["error"];
        EXPECT_EQ(replies[i]["dump"], cases[i].dump);
        // Both sides write what they parsed from the same input, so this compares the serializers
        // as well as the parsers.
        EXPECT_EQ(replies[i]["hex"], hex(cases[i].output));
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(schema_messages().size()) * kCasesPerType);
}

// Here one command covers a type and its reply holds a list of cases. Python supplies the input
// with its own dump and output, and the C++ classes must arrive at the same two from that input.
TEST(IndependentDecoder, MessagesPurePythonWritesReadTheSameInCxx) {
    std::vector<nlohmann::json> commands;
    const auto types = schema_messages();
    for (const auto* type : types)
        commands.push_back({{"op", "random"}, {"message", type->full_name()}, {"seed", 7}, {"count", kCasesPerType}});
    const auto replies = run_proto_check(commands);
    ASSERT_EQ(replies.size(), types.size());
    for (size_t t = 0; t < types.size(); ++t) {
        ASSERT_FALSE(replies[t].contains("error")) << types[t]->full_name() << ": " << replies[t]["error"];
        const auto& list = replies[t]["cases"];
        ASSERT_EQ(list.size(), static_cast<size_t>(kCasesPerType));
        for (const auto& c : list) {
            const std::string input = unhex(c["input"].get<std::string>());
            SCOPED_TRACE(types[t]->full_name() + " input " + hex(input));
            auto parsed = make_message(types[t]->full_name());
            ASSERT_TRUE(parsed->ParseFromString(input));
            EXPECT_EQ(dump(*parsed), c["dump"]);
            EXPECT_EQ(hex(serialize(*parsed)), c["output"]);
        }
    }
}

// Inputs both runtimes judge, with the verdicts they give. Where they differ, the difference is the runtimes'.
struct Verdict {
    const char* what;
    const char* message;
    // Octets in wire order, spaced for reading; unhex turns them into bytes before use.
    const char* hex;
    bool cxx_parses;
    bool python_parses;
};

// In the first row 12 is field 2 with a length-delimited value, 01 its length and FF a byte that
// UTF-8 never contains. Nested rows wrap the same thing: 0A 03 is an outer field of three bytes
// holding 0A 01 FF. In the malformed rows 08 announces a varint for field 1 and ends, 0A 05 61
// promises five bytes and has one, 0C is an end-group tag for field 1, and 00 01 carries a field
// number the format does not allow.
const Verdict kVerdicts[] = {
    {"proto3 string with invalid UTF-8", "com.velmora.myvelmora.proto.LoginSession", "12 01 FF", false, false},
    {"proto3 bytes take any octets", "com.velmora.myvelmora.proto.LoginSession", "0A 02 FF 00", true, true},
    {"a name in a nested list", "com.velmora.myvelmora.proto.integration.StaticIntegrationInformationList",
     "0A 03 0A 01 FF", false, false},
    {"a badge name", "com.velmora.myvelmora.proto.cloud.BadgeList", "1A 03 12 01 FF", false, false},
    {"a virtual server id", "com.velmora.myvelmora.proto.integration.RequestBind", "32 01 FF", false, false},
    {"the bytes of a bind request", "com.velmora.myvelmora.proto.integration.RequestBind", "0A 01 FF 1A 01 FE 22 01 80",
     true, true},
    {"a map key", "com.velmora.myvelmora.proto.user.UserMetadata", "0A 05 0A 01 FF 12 00", false, false},
    {"a chat cipher text", "com.velmora.myvelmora.proto.vlchat.GroupSession", "1A 01 C3", false, false},
    {"an item blob", "com.velmora.myvelmora.proto.synchronization.Sync_ItemClasses_Data_Detail", "1A 01 FF", true, true},
    // proto2 strings: the C++ runtime checks UTF-8 only in debug builds and only to log; pure Python refuses.
    {"proto2 string with invalid UTF-8", "com.velmora.sync.proto.Bookmark_Data", "0A 01 FF", true, false},
    {"proto2 string in the account record", "com.velmora.account.proto.Account_Data", "0A 01 FF", true, false},
    // Cipher bytes in the authentication-token package: bytes, so every reader takes them.
    {"encrypted encryption password", "com.velmora.account.proto.Auth_Token_Package", "1A 03 FF 00 80", true, true},
    {"a truncated varint", "com.velmora.myvelmora.proto.Limits", "08", false, false},
    {"a length past the end", "com.velmora.myvelmora.proto.user.EmailChange", "0A 05 61", false, false},
    {"an end-group without a start", "com.velmora.myvelmora.proto.Limits", "0C", false, false},
    {"field number 0", "com.velmora.myvelmora.proto.Limits", "00 01", false, false},
};

TEST(IndependentDecoder, BothRuntimesGiveThePinnedVerdicts) {
    std::vector<nlohmann::json> commands;
    for (const auto& v : kVerdicts)
        commands.push_back({{"op", "decode"}, {"message", v.message}, {"hex", hex(unhex(v.hex))}});
    const auto replies = run_proto_check(commands);
    ASSERT_EQ(replies.size(), std::size(kVerdicts));
    for (size_t i = 0; i < std::size(kVerdicts); ++i) {
        const auto& v = kVerdicts[i];
        SCOPED_TRACE(v.what);
        Runtime_Log quiet;   // the debug build's UTF-8 complaint is the subject of another test
        auto message = make_message(v.message);
        // A refused parse is the expected result in many rows, so the outcome is compared, not
        // required.
        EXPECT_EQ(message->ParseFromString(unhex(v.hex)), v.cxx_parses);
        // Python's refusal shows as an error key in the reply; a reply without one means the bytes
        // parsed.
        EXPECT_EQ(!replies[i].contains("error"), v.python_parses) << replies[i].dump();
    }
}

TEST(IndependentDecoder, Proto2InvalidUtf8IsLoggedInDebugBuildsOnly) {
    // Has to exist before the parse to collect what the runtime logs during it.
    Runtime_Log log;
    auto bookmark = make_message("com.velmora.sync.proto.Bookmark_Data");
    ASSERT_TRUE(bookmark->ParseFromString(unhex("0A 01 FF")));
#ifdef NDEBUG
    EXPECT_TRUE(log.errors().empty());
#else
    // Asserted because the first entry is read next; that entry has to name the field, not just
    // the message type.
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("com.velmora.sync.proto.Bookmark_Data.name"), std::string::npos) << log.errors()[0];
#endif
}

TEST(IndependentDecoder, ClosedEnumsMoveUnlistedNumbersToTheUnknownFieldsInBoth) {
    // hex is a whole message with one varint field. In 20 07 the tag 0x20 is 4 << 3 with wire type
    // 0, so number is 4 and value 7; 10 09 gives field 2 and value 9 in the same way.
    struct Closed {
        const char* message;
        const char* field;
        const char* hex;
        int number;
        int value;
    };
    // Item_Class is an open enum of a proto3 file, but a proto2 message's field of that type keeps only listed
    // numbers.
    const Closed cases[] = {{"com.velmora.sync.proto.Item_Data", "manipulated", "20 07", 4, 7},
                            {"com.velmora.sync.proto.Item_Folder", "folder_type", "10 09", 2, 9}};
    std::vector<nlohmann::json> commands;
    for (const auto& c : cases) commands.push_back({{"op", "decode"}, {"message", c.message}, {"hex", hex(unhex(c.hex))}});
    const auto replies = run_proto_check(commands);
    ASSERT_EQ(replies.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].message);
        // No known field under f; under u the field number, wire type 0 and the value, such as 4,
        // 0, 7.
        const nlohmann::json expected = {{"f", nlohmann::json::array()},
                                         {"u", {{cases[i].number, 0, cases[i].value}}}};
        auto message = make_message(cases[i].message);
        ASSERT_TRUE(message->ParseFromString(unhex(cases[i].hex)));
        const auto* field = message->GetDescriptor()->FindFieldByName(cases[i].field);
        // The field counts as unset although its number was on the wire.
        EXPECT_FALSE(message->GetReflection()->HasField(*message, field));
        EXPECT_EQ(dump(*message), expected);
        EXPECT_EQ(replies[i]["dump"], expected);
        // Unknown fields are written back, so the unlisted value survives and the bytes come out
        // as they went in.
        EXPECT_EQ(hex(serialize(*message)), hex(unhex(cases[i].hex)));
    }
}

}  // namespace
}  // namespace velmcloud_pb_test
