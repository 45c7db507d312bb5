#include "velmora_common_lib/src/commandbuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandescaping_kernels.h"

using com::velmora::CommandBuilder;
using com::velmora::escapeCommandValue;
using com::velmora::isValidCommandKey;
using com::velmora::popPathComponent;
using com::velmora::unescapeCommandValue;
using com::velmora::unescapePaddedCommandValue;
using com::velmora::unescapePaddedCommandValueInto;
using com::velmora::escaping_detail::availableUnescapeKernels;
using com::velmora::escaping_detail::Unescape_Kernel;
using com::velmora::escaping_detail::unescapeWith;
using namespace std::string_literals;
using namespace std::string_view_literals;

TEST(CommandBuilder, WritesWordParametersAndGroups) {
    CommandBuilder b("clientupdate"sv);
    b.addParam("client_input_muted", true);
    b.addParam("client_nickname", "Bob Smith", true);
    EXPECT_EQ(b.toString(), "clientupdate client_input_muted=1 client_nickname=Bob\\sSmith");

    CommandBuilder m("clientmute"sv);
    m.addParam("clid", uint16_t{1});
    m.nextGroup();
    m.addParam("clid", uint16_t{2});
    m.nextGroup();
    EXPECT_EQ(m.toString(), "clientmute clid=1|clid=2");
    EXPECT_EQ(m.size(), std::string("clientmute clid=1|clid=2|").size());  // the "|" is only hidden
}

TEST(CommandBuilder, EmptyValuesKeysAndWords) {
    CommandBuilder b("cmd"sv);
    b.addParam("k", "", true);
    b.addParam("", "v", false);
    b.addParam("e", std::string_view(), false);
    b.addToken("");
    EXPECT_EQ(b.toString(), "cmd k =v e");

    CommandBuilder empty(""sv);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.toString(), "");
    EXPECT_TRUE(empty.isBare());

    CommandBuilder pipes;
    pipes.nextGroup();
    pipes.nextGroup();
    EXPECT_EQ(pipes.toString(), "");
}

// The blank goes before every item except after a "|", whichever call wrote that "|" last.
TEST(CommandBuilder, NoBlankAfterABarWhateverWroteIt) {
    struct Case {
        const char* what;
        void (*write)(CommandBuilder&);
        const char* expected;
    };
    const Case table[] = {
        {"group", [](CommandBuilder& b) { b.nextGroup(); }, "c|x=1"},
        {"token", [](CommandBuilder& b) { b.addToken("t|"); }, "c t|x=1"},
        {"plain value", [](CommandBuilder& b) { b.addParam("k", "v|", false); }, "c k=v|x=1"},
        {"escaped value", [](CommandBuilder& b) { b.addParam("k", "v|", true); }, "c k=v\\p x=1"},
        {"value after a bar", [](CommandBuilder& b) { b.nextGroup(); b.addParam("k", "v", false); }, "c|k=v x=1"},
        {"byte", [](CommandBuilder& b) { b.putByte('|'); }, "c|x=1"},
        {"long plain value", [](CommandBuilder& b) { b.addParam("k", std::string(3000, 'v') + "|", false); },
         nullptr},
    };
    for (const Case& c : table) {
        CommandBuilder b("c"sv);
        c.write(b);
        b.addParam("x", uint32_t{1});
        const std::string text = b.toString();
        if (c.expected != nullptr) {
            EXPECT_EQ(text, c.expected) << c.what;
        } else {
            EXPECT_EQ(text, "c k=" + std::string(3000, 'v') + "|x=1") << c.what;
        }
    }
}

TEST(CommandBuilder, TypedValues) {
    CommandBuilder b("t"sv);
    b.addParam("f", 0.1f);
    b.addParam("d", -2.0);
    b.addParam("u16", uint16_t{65535});
    b.addParam("u32", uint32_t{4294967295u});
    b.addParam("i32", int32_t{-2147483647 - 1});
    b.addParam("u64", uint64_t{18446744073709551615u});
    b.addParam("no", false);
    EXPECT_EQ(b.toString(),
              "t f=0.1000 d=-2.0000 u16=65535 u32=4294967295 i32=-2147483648 u64=18446744073709551615 no=0");
}

