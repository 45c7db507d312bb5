// The URL splitter, its percent codec and pair parsers, and the request values built on it: url_from_text (with
// the refused schemes and ports, user information and bracketed IPv6), base addresses, request targets and texts,
// and the "native_http" category.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "test_tools.h"
#include "velmprotobufrpc/http/http_values.h"
#include "velmprotobufrpc/http/url_parser.h"

using namespace com::velmora::http_v2;

TEST(UrlParser, SplitsAtItsDelimiters)
{
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Case cases[] = {
        {"https://h.example:8443/a/b?x=1&y=2#top", "https", "h.example", "8443", "/a/b", "x=1&y=2", "top"},
        {"http://h.example", "http", "h.example", "", "", "", ""},
        {"http://", "http", "", "", "", "", ""},
        {"h.example/path", "", "", "", "", "", ""},
        {"h.example:8080", "h.example", "", "", "", "", ""},
        {"mailto:someone@h.example", "mailto", "", "", "", "", ""},
        {"/name?q=1", "", "name", "", "", "q=1", ""},
        {"http://h.example?q", "http", "h.example", "", "", "q", ""},
        {"http://h.example#f", "http", "h.example", "", "", "", "f"},
        {"http://h.example:", "http", "h.example", "", "", "", ""},
        {"   http://h.example/p  ", "http", "h.example", "", "/p  ", "", ""},
        {"http://h.example/p?q#f?g#h", "http", "h.example", "", "/p", "q", "f?g#h"},
        {"http://u:pw@h.example/p", "http", "u", "pw@h.example", "/p", "", ""},
        {"", "", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = EdUrlParser::from_text(c.text);
        EXPECT_EQ(p->raw_url, c.text);
        EXPECT_EQ(p->scheme, c.scheme);
        EXPECT_EQ(p->host, c.host);
        EXPECT_EQ(p->port, c.port);
        EXPECT_EQ(p->path, c.path);
        EXPECT_EQ(p->query, c.query);
        EXPECT_EQ(p->fragment, c.fragment);
    }
}

TEST(UrlParser, CodecHexPathsAndPairs)
{
    EXPECT_EQ(EdUrlParser::decode_component("a+b%41"), "a bA");
    EXPECT_EQ(EdUrlParser::decode_component("ab%4"), "");
    EXPECT_EQ(EdUrlParser::decode_component("ab%zz"), "");
    EXPECT_EQ(EdUrlParser::encode_component("a b~\xe9-_.*"), "a+b%7E%E9-_.*");
    EXPECT_EQ(EdUrlParser::hex_pair_value('f', '0'), 0xf0);
    EXPECT_THROW(EdUrlParser::hex_pair_value('g', '0'), std::invalid_argument);
    char digits[2];
    EdUrlParser::byte_hex_digits(digits, 0xa7);
    EXPECT_EQ(std::string(digits, 2), "A7");

    std::vector<std::string> segments{"kept"};
    EXPECT_EQ(EdUrlParser::split_path(segments, "/a//b/"), 4);
    EXPECT_EQ(segments, (std::vector<std::string>{"kept", "a", "", "b"}));
    EXPECT_EQ(EdUrlParser::split_path(segments, "a/b"), 4);

    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Pairs pairs;
    EXPECT_EQ(EdUrlParser::parse_pairs_to_list(pairs, "a=1&&b=", false), 2);
    EXPECT_EQ(pairs, (Pairs{{"a", "1"}, {"b", ""}}));
    pairs.clear();
    EXPECT_EQ(EdUrlParser::parse_pairs_to_list(pairs, "a=1&&b=", true), 1);
    pairs.clear();
    EXPECT_EQ(EdUrlParser::parse_pairs_to_list(pairs, "x&a=b=c", false), 2);
    EXPECT_EQ(pairs, (Pairs{{"", "x"}, {"b", "c"}}));
    pairs.clear();
    EXPECT_EQ(EdUrlParser::parse_pairs_to_list(pairs, "   ", false), -1);
    EXPECT_TRUE(pairs.empty());
    std::unordered_map<std::string, std::string> map;
    EXPECT_EQ(EdUrlParser::parse_pairs_to_map(map, "a=1&a=2", false), 2);
    EXPECT_EQ(map.at("a"), "2");
}

// The codec against Python's quote_plus/unquote_plus on random bytes ("*" kept and "~" encoded, as the splitter does).
TEST(UrlParser, CodecAgreesWithPython)
{
    std::mt19937 random(54);
    std::vector<std::string> texts;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        std::string text(1 + random() % 24, '\0');
        for (char& c : text)
            c = static_cast<char>(random() % 256);
        input += velmora_test::to_hex(text) + "\n";
        texts.push_back(text);
    }
    const auto result = velmora_test::run_python(
        "import sys, urllib.parse\n"
        "for line in sys.stdin.read().split():\n"
        "    raw = bytes.fromhex(line)\n"
        "    enc = urllib.parse.quote_plus(raw, safe='*').replace('~', '%7E')\n"
        "    print(enc, urllib.parse.unquote_to_bytes(enc.replace('+', ' ')).hex())\n",
        {}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto lines = velmora_test::tab_fields(result.out);
    size_t index = 0;
    for (const auto& fields : lines) {
        if (fields.empty() || fields[0].empty())
            continue;
        ASSERT_LT(index, texts.size());
        const std::string line = fields[0];
        const size_t blank = line.find(' ');
        const std::string encoded = line.substr(0, blank);
        EXPECT_EQ(EdUrlParser::encode_component(texts[index]), encoded);
        EXPECT_EQ(EdUrlParser::decode_component(encoded), texts[index]);
        EXPECT_EQ(velmora_test::to_hex(EdUrlParser::decode_component(encoded)), line.substr(blank + 1));
        ++index;
    }
    EXPECT_EQ(index, texts.size());
}

TEST(HttpValues, UrlFromText)
{
    struct Case {
        const char* text;
        bool valid;
        int scheme;
        const char* host;
        uint16_t port;
        const char* path;
        const char* query;
        const char* fragment;
    };
    const Case cases[] = {
        {"http://h.example", true, 0, "h.example", 80, "", "", ""},
        {"https://h.example:8443/p?q=1#frag", true, 1, "h.example", 8443, "/p", "q=1", "frag"},
        {"HTTPS://h.example", true, 1, "h.example", 443, "", "", ""},
        {"HtTp://h.example:81", true, 0, "h.example", 81, "", "", ""},
        {"https://[::1]:4443/p", true, 1, "::1", 4443, "/p", "", ""},
        {"https://user:secret@h.example/", true, 1, "h.example", 443, "/", "", ""},
        {"https://h.example:/x", true, 1, "h.example", 443, "/x", "", ""},
        {"http://h.example?q", true, 0, "h.example", 80, "", "q", ""},
        {"ftp://h.example/x", false, 0, "", 80, "", "", ""},
        {"h.example/x", false, 0, "", 80, "", "", ""},
        {"/h.example/x", false, 0, "", 80, "", "", ""},
        {"", false, 0, "", 80, "", "", ""},
        {"https://", false, 0, "", 80, "", "", ""},
        {"https:///path", false, 0, "", 80, "", "", ""},
        {"https://h.example:abc/", false, 0, "", 80, "", "", ""},
        {"https://h.example:70000/", false, 0, "", 80, "", "", ""},
        {"https://h.example:0/", false, 0, "", 80, "", "", ""},
        {"https://[::1/", false, 0, "", 80, "", "", ""},
        {"https://[nope]/", false, 0, "", 80, "", "", ""},
        {"https://h.example/a b", false, 0, "", 80, "", "", ""},
        {"https://h.example/a\r\nX-Injected: 1", false, 0, "", 80, "", "", ""},
        // The authority comes right after the scheme's "//", never from a "://" further on.
        {"http:/host/", false, 0, "", 80, "", "", ""},
        {"http:/x?://evil.example/", false, 0, "", 80, "", "", ""},
        {"http:evil.example", false, 0, "", 80, "", "", ""},
        {"https:x/y#://evil.example", false, 0, "", 80, "", "", ""},
        {"https://h.example/p?next=http://evil.example/", true, 1, "h.example", 443, "/p", "next=http://evil.example/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const URL url = url_from_text(c.text);
        EXPECT_EQ(url.valid, c.valid);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.query, c.query);
        EXPECT_EQ(url.fragment, c.fragment);
    }
}

// On every valid URL without user information or brackets, url_from_text takes the splitter's fields.
TEST(HttpValues, UrlFromTextAgreesWithTheSplitter)
{
    std::mt19937 random(7);
    const char* schemes[] = {"http", "https", "HTTP", "Https"};
    const char* hosts[] = {"h.example", "127.0.0.1", "a-b.c", "x"};
    const char* ports[] = {"", ":1", ":80", ":65535", ":8443"};
    const char* paths[] = {"", "/", "/a/b", "/a%20b", "/~x/"};
    const char* queries[] = {"", "?", "?a=1", "?a=1&b=2/3"};
    const char* fragments[] = {"", "#", "#f", "#f?g"};
    for (int i = 0; i < 500; ++i) {
        const std::string text = std::string(schemes[random() % 4]) + "://" + hosts[random() % 4] +
                                 ports[random() % 5] + paths[random() % 5] + queries[random() % 4] +
                                 fragments[random() % 4];
        SCOPED_TRACE(text);
        const URL url = url_from_text(text);
        const auto split = EdUrlParser::from_text(text);
        ASSERT_TRUE(url.valid);
        EXPECT_EQ(url.host, split->host);
        EXPECT_EQ(url.port, split->port.empty() ? (url.scheme == 1 ? 443 : 80) : std::stoi(split->port));
        EXPECT_EQ(url.path, split->path);
        EXPECT_EQ(url.query, split->query);
        EXPECT_EQ(url.fragment, split->fragment);
    }
}

TEST(HttpValues, AddressesTargetsAndTexts)
{
    URL url;
    url.valid = true;
    url.host = "h.example";
    EXPECT_EQ(base_address(url), "http://h.example:80");
    EXPECT_EQ(request_target(url), "/");  // an empty path would break the request line
    EXPECT_EQ(url_to_text(url, true), "http://h.example");
    url.scheme = 1;
    url.port = 8443;
    url.path = "/p";
    url.query = "q";
    url.fragment = "f";
    EXPECT_EQ(base_address(url), "https://h.example:8443");
    EXPECT_EQ(request_target(url), "/p?q");  // the fragment never goes out
    EXPECT_EQ(url_to_text(url, true), "https://h.example:8443/p?q#f");
    EXPECT_EQ(url_to_text(url, false), "https://h.example:8443/p");
    url.path.clear();
    EXPECT_EQ(request_target(url), "/?q");
    url.scheme = 2;
    EXPECT_EQ(base_address(url), "https://h.example:8443");
    EXPECT_EQ(base_address(url_from_text("https://[::1]/x")), "https://[::1]:443");
    EXPECT_EQ(url_to_text(url_from_text("https://[::1]:443/x"), true), "https://[::1]/x");
    EXPECT_EQ(url_to_text(URL{}, true), "");
}

TEST(HttpValues, NativeHttpCategory)
{
    EXPECT_STREQ(native_http_category().name(), "native_http");
    EXPECT_EQ(&native_http_category(), &native_http_category());
    EXPECT_EQ(native_http_category().message(0), "No error");
    EXPECT_EQ(native_http_category().message(1), "Canceled");
    EXPECT_EQ(native_http_category().message(2), "SSL error");
    EXPECT_EQ(native_http_category().message(7), "Unknown error");
    EXPECT_EQ(error_text({std::error_code(1, native_http_category()), "file not found"}), "Canceled: file not found");
    EXPECT_EQ(error_text({std::error_code(0, native_http_category()), ""}), "No error");
    EXPECT_NE(std::error_code(1, native_http_category()), std::error_code(1, std::generic_category()));
    const Options defaults;
    EXPECT_TRUE(defaults.headers.empty());
    EXPECT_TRUE(defaults.user_agent.empty());
    EXPECT_FALSE(defaults.keep_alive);
    EXPECT_FALSE(defaults.proxy.has_value());
    EXPECT_EQ(defaults.timeout_seconds, 60);
}
