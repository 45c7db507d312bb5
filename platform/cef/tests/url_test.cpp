// URL helpers against references: URL parts against node's URL class for http(s) and ws(s), MIME types
// against the system's /etc/mime.types; and the decoding rules that keep paths and commands safe.
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cef/url.h"
#include "engine_fixture.h"
#include "test_tools.h"

namespace {

using namespace velmora_cef_test;

// Each entry goes both to parse_url and to node, so a new case needs no expected value here.
// Entries must be valid UTF-8, because the JSON library refuses to dump other bytes. One literal
// is split before "cher" since the hex escape in front of it would otherwise take in the c.
const std::vector<std::string> kUrls = {
    "http://example.com",
    "HTTP://EXAMPLE.COM/A/B?Q=1#F",
    "https://user:pa ss@host:443/p",
    "http://user@h/",
    "http://host:80/",
    "http://host:8080/x",
    "http://h:0/",
    "http://h:/",
    "ws://host:80/chat",
    "wss://h/x?y",
    "https://H.Example.COM./x",
    "http://h/a/./b/../c",
    "http://h/a/%2e%2E/b",
    "http://h/a/..",
    "http://h/a b<>\"`{}^|",
    "http://h/?q=a b'\"<>`",
    "ws://h/?q='",
    "http://h/#frag ment`\"<>",
    "http://h/a?b#c#d",
    "https://h/%7e?%7e",
    "http://h/\xc3\xa9?\xc3\xa9#\xc3\xa9",
    "http://example.com\\path\\x",
    "  http://trim.me/\t\n ",
    "http:///nohost",
    "http://%41.com/",
    "http://0x7f.1/",
    "http://192.168.0.1./",
    "http://1.2.3/",
    "http://0300.0250.0.1/",
    "http://4294967295/",
    "http://[::1]:8080/",
    "http://[2001:DB8:0:0:0:0:0:1]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://b\xc3\xbc" "cher.example/",
    "https://\xe6\x97\xa5\xe6\x9c\xac.jp/",
    "file:///c",
    "file://b/c",
    "file://localhost/c",
    "file://[::1]/x",
    // refused
    "file://a@b/",
    "file://x[:y@b/",   // a bracket elsewhere in the authority does not let a user through
    "file://[::1]:80/x",
    "file://h:1/",
    "http://h:65536/",
    "http://a b/",
    "http://[::1/",
    "http://256.256.256.256/",
    "http://1.2.3.4.5/",
    "http://ex%00ample.com/",
    "http://h:12ab/",
    "http://user@/",
    "http:",
    "://nohost",
    "1http://x/",
};

// The whole list goes to node in one run: JSON on standard input, one object per URL back on
// standard output in the same order, so index i means the same URL on both sides.
TEST(Url, PartsAgreeWithNode) {
    nlohmann::json input = kUrls;
    const char* script = R"(
const urls = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = urls.map(u => {
  try {
    const x = new URL(u);
    return {ok: true, href: x.href, scheme: x.protocol.slice(0, -1), username: x.username, password: x.password,
            host: x.hostname, port: x.port, origin: x.origin, path: x.pathname, query: x.search.slice(1),
            fragment: x.hash.slice(1)};
  } catch (e) { return {ok: false}; }
});
process.stdout.write(JSON.stringify(out));
)";
    auto r = velmora_test::run_process({VELMORA_NODE, "-e", script}, input.dump());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto expected = nlohmann::json::parse(r.out);
    ASSERT_EQ(expected.size(), kUrls.size());
    for (size_t i = 0; i < kUrls.size(); ++i) {
        SCOPED_TRACE(kUrls[i]);
        URL_Parts p;
        bool ok = parse_url(kUrls[i], p);
        const auto& e = expected[i];
        // Both sides must accept or refuse alike. ASSERT ends the test on a difference, which also
        // keeps the lines below from reading fields that a refused entry does not have.
        ASSERT_EQ(ok, e["ok"].get<bool>());
        if (!ok) {
            // A refused URL must leave the parts empty, not half filled.
            EXPECT_EQ(p.href, "");
            continue;
        }
        // node drops a "?" or "#" with nothing after it from search and hash, but keeps it in href.
        EXPECT_EQ(p.href, e["href"].get<std::string>());
        EXPECT_EQ(p.scheme, e["scheme"].get<std::string>());
        EXPECT_EQ(p.username, e["username"].get<std::string>());
        EXPECT_EQ(p.password, e["password"].get<std::string>());
        EXPECT_EQ(p.host, e["host"].get<std::string>());
        EXPECT_EQ(p.port, e["port"].get<std::string>());
        EXPECT_EQ(p.origin, e["origin"].get<std::string>());
        EXPECT_EQ(p.path, e["path"].get<std::string>());
        EXPECT_EQ(p.query, e["query"].get<std::string>());
        EXPECT_EQ(p.fragment, e["fragment"].get<std::string>());
    }
}

