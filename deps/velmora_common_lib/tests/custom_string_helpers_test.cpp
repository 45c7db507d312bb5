#include "velmora_common_lib/src/custom_string_helpers.h"

#include <gtest/gtest.h>

#include "recording_log_sink.h"
#include "test_tools.h"
#include "velmlog/src/lib/log.h"

#include <string>
#include <vector>

using namespace com::velmora;

namespace {

constexpr unsigned int kInvalid = 0x0602;

// Every statement of the script in order, stopping at the end marker; `error` holds the last call's result.
std::vector<std::string> all_statements(const std::string& script, unsigned int& error)
{
    std::vector<std::string> out;
    size_t position = 0;
    error = 0;
    for (int guard = 0; position != kSqlStatementEnd && guard < 1000; ++guard)
        out.push_back(next_sql_statement(script, position, error));
    return out;
}

}  // namespace

TEST(TextReplace, ReplacesWithoutRescanningTheReplacement)
{
    struct Case {
        std::string search, replacement, subject, expected;
    };
    const Case cases[] = {
        {"a", "aa", "aaa", "aaaaaa"},
        {"", "x", "abc", "abc"},
        {"\\", "/", "C:\\dir\\file", "C:/dir/file"},
        {"aa", "b", "aaaaa", "bba"},
        {"x", "", "axbxc", "abc"},
        {"zz", "y", "abc", "abc"},
        {"abc", "X", "abc", "X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_all(c.search, c.replacement, c.subject), c.expected) << c.subject;
        const std::wstring ws(c.search.begin(), c.search.end()), wr(c.replacement.begin(), c.replacement.end()),
            wsub(c.subject.begin(), c.subject.end()), wexp(c.expected.begin(), c.expected.end());
        EXPECT_EQ(replace_all_wide(ws, wr, wsub), wexp) << c.subject;
    }
    EXPECT_EQ(replace_all_wide(L"\u00e9", L"\U0001F600", L"caf\u00e9 \u00e9"), L"caf\U0001F600 \U0001F600");
}

TEST(TextBytes, RemovesCharacterAndMapsAsciiCase)
{
    EXPECT_EQ(remove_character("a-b--c-", '-'), "abc");
    EXPECT_EQ(remove_character(std::string("a\0b", 3), '\0'), "ab");
    EXPECT_EQ(to_lower_bytes("MiXeD 123 \xC3\x84"), "mixed 123 \xC3\x84");
    EXPECT_EQ(to_upper_bytes("MiXeD 123 \xC3\xA4"), "MIXED 123 \xC3\xA4");
}

TEST(TextEllipsis, ShortensToTheMaximum)
{
    const std::string ten = "0123456789";
    struct Case {
        uint32_t max;
        std::string expected;
    };
    const Case cases[] = {{10, ten}, {11, ten}, {8, "01234..."}, {3, "..."}, {2, "..."}, {0, "..."}, {4, "0..."}};
    for (const auto& c : cases)
        EXPECT_EQ(truncate_with_ellipsis(ten, c.max), c.expected) << c.max;
}

TEST(TextEllipsis, NeverCutsInsideAUtf8Sequence)
{
    const std::string text = "ab\xE2\x82\xAC\xF0\x9F\x98\x80xyz";  // a b euro grinning-face x y z (12 bytes)
    struct Case {
        uint32_t max;
        std::string expected;
    };
    const Case cases[] = {
        {6, "ab..."},
        {7, "ab..."},
        {8, "ab\xE2\x82\xAC..."},
        {11, "ab\xE2\x82\xAC..."},
        {12, text},
    };
    for (const auto& c : cases)
        EXPECT_EQ(truncate_with_ellipsis(text, c.max), c.expected) << c.max;
}

TEST(SqlStatements, SplitsAtSemicolonsOutsideQuotes)
{
    struct Case {
        std::string script;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"SELECT 1;", {"SELECT 1;"}},
        {"A;\nB;", {"A;", "\nB;", ""}},
        {"A;B", {"A;", "B"}},
        {"A", {"A"}},
        {"", {""}},
        {"INSERT INTO t VALUES('a;b');X;", {"INSERT INTO t VALUES('a;b');", "X;", ""}},
        {"SELECT 'it''s;';Y", {"SELECT 'it''s;';", "Y"}},
        {"SELECT \"a;b\";", {"SELECT \"a;", "b\";", ""}},
        {"SELECT '\\';x';", {"SELECT '\\';", "x';"}},  // the second ends in an unclosed quote
    };
    for (const auto& c : cases) {
        unsigned int error = 1;
        auto got = all_statements(c.script, error);
        if (c.script == cases[8].script) {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], c.expected[0]);
            EXPECT_EQ(got[1], "");
            EXPECT_EQ(error, kInvalid);
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.script;
        EXPECT_EQ(error, 0u) << c.script;
    }
}

TEST(SqlStatements, EndMarkerStaysAndOutOfRangePositionEnds)
{
    const std::string script = "A;B;";
    size_t position = kSqlStatementEnd;
    unsigned int error = 7;
    EXPECT_EQ(next_sql_statement(script, position, error), "");
    EXPECT_EQ(position, kSqlStatementEnd);
    EXPECT_EQ(error, 0u);
    position = 99;
    EXPECT_EQ(next_sql_statement(script, position, error), "");
    EXPECT_EQ(position, kSqlStatementEnd);
}