TEST(CommandBuilder, AppendAndIsBare) {
    CommandBuilder inner("x=1"sv);
    inner.addParam("y", uint32_t{2});
    CommandBuilder outer("outer"sv);
    outer.append(inner);
    EXPECT_EQ(outer.toString(), "outer x=1 y=2");
    EXPECT_FALSE(outer.isBare());

    // The blank rule applies to an empty builder too.
    CommandBuilder word("w"sv);
    EXPECT_TRUE(word.isBare());
    word.append(CommandBuilder());
    EXPECT_EQ(word.toString(), "w ");

    CommandBuilder withNul;
    withNul.addToken("a\0b"sv);
    EXPECT_FALSE(withNul.isBare());
    CommandBuilder withPipe("a"sv);
    withPipe.nextGroup();
    EXPECT_FALSE(withPipe.isBare());

    // After a "|" no blank is written.
    CommandBuilder grouped("g"sv);
    grouped.nextGroup();
    grouped.append(inner);
    EXPECT_EQ(grouped.toString(), "g|x=1 y=2");
}

TEST(CommandBuilder, BlocksOfTwoKilobytes) {
    CommandBuilder b;
    b.addToken(std::string(2048, 'a'));
    EXPECT_EQ(b.blockCount(), 1u);
    EXPECT_EQ(b.capacity(), 2048u);
    b.putByte('b');
    EXPECT_EQ(b.blockCount(), 2u);
    EXPECT_EQ(b.lastByte(), 'b');

    // Text across several blocks survives copy, assignment, move, swap and self-append byte for byte.
    std::string text;
    for (int i = 0; i < 5000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    CommandBuilder big;
    big.addToken(text);
    EXPECT_EQ(big.blockCount(), 3u);
    CommandBuilder copy(big);
    EXPECT_EQ(copy.toString(), text);
    CommandBuilder assigned("old"sv);
    assigned = big;
    EXPECT_EQ(assigned.toString(), text);
    assigned = assigned;  // self-assignment keeps the text
    EXPECT_EQ(assigned.toString(), text);
    CommandBuilder appended("p"sv);
    appended.append(big);
    EXPECT_EQ(appended.toString(), "p " + text);
    big.append(big);
    EXPECT_EQ(big.toString(), text + " " + text);

    CommandBuilder moved(std::move(copy));
    EXPECT_EQ(moved.toString(), text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the source is left empty
    CommandBuilder other("z"sv);
    swap(moved, other);
    EXPECT_EQ(moved.toString(), "z");
    EXPECT_EQ(other.toString(), text);

    other.reset("again"sv);
    EXPECT_EQ(other.toString(), "again");
    EXPECT_EQ(other.blockCount(), 1u);
    other.clear();
    EXPECT_EQ(other.blockCount(), 0u);
    EXPECT_EQ(other.lastByte(), '\0');
}

TEST(CommandBuilder, ReserveAndFinders) {
    CommandBuilder b;
    b.reserve(4097);
    EXPECT_EQ(b.blockCount(), 3u);
    EXPECT_TRUE(b.empty());

    std::string text = std::string(2047, 'x') + "|yy z";  // "|" at 2047, a block boundary behind it
    b.addToken(text);
    EXPECT_EQ(b.find('|'), 2047);
    EXPECT_EQ(b.find('|', 2048), -1);
    EXPECT_EQ(b.find('z', 100), 2051);
    EXPECT_EQ(b.findFirstOf(" z", 0), 2050);
    EXPECT_EQ(b.findFirstOf("q", 0), -1);
    EXPECT_EQ(b.findFirstNotOf('x', 0), 2047);
    EXPECT_EQ(b.findFirstNotOf('y', 2048), 2050);
    EXPECT_EQ(b.find('x', 99999), -1);
}

TEST(CommandEscaping, EveryEscapedByteAndItsSequence) {
    struct Case {
        char byte;
        const char* sequence;
    };
    const Case table[] = {{'\\', "\\\\"}, {'/', "\\/"}, {' ', "\\s"}, {'|', "\\p"}, {7, "\\a"}, {8, "\\b"},
                          {9, "\\t"},     {10, "\\n"},  {11, "\\v"}, {12, "\\f"}, {13, "\\r"}};
    for (const Case& c : table) {
        std::string value = "x"s + c.byte + "y";
        EXPECT_EQ(escapeCommandValue(value), "x"s + c.sequence + "y") << int(c.byte);
        EXPECT_EQ(unescapeCommandValue("x"s + c.sequence + "y"), value) << int(c.byte);
    }
    // Nothing else is escaped: NUL, other control bytes, "=", and bytes of 128 and more.
    std::string plain = "a=b"s + '\0' + "\x01\x1f\x7f\xc3\xa9\xff";
    EXPECT_EQ(escapeCommandValue(plain), plain);
}

// Values are scanned sixteen bytes at a time: every byte value, at every place of a block and past it, comes
// out as the byte-by-byte rule says.
TEST(CommandEscaping, EscapeInBlocksMatchesEveryPosition) {
    auto expectedOf = [](const std::string& value) {
        std::string out;
        for (char c : value) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '/': out += "\\/"; break;
                case ' ': out += "\\s"; break;
                case '|': out += "\\p"; break;
                case 7: out += "\\a"; break;
                case 8: out += "\\b"; break;
                case 9: out += "\\t"; break;
                case 10: out += "\\n"; break;
                case 11: out += "\\v"; break;
                case 12: out += "\\f"; break;
                case 13: out += "\\r"; break;
                default: out += c;
            }
        }
        return out;
    };
    for (int byte = 0; byte < 256; ++byte) {
        for (size_t length : {size_t{16}, size_t{17}, size_t{33}, size_t{40}}) {
            for (size_t at = 0; at < length; at += (length > 17 ? 3 : 1)) {
                std::string value(length, 'a');
                value[at] = static_cast<char>(byte);
                if (at % 2 == 0) value[length - 1 - at] = ' ';  // a second escape elsewhere, or none
                SCOPED_TRACE(testing::Message() << byte << " at " << at << " of " << length);
                EXPECT_EQ(escapeCommandValue(value), expectedOf(value));
                CommandBuilder b;
                b.addParam("k", value, true);
                EXPECT_EQ(b.toString(), "k=" + expectedOf(value));
            }
        }
    }
}