// Shows that the scheme's registration decides the shape of the result. The order of the steps
// matters: vlui is parsed once before initialize, as an opaque path, and once after it, with a
// host and a resolved path.
TEST(Url, UnregisteredSchemesHaveNoHostAndDeclaredStandardOnesDo) {
    URL_Parts p;
    ASSERT_TRUE(parse_url("mailto:someone@example.com?subject=Hi", p));
    EXPECT_EQ(p.scheme, "mailto");
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.path, "someone@example.com");
    EXPECT_EQ(p.query, "subject=Hi");
    EXPECT_EQ(p.origin, "null");

    // An opaque path runs from the colon to the first "?" or "#", so the slashes and the capitals
    // of DEFAULT stay in it.
    ASSERT_TRUE(parse_url("vlui://DEFAULT/index.html#/loading", p));   // not declared yet
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.path, "//DEFAULT/index.html");

    auto engine = Fake_Engine::install();
    // Starting the layer with Test_App is the only thing that changes between the two vlui checks,
    // and it makes vlui a standard scheme for parse_url.
    ASSERT_EQ(initialize(Main_Args({"velmora"}), Settings(), make_ref<Test_App>()), Init_Result::Started);
    ASSERT_TRUE(parse_url("vlui://DEFAULT/a/../index.html#/loading", p));
    EXPECT_EQ(p.host, "default");
    EXPECT_EQ(p.path, "/index.html");
    EXPECT_EQ(p.fragment, "/loading");
    EXPECT_EQ(p.origin, "vlui://default");
    EXPECT_EQ(p.href, "vlui://default/index.html#/loading");
    // Opaque paths get only control and non-ASCII bytes encoded, so the space survives, while the
    // path of a standard scheme would have %20 there.
    ASSERT_TRUE(parse_url("vlif:/home/user/a b.png", p));   // declared by nobody
    EXPECT_EQ(p.host, "");
    EXPECT_EQ(p.path, "/home/user/a b.png");
    // Leaves no engine started or set for tests that run after this one.
    shutdown();
    set_engine(nullptr);
}

TEST(Url, CreateRebuildsFromParts) {
    URL_Parts p;
    ASSERT_TRUE(parse_url("https://forum.example/t/1?a=1&u=2&b=3#top", p));
    p.query = "a=1&b=3";
    // create_url uses href alone when it is set, so the old href would hide the changed query.
    p.href.clear();
    EXPECT_EQ(create_url(p), "https://forum.example/t/1?a=1&b=3#top");
    p.query.clear();
    EXPECT_EQ(create_url(p), "https://forum.example/t/1#top");

    URL_Parts from_href;
    // Given only an href, create_url returns it normalised: scheme and host in lower case, and
    // port 80 gone because it is the default for http.
    from_href.href = "HTTP://Example.com:80/x";
    EXPECT_EQ(create_url(from_href), "http://example.com/x");

    URL_Parts bad;
    bad.scheme = "http";
    EXPECT_EQ(create_url(bad), "");   // a standard scheme needs a host
    // Now there is a host, but a space is forbidden in it, so the parse at the end of create_url
    // refuses the joined text.
    bad.host = "a b";
    EXPECT_EQ(create_url(bad), "");
}

TEST(Url, DecodingRules) {
    // The rules are separate bits: a case combines those it wants, and 0 decodes nothing.
    const uint32_t N = Unescape_Normal, S = Unescape_Spaces, U = Unescape_Url_Special_Chars_Except_Path_Separators;
    struct Case {
        std::string in;
        uint32_t rules;
        std::string out;
    } cases[] = {
        {"%41%62c", N, "Abc"},
        {"a%20b", N, "a%20b"},
        {"a%20b", N | S, "a b"},
        {"%2e%2E%2f", N | S | U, "..%2f"},      // a slash never comes out of decoding
        {"..%5C..%5c", N | S | U, "..%5C..%5c"},
        {"%00%0a%0D%1f%7F", N | S | U, "%00%0a%0D%1f%7F"},   // nor NUL or control bytes
        {"%25%23%3F%26%3d%2B%3b%2c%3a%40%24", N, "%25%23%3F%26%3d%2B%3b%2c%3a%40%24"},
        {"%25%23%3F%26%3d%2B%3b%2c%3a%40%24", N | U, "%#?&=+;,:@$"},
        {"%C3%A9%E6%97%A5%F0%9F%8E%A7", N, "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x8e\xa7"},
        {"%C3", N, "%C3"},                       // an incomplete sequence stays encoded
        {"%C3%28", N, "%C3("},
        {"%ED%A0%80", N, "%ED%A0%80"},           // a surrogate is no valid UTF-8
        {"%C0%AF", N | S | U, "%C0%AF"},         // nor an overlong "/"
        {"%zz%4", N, "%zz%4"},
        {"a+b", N | S | U, "a+b"},
        {"%41", 0, "%41"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(uri_decode(c.in, c.rules), c.out);
    }
}

TEST(Url, MimeTypesAgreeWithTheSystemList) {
    std::ifstream in("/etc/mime.types");
    ASSERT_TRUE(in) << "/etc/mime.types (package media-types) is missing";
    // Maps an extension to its type. In the file a type comes first on its line and its extensions
    // follow. emplace keeps the first type when an extension appears twice, so the order of the
    // lines matters.
    std::map<std::string, std::string> system;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, ext;
        words >> type;
        while (words >> ext) system.emplace(ext, type);
    }
    const char* web[] = {"html", "htm", "css", "js", "mjs", "json", "xml", "txt", "md", "csv", "png", "apng", "jpg",
                         "jpeg", "gif", "webp", "avif", "svg", "ico", "bmp", "tif", "tiff", "woff", "woff2", "ttf",
                         "otf", "mp3", "ogg", "opus", "wav", "flac", "m4a", "webm", "mp4", "pdf", "wasm", "zip"};
    for (auto* ext : web) {
        SCOPED_TRACE(ext);
        // Checked first, because operator[] below would add an empty type for an extension the
        // list does not have.
        ASSERT_TRUE(system.count(ext));
        EXPECT_EQ(get_mime_type(ext), system[ext]);
    }
    // Upper case matches too, while an unknown or empty extension gives an empty string and no
    // fallback type.
    EXPECT_EQ(get_mime_type("PNG"), "image/png");
    EXPECT_EQ(get_mime_type("unknown-ext"), "");
    EXPECT_EQ(get_mime_type(""), "");
}

}  // namespace
