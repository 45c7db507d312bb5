// The worked encodings of worked_encodings.rows, by the generated C++ classes and by the pure-Python decoder.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include "pb_test_support.h"

namespace velmcloud_pb_test {
namespace {

struct Row {
    std::string what, message, filling, hex;
    bool wire() const { return filling.rfind("wire:", 0) == 0; }
    std::string wire_bytes() const { return unhex(filling.substr(5)); }
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const auto& cells : read_rows("worked_encodings.rows")) {
        if (cells.size() != 4) throw std::runtime_error("a row needs four cells");
        const std::string hex_cell = cells[3] == "none" ? "" : cells[3];
        out.push_back({cells[0], cells[1], cells[2], hex(unhex(hex_cell))});
    }
    return out;
}

TEST(WorkedEncodings, TheGeneratedClassesWriteTheRowsBytes) {
    const auto all = rows();
    ASSERT_GT(all.size(), 100u);
    for (const auto& row : all) {
        SCOPED_TRACE(row.message + ": " + row.what);
        auto message = make_message(row.message);
        if (row.wire()) ASSERT_TRUE(message->ParseFromString(row.wire_bytes()));
        else ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(row.filling, message.get()));
        EXPECT_EQ(hex(serialize(*message)), row.hex);
        // The bytes read back into an equal message.
        auto again = make_message(row.message);
        ASSERT_TRUE(again->ParseFromString(serialize(*message)));
        EXPECT_EQ(hex(serialize(*again)), row.hex);
    }
}

TEST(WorkedEncodings, ThePurePythonDecoderWritesTheSameBytes) {
    const auto all = rows();
    std::vector<nlohmann::json> commands;
    for (const auto& row : all) {
        if (row.wire()) commands.push_back({{"op", "decode"}, {"message", row.message}, {"hex", hex(row.wire_bytes())}});
        else commands.push_back({{"op", "encode_text"}, {"message", row.message}, {"text", row.filling}});
    }
    const auto replies = run_proto_check(commands);
    ASSERT_EQ(replies.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].message + ": " + all[i].what);
        ASSERT_FALSE(replies[i].contains("error")) << replies[i]["error"];
        EXPECT_EQ(replies[i]["hex"], all[i].hex);
    }
}

}  // namespace
}  // namespace velmcloud_pb_test