// An unclosed quote is bad input: it is reported to the caller and the process goes on.
TEST(SqlStatements, UnclosedQuoteIsAReportedError)
{
    size_t position = 0;
    unsigned int error = 0;
    const std::string script = "CREATE TABLE t(a);INSERT INTO t VALUES('secret;";
    EXPECT_EQ(next_sql_statement(script, position, error), "CREATE TABLE t(a);");
    EXPECT_EQ(error, 0u);
    velmora_test::Recording_Sink sink;
    EXPECT_EQ(next_sql_statement(script, position, error), "");
    EXPECT_EQ(error, kInvalid);
    EXPECT_EQ(position, kSqlStatementEnd);
    // Reported below CRITICAL, and without the script's content.
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].level, com::velmora::logging::LogLevel_WARNING);
    EXPECT_EQ(sink.entries[0].channel, "StringHelp");
    EXPECT_EQ(sink.entries[0].message.find("secret"), std::string::npos) << sink.entries[0].message;
}

TEST(SqlStatements, EveryStatementExecutesInSqlite)
{
    const std::string script =
        "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);\n"
        "INSERT INTO notes(body) VALUES('semi;colon');\n"
        "INSERT INTO notes(body) VALUES('it''s; quoted ''twice''');\n"
        "-- a comment line\n"
        "INSERT INTO notes(body) VALUES('multi\nline;');\n"
        "UPDATE notes SET body = body || ';' WHERE id = 1;\n"
        "CREATE TABLE \"odd name\"(x);"
        "INSERT INTO \"odd name\" VALUES(1)";
    unsigned int error = 1;
    auto statements = all_statements(script, error);
    ASSERT_EQ(error, 0u);
    ASSERT_EQ(statements.size(), 7u);
    velmora_test::Temp_Dir dir;
    const std::string db = (dir.path() / "script.sqlite").string();
    for (const auto& statement : statements) {
        auto r = velmora_test::run_process({"sqlite3", "-bail", db}, statement);
        ASSERT_EQ(r.exit_code, 0) << statement << "\n" << r.err;
        EXPECT_EQ(r.err, "") << statement;
    }
    auto r = velmora_test::run_process({"sqlite3", db}, "SELECT body FROM notes ORDER BY id; SELECT x FROM \"odd name\";");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "semi;colon;\nit's; quoted 'twice'\nmulti\nline;\n1\n");
}

TEST(NumberBeforeClosingBracket, ReadsTheDigitsAfterTheLastBlank)
{
    struct Case {
        std::string text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"Server 1234M)", 1234},
        {"Server 1234)", 1234},
        {"(x 5) name 77M)", 77},
        {"a 18446744073709551615)", 18446744073709551615ull},
        {"a 18446744073709551616)", 0},
        {"no-blank-1234M)", 0},
        {"Server 1234", 0},
        {"Server 12a4M)", 0},
        {"Server -5)", 0},
        {"Server )", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_before_closing_bracket(c.text), c.expected) << c.text;
}

TEST(SplitTrimmed, CutsAndTrimsEveryPiece)
{
    struct Case {
        std::string text;
        std::string trim;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a , b,,", " ", {"a", "b", "", ""}},
        {"", " ", {}},
        {",", " ", {"", ""}},
        {" a ,  ", " ", {"a", ""}},
        {" a , b ", "", {" a ", " b "}},
        {"\tx\r\n,y", "\t\r\n", {"x", "y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_trimmed(c.text, ',', c.trim), c.expected) << c.text;
}

TEST(SplitTrimmedDeathTest, TrimSetHoldingTheDelimiterIsACallerError)
{
    EXPECT_EXIT(split_trimmed("a,b", ',', " ,"), testing::ExitedWithCode(1), "");
}

TEST(JoinWith, PutsSeparatorBetweenTexts)
{
    EXPECT_EQ(join_with({"only"}, ", "), "only");
    EXPECT_EQ(join_with({}, ", "), "");
    EXPECT_EQ(join_with({"a", "", "c"}, ", "), "a, , c");
}

TEST(ParsePortNumber, ReadsLeadingDecimalInPortRange)
{
    struct Case {
        std::string text;
        uint16_t expected;
    };
    const Case cases[] = {
        {"9987", 9987}, {"  80", 80}, {"+443", 443}, {"65535", 65535}, {"65536", 0}, {"-1", 0},
        {"0", 0}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"99999999999", 0}, {"-99999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_port_number(c.text), c.expected) << c.text;
}

TEST(ParseHostAndPort, AcceptsHostColonPortAndBracketedIpv6)
{
    struct Case {
        std::string text;
        bool valid;
        std::string host;
        uint16_t port;
    };
    const Case cases[] = {
        {"voice.example.com:9987", true, "voice.example.com", 9987},
        {"[::1]:9987", true, "::1", 9987},
        {"[fe80::1%eth0]:1", true, "fe80::1%eth0", 1},
        {":9987", true, "", 9987},
        {"[127.0.0.1]:9987", true, "[127.0.0.1]", 9987},  // one colon: brackets stay
        {"[::1]", false, "", 0},
        {"::1", false, "", 0},
        {"fe80::1:9987", false, "", 0},
        {"host", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:-1", false, "", 0},
        {"host:", false, "", 0},
        {"[a:b]:1", false, "", 0},        // one colon inside the brackets is not IPv6
        {"[::1:5", false, "", 0},         // no closing bracket
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        auto r = parse_host_and_port(c.text);
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.host, c.host) << c.text;
        EXPECT_EQ(r.port, c.port) << c.text;
    }
}