TEST(CommandEscaping, ReturnsTheInputWhenNothingNeedsEscaping) {
    std::string scratch = "stale";
    std::string_view clean = "nothing_to_do";
    std::string_view r = escapeCommandValue(clean, scratch);
    EXPECT_EQ(r.data(), clean.data());
    EXPECT_EQ(scratch, "stale");

    std::string value = "a|b/c\\d\ne";
    const std::string& ref = escapeCommandValue(value, scratch);
    EXPECT_EQ(&ref, &scratch);
    EXPECT_EQ(ref, "a\\pb\\/c\\\\d\\ne");
    EXPECT_EQ(unescapeCommandValue(ref), value);
    std::string cleanString = "clean";
    EXPECT_EQ(&escapeCommandValue(cleanString, scratch), &cleanString);
}

// Long values are read in blocks (of 16 or 64 bytes): escapes at and across every block boundary, runs of
// backslashes, and escaped bytes of 128 or more (which stand for nothing) must come out as byte by byte, with
// every way of unescaping this machine has.
TEST(CommandEscaping, UnescapeInBlocksMatchesEveryPosition) {
    struct Piece {
        const char* escaped;
        std::string plain;
    };
    const Piece pieces[] = {{"\\s", " "},    {"\\\\", "\\"}, {"\\\\\\p", "\\|"}, {"\\\xc3", ""},
                            {"\\q", "q"},    {"\xc3\xa9", "\xc3\xa9"}};
    for (const Unescape_Kernel kernel : availableUnescapeKernels()) {
        SCOPED_TRACE(static_cast<int>(kernel));
        for (const Piece& piece : pieces) {
            for (size_t before = 0; before < 140; ++before) {
                for (size_t after : {size_t{0}, size_t{1}, size_t{17}, size_t{70}}) {
                    const std::string text = std::string(before, 'a') + piece.escaped + std::string(after, 'b');
                    const std::string expected = std::string(before, 'a') + piece.plain + std::string(after, 'b');
                    SCOPED_TRACE(text);
                    std::string out(5, 'z');
                    unescapeWith(kernel, text, out, false);
                    EXPECT_EQ(out, expected);
                    // The padded form may read 32 bytes past the text, and writes over what the buffer held.
                    const std::string padded = text + std::string(32, '\\');
                    unescapeWith(kernel, std::string_view(padded).substr(0, text.size()), out, true);
                    EXPECT_EQ(out, expected);
                }
            }
        }
        for (size_t length = 0; length < 140; ++length) {
            const std::string text = std::string(length, 'a') + "\\";  // a trailing lone backslash is dropped
            std::string out;
            unescapeWith(kernel, text, out, false);
            EXPECT_EQ(out, std::string(length, 'a'));
            const std::string padded = text + std::string(32, 's');
            unescapeWith(kernel, std::string_view(padded).substr(0, text.size()), out, true);
            EXPECT_EQ(out, std::string(length, 'a'));
        }
        // A run of backslashes across a block boundary, of every length and start: the run's parity, not the
        // block, decides which byte after it is escaped.
        for (size_t start = 50; start < 70; ++start) {
            for (size_t run = 1; run < 80; ++run) {
                const std::string text = std::string(start, 'a') + std::string(run, '\\') + "sx";
                std::string expected = std::string(start, 'a') + std::string(run / 2, '\\') + (run % 2 ? " x" : "sx");
                std::string out;
                unescapeWith(kernel, text, out, false);
                EXPECT_EQ(out, expected) << start << " " << run;
            }
        }
        std::string value;
        for (int i = 0; i < 300; ++i) value += static_cast<char>(i * 7 % 256);
        std::string out;
        unescapeWith(kernel, escapeCommandValue(value), out, false);
        EXPECT_EQ(out, value);
    }
    // The public functions use one of them.
    EXPECT_EQ(unescapeCommandValue("a\\sb\\\\\\pc"), "a b\\|c");
}

