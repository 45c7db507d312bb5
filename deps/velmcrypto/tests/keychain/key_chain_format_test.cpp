// The key-chain byte format: names, text cuts, the well-formedness rules with their codes, and block writing.
#include "velmcrypto/src/keychain/key_chain_format.h"

#include <gtest/gtest.h>

#include <string>

#include "chain_fixture.h"
#include "velmcrypto/src/keychain/key_chain.h"

using namespace keychain_test;

namespace {

int parse_code(const Bytes& bytes) {
    vc::Key_Chain* chain = nullptr;
    const int rc = vc::parse_key_chain(&chain, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (rc == 0) {
        EXPECT_NE(chain, nullptr);
        vc::free_key_chain(chain);
    }
    return rc;
}

const uint32_t t0 = wire(T0);

}  // namespace

TEST(KeyChainNames, CodesTypesAndOptions) {
    const std::pair<int, const char*> errors[] = {
        {0, "OK"}, {1, "RNG_FAIL"}, {2, "SIGNATURE_INVALID"}, {3, "INVALID_KEY"}, {4, "UNABLE_TO_CREATE_VALID_KEY"},
        {101, "OUT_OF_MEMORY"}, {102, "EXISTS"}, {103, "READ_BEYOND_EOF"}, {104, "WRITE_BEYOND_EOF"},
        {105, "VERSION"}, {106, "INVALID"}, {108, "INVALID_DATE"}, {109, "UNAUTHORIZED"}, {110, "INVALID_TYPE"},
        {111, "ADDRESS_NOMATCH"}, {112, "NOT_VALID_YET"}, {113, "EXPIRED"}, {114, "INDEX_OUT_OF_RANGE"},
        {115, "INVALID_SIZE"}, {116, "NOT_FOUND"}, {107, "unknown ERROR"}, {100, "unknown ERROR"},
        {5, "unknown ERROR"}, {-1, "unknown ERROR"}, {117, "unknown ERROR"}};
    for (const auto& [code, name] : errors) EXPECT_STREQ(vc::error_name(code), name) << code;

    const std::pair<int, const char*> types[] = {
        {0, "INTERMEDIATE"}, {1, "WEBSITE"}, {3, "CODE"}, {4, "TOKEN"}, {6, "MYVLID_SIGN"}, {7, "UPDATER"},
        {32, "EPHEMERAL_KEY"}, {9, "Unknown Certificate type"}, {31, "Unknown Certificate type"},
        {33, "Unknown Certificate type"}, {-1, "Unknown Certificate type"}};
    for (const auto& [code, name] : types) EXPECT_STREQ(vc::certificate_type_name(code), name) << code;
    for (int reserved : {2, 5, 8}) {
        EXPECT_STRNE(vc::certificate_type_name(reserved), "Unknown Certificate type");
        EXPECT_STREQ(vc::sign_option_name(reserved), vc::certificate_type_name(reserved));
    }
    EXPECT_STREQ(vc::sign_option_name(7), "UPDATER");
    EXPECT_STREQ(vc::sign_option_name(9), "Unknown Sign Option");
    EXPECT_STREQ(vc::key_type_name(-1), "UNKNOWN");
    EXPECT_STREQ(vc::key_type_name(0), "FULL_ED25519");
    EXPECT_STREQ(vc::key_type_name(1), "Unknown key type");
    EXPECT_EQ(vc::version_text().rfind("Version: 0.4 ", 0), 0u);
    EXPECT_EQ(vc::version_text().size(), std::string("Version: 0.4 Oct 14 2025 09:38:41").size());
}

TEST(KeyChainFormat, Utf8CutLength) {
    const std::string two_byte = "\xC3\xA9";  // one character of two bytes
    struct Case {
        std::string text;
        size_t limit;
        size_t expect;
    };
    const Case cases[] = {
        {"", 64, 1},
        {std::string(63, 'a'), 64, 64},
        {std::string(64, 'a'), 64, 64},
        {std::string(70, 'a'), 64, 64},
        {std::string(62, 'a') + two_byte, 64, 63},  // bytes 63 and 64 form one character
        {std::string(61, 'a') + two_byte + "b", 64, 64},
        {std::string(300, 'a'), 1000, 255},  // limits above 255 count as 255
        {"abc", 0, 0},
        {"abc", 1, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(vc::utf8_cut_length(c.text.c_str(), c.limit), c.expect) << c.text.size();
    EXPECT_EQ(vc::utf8_cut_length(nullptr, 64), 1u);
}

TEST(KeyChainFormat, WellFormednessTable) {
    const Bytes website_85 = text(std::string(85, 'w'));
    const Bytes website_86 = text(std::string(86, 'w'));
    const Bytes all_bits = intermediate(0x1FF);
    Bytes no_zero(90, 'x');  // a name whose zero byte lies past 128 bytes of the block
    Bytes eight;
    std::vector<Bytes> eight_blocks(1, block(0, t0, t0 + 100, all_bits));
    for (int i = 1; i < 8; ++i) eight_blocks.push_back(block(0, t0, t0 + 100, all_bits));
    std::vector<Bytes> nine_blocks = eight_blocks;
    nine_blocks.push_back(block(4, t0, t0 + 100));

    Bytes truncated_key = block(4, t0, t0 + 1);
    truncated_key.resize(20);
    Bytes no_type = block(4, t0, t0 + 1);
    no_type.resize(33);
    Bytes in_times = block(4, t0, t0 + 1);
    in_times.resize(39);
    Bytes in_mask = block(0, t0, t0 + 1, intermediate(1));
    in_mask.resize(44);
    Bytes bad_key_type = block(4, t0, t0 + 1);
    bad_key_type[0] = 1;
    Bytes bad_key_type_short = bad_key_type;
    bad_key_type_short.resize(5);

    struct Case {
        const char* what;
        Bytes bytes;
        int expect;
    };
    const Case cases[] = {
        {"no bytes", {}, 103},
        {"version 2", {2}, 105},
        {"no blocks", {1}, 0},
        {"key cut", chain_bytes({truncated_key}), 103},
        {"type missing", chain_bytes({no_type}), 103},
        {"times cut", chain_bytes({in_times}), 103},
        {"mask cut", chain_bytes({in_mask}), 103},
        {"key type 1", chain_bytes({bad_key_type}), 3},
        {"key type 1 before the cut", chain_bytes({bad_key_type_short}), 3},
        {"type 9", chain_bytes({block(9, t0, t0 + 1)}), 106},
        {"type 31", chain_bytes({block(31, t0, t0 + 1)}), 106},
        {"type 33", chain_bytes({block(33, t0, t0 + 1)}), 106},
        {"reserved 5", chain_bytes({block(5, t0, t0 + 1)}), 0},
        {"reserved 2 with text", chain_bytes({block(2, t0, t0 + 1, text("r"))}), 0},
        {"ends before not-before", chain_bytes({block(4, t0 + 1, t0)}), 108},
        {"empty period", chain_bytes({block(4, t0, t0)}), 0},
        {"name of 85", chain_bytes({block(1, t0, t0 + 1, website_85)}), 0},
        {"name of 86", chain_bytes({block(1, t0, t0 + 1, website_86)}), 106},
        {"no zero byte in 128", chain_bytes({block(3, t0, t0 + 1, no_zero)}), 106},
        {"bytes end in the name", chain_bytes({block(3, t0, t0 + 1, Bytes{'a', 'b'})}), 103},
        {"first block before 2013", chain_bytes({block(4, 0xFFFFFFFF, 0xFFFFFFFF)}), 108},
        {"eight blocks", chain_bytes(eight_blocks), 0},
        {"nine blocks", chain_bytes(nine_blocks), 106},
        {"second starts a second early", chain_bytes({block(0, t0, t0 + 10, all_bits), block(4, t0 - 1, t0 + 10)}), 108},
        {"second ends a second late", chain_bytes({block(0, t0, t0 + 10, all_bits), block(4, t0, t0 + 11)}), 108},
        {"second same period", chain_bytes({block(0, t0, t0 + 10, all_bits), block(4, t0, t0 + 10)}), 0},
        {"ephemeral after website", chain_bytes({block(1, t0, t0 + 10, text("a.b")), block(32, t0, t0 + 5)}), 0},
        {"updater without bit 7", chain_bytes({block(0, t0, t0 + 10, intermediate(0x7F)), block(7, t0, t0 + 5)}), 106},
        {"updater with bit 7", chain_bytes({block(0, t0, t0 + 10, intermediate(0x80)), block(7, t0, t0 + 5)}), 0},
        {"token after token", chain_bytes({block(4, t0, t0 + 10), block(4, t0, t0 + 5)}), 106},
        {"rule checked for every block",
         chain_bytes({block(0, t0, t0 + 10, intermediate(0x01)), block(0, t0, t0 + 10, intermediate(0x10)),
                      block(4, t0, t0 + 10), block(32, t0, t0 + 10)}),
         0},
        {"rule broken in the middle",
         chain_bytes({block(0, t0, t0 + 10, intermediate(0x10)), block(0, t0, t0 + 10, intermediate(0x10)),
                      block(4, t0, t0 + 10)}),
         106},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_code(c.bytes), c.expect) << c.what;
}

TEST(KeyChainFormat, WireTimesWrapAt32Bits) {
    EXPECT_EQ(vc::unix_from_wire(0xFFFFFFFF), 1356998399u);
    EXPECT_EQ(vc::unix_from_wire(0), 1356998400u);
    EXPECT_EQ(vc::wire_from_unix(1356998400), 0u);
    EXPECT_EQ(vc::unix_from_wire(vc::wire_from_unix(T0)), T0);
}

TEST(KeyChainFormat, ParsedBlockKeepsItsFieldsAndRawBytes) {
    const Bytes b = block(0, t0, t0 + 77, intermediate(0x01020304, "name"), 0x22);
    vc::Reader reader{b.data(), static_cast<uint32_t>(b.size()), 0};
    vc::Certificate c;
    ASSERT_EQ(vc::parse_certificate(c, reader), 0);
    EXPECT_EQ(reader.position, b.size());
    EXPECT_EQ(c.type, vc::INTERMEDIATE);
    EXPECT_EQ(c.key.key_type, 0);
    EXPECT_EQ(c.key.key.data[5], 0x22);
    EXPECT_EQ(c.not_before, T0);
    EXPECT_EQ(c.not_after, T0 + 77);
    EXPECT_EQ(c.sign_options, 0x01020304u);
    EXPECT_STREQ(c.name, "name");
    EXPECT_EQ(c.raw_length, b.size());
    EXPECT_EQ(Bytes(c.raw, c.raw + c.raw_length), b);
    EXPECT_EQ(c.name, reinterpret_cast<const char*>(c.raw) + 46);

    // Copies point at their own raw bytes.
    vc::Certificate copy = c;
    EXPECT_EQ(copy.name, reinterpret_cast<const char*>(copy.raw) + 46);
    vc::Certificate assigned;
    assigned = c;
    EXPECT_EQ(assigned.name, reinterpret_cast<const char*>(assigned.raw) + 46);

    // A failed read leaves record and position alone.
    Bytes cut = b;
    cut.resize(45);
    vc::Reader short_reader{cut.data(), static_cast<uint32_t>(cut.size()), 0};
    EXPECT_EQ(vc::parse_certificate(copy, short_reader), 103);
    EXPECT_EQ(short_reader.position, 0u);
    EXPECT_STREQ(copy.name, "name");
}

TEST(KeyChainFormat, WritingCutsTextsAndChecksTheRecord) {
    vc::Certificate c = definition(vc::WEBSITE, T0, T0 + 5);
    c.key = vc::Public_Key::zero();
    const std::string seventy(70, 'n');
    const std::string split = std::string(62, 'n') + "\xC3\xA9";
    struct Case {
        std::string name;
        size_t stored;
    };
    for (const Case& k : {Case{seventy, 63}, Case{split, 62}, Case{"short", 5}}) {
        c.name = k.name.c_str();
        uint8_t buf[128];
        vc::Writer w{buf, sizeof buf, 0};
        ASSERT_EQ(vc::write_certificate(c, w), 0);
        EXPECT_EQ(w.position, 42 + k.stored + 1);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + 42), k.name.substr(0, k.stored));

        vc::Reader r{buf, w.position, 0};
        vc::Certificate back;
        ASSERT_EQ(vc::parse_certificate(back, r), 0);
        EXPECT_EQ(back.not_before, c.not_before);
        EXPECT_EQ(back.not_after, c.not_after);
    }

    uint8_t buf[128];
    vc::Writer small{buf, 41, 0};
    c.name = "x";
    EXPECT_EQ(vc::write_certificate(c, small), 104);
    EXPECT_EQ(small.position, 0u);
    vc::Writer fits{buf, 44, 0};
    EXPECT_EQ(vc::write_certificate(c, fits), 0);

    vc::Certificate bad_type = c;
    bad_type.type = 9;
    vc::Writer w{buf, sizeof buf, 0};
    EXPECT_EQ(vc::write_certificate(bad_type, w), 106);
    vc::Certificate no_key = c;
    no_key.key = vc::Public_Key();
    EXPECT_EQ(vc::write_certificate(no_key, w), 3);

    vc::Certificate mask = definition(vc::INTERMEDIATE, T0, T0 + 5, "ca", 0xA0B0C0D0);
    mask.key = vc::Public_Key::zero();
    vc::Writer mw{buf, sizeof buf, 0};
    ASSERT_EQ(vc::write_certificate(mask, mw), 0);
    EXPECT_EQ(Bytes(buf + 42, buf + 46), (Bytes{0xA0, 0xB0, 0xC0, 0xD0}));
    EXPECT_EQ(mw.position, 49u);
}