// Several escapes in one block (each squeezing the output by one byte), next to runs of backslashes, escaped
// high bytes and a lone backslash at the end: every text of a dense mix comes out as the byte-by-byte rule says,
// with every way of unescaping.
TEST(CommandEscaping, UnescapeOfDenseEscapesMatchesTheByteRule) {
    auto expectedOf = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\') {
                out += text[i];
            } else if (++i < text.size()) {
                const auto b = static_cast<unsigned char>(text[i]);
                if (b >= 128) continue;
                switch (b) {
                    case 'a': out += '\a'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'p': out += '|'; break;
                    case 'r': out += '\r'; break;
                    case 's': out += ' '; break;
                    case 't': out += '\t'; break;
                    case 'v': out += '\v'; break;
                    default: out += static_cast<char>(b);
                }
            }
        }
        return out;
    };
    const std::string alphabet = "\\\\\\\\sspnatbfrvqx/`w\x7f\xc3\x80 0";  // backslashes weigh most
    uint32_t state = 12345;
    auto random = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const std::vector<Unescape_Kernel> kernels = availableUnescapeKernels();
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        const size_t length = random() % 200;
        for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        // Blocks of plain bytes in between, so that escapes land on every place of a block.
        if (round % 3 == 0) text.insert(random() % (text.size() + 1), std::string(random() % 70, 'm'));
        SCOPED_TRACE(testing::PrintToString(text));
        const std::string expected = expectedOf(text);
        EXPECT_EQ(unescapeCommandValue(text), expected);
        const std::string padded = text + std::string(32, round % 2 ? '\\' : '\xff');
        for (const Unescape_Kernel kernel : kernels) {
            std::string out(round % 7, 'z');
            unescapeWith(kernel, text, out, false);
            EXPECT_EQ(out, expected) << static_cast<int>(kernel);
            unescapeWith(kernel, std::string_view(padded).substr(0, text.size()), out, true);
            EXPECT_EQ(out, expected) << static_cast<int>(kernel);
        }
    }
}

// Values written side by side into one buffer: each comes out as the byte rule says, and nothing is written
// past the room the call is given (the text's length and 16 bytes), whatever the length or the place of an
// escape; an empty value may come as a view without a pointer.
TEST(CommandEscaping, UnescapeIntoABufferStaysInItsRoom) {
    EXPECT_EQ(unescapePaddedCommandValueInto(std::string_view(), nullptr), nullptr);
    for (size_t length = 1; length < 80; ++length) {
        for (size_t escapeAt = 0; escapeAt <= length; ++escapeAt) {
            std::string text(length, 'k');
            std::string expected = text;
            if (escapeAt < length) {
                text[escapeAt] = '\\';  // escapes the byte after it, or is a trailing lone backslash
                expected = text.substr(0, escapeAt) + (escapeAt + 1 < length ? "k" : "") +
                           (escapeAt + 2 < length ? text.substr(escapeAt + 2) : "");
            }
            const std::string padded = text + std::string(32, '\\');
            std::string room(length + 16 + 8, '#');
            char* end = unescapePaddedCommandValueInto(std::string_view(padded).substr(0, length), room.data());
            ASSERT_EQ(std::string(room.data(), end), expected) << length << " " << escapeAt;
            EXPECT_EQ(room.substr(length + 16), std::string(8, '#')) << length << " " << escapeAt;
        }
    }
}

TEST(CommandEscaping, UnescapeOfOddInput) {
    EXPECT_EQ(unescapeCommandValue("a\\qb"), "aqb");
    EXPECT_EQ(unescapeCommandValue("ab\\"), "ab");
    EXPECT_EQ(unescapeCommandValue("\\"), "");
    EXPECT_EQ(unescapeCommandValue("a\\\xc3\xa9z"), "a\xa9z");  // both bytes of backslash + 0xC3 go
    EXPECT_EQ(unescapeCommandValue("\\s\\s"), "  ");
    EXPECT_EQ(unescapeCommandValue(""), "");
}

TEST(CommandEscaping, KeyCharacterSet) {
    EXPECT_TRUE(isValidCommandKey("client_nickname"));
    EXPECT_TRUE(isValidCommandKey("a-b"));
    EXPECT_TRUE(isValidCommandKey("ABCxyz0189_-"));
    EXPECT_TRUE(isValidCommandKey(""));
    for (std::string_view bad : {"a b"sv, "a=b"sv, "a|b"sv, "a\xc3\xa9"sv, "\x80"sv, "a.b"sv, "a\0"sv})
        EXPECT_FALSE(isValidCommandKey(bad)) << bad;
}

TEST(CommandEscaping, PopPathComponentWalksFromTheRoot) {
    std::string path = "Lobby/Sub\\/Room/Leaf";
    EXPECT_EQ(popPathComponent(path), "Lobby");
    EXPECT_EQ(path, "Sub\\/Room/Leaf");
    EXPECT_EQ(popPathComponent(path), "Sub/Room");
    EXPECT_EQ(popPathComponent(path), "Leaf");
    EXPECT_EQ(path, "");
    EXPECT_EQ(popPathComponent(path), "");

    // An escaped backslash before "/" does not hide the "/"; escaped blanks are unescaped.
    std::string tricky = "a\\\\/b\\sc/";
    EXPECT_EQ(popPathComponent(tricky), "a\\");
    EXPECT_EQ(popPathComponent(tricky), "b c");
    EXPECT_EQ(tricky, "");
    std::string trailing = "end\\";
    EXPECT_EQ(popPathComponent(trailing), "end");
    EXPECT_EQ(trailing, "");
}
