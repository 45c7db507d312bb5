// The extension manager: the manifest schema agrees with an independent validator (python3-jsonschema's
// Draft 7) on the manifests around every boundary; the folder rules on real files, links, pipes and
// sockets; the manifest rules with their log lines; and the loaded manifest's file addresses.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

#include "resource_test_support.h"
#include "resources/extension_manager.h"
#include "resources/json_schema.h"

namespace {

using namespace velmora_resources_test;
using nlohmann::json;
using ui::ExtensionManager;

// ---- the schema against python3-jsonschema ----

struct Schema_Case {
  // Printed when a case fails, to find the row in the table.
  std::string name;
  json document;
  // The reference differs by design: Python's \d \w \s are Unicode, its "$" also matches before a final
  // line break, and it checks "email" for "@" only and "hostname" not at all. Such cases state our result.
  std::optional<bool> ours_differs;
};

// Gives a text of an exact length for trying limits; with the default character it is plain
// lower-case letters.
std::string Text(size_t n, char c = 'a') { return std::string(n, c); }

// Builds the table by changing one place at a time in a valid manifest, so the verdict on a case
// depends on that change alone. The reference validator supplies the expected verdicts, except in
// rows that state their own.
std::vector<Schema_Case> ManifestCases() {
  std::vector<Schema_Case> cases;
  auto with = [&](const std::string& name, const std::function<void(json&)>& change,
                  std::optional<bool> ours_differs = std::nullopt) {
    // A fresh copy for each case keeps changes from adding up.
    json m = valid_manifest();
    change(m);
    cases.push_back({name, m, ours_differs});
  };
  auto set = [&](const std::string& name, const json::json_pointer& at, json value,
                 std::optional<bool> ours_differs = std::nullopt) {
    // Indexing with a JSON pointer creates object members that are absent, so the same helper can
    // replace a required member or add an optional one such as /homepage. Capturing by reference
    // is fine because the change is applied before this call returns.
    with(name, [&](json& m) { m[at] = value; }, ours_differs);
  };
  // Works on the first theme of the valid manifest. The name shows at most 40 characters of the
  // value, which keeps the long texts readable in a failure.
  auto theme = [&](const std::string& key, json value, std::optional<bool> ours_differs = std::nullopt) {
    set("theme " + key + " " + value.dump().substr(0, 40), json::json_pointer("/content/themes/0/" + key), value,
        ours_differs);
  };
  with("valid", [](json&) {});
  // Takes out one top-level member at a time; the reference decides whether the manifest can do
  // without it.
  for (const char* key : {"engines", "identifier", "image", "repository", "author", "description", "name", "version",
                          "content", "license"}) {
    with(std::string("missing ") + key, [key](json& m) { m.erase(key); });
  }
  with("extra member", [](json& m) { m["extra"] = 1; });
  // Replaces the whole document, so the type of the root itself is tried.
  with("not an object", [](json& m) { m = json::array({1}); });
  // engines
  set("engines empty", "/engines"_json_pointer, json::object());
  set("engines two", "/engines"_json_pointer, json{{"velmora", 1}, {"other", 1}});
  // For a schema 1 and 1.0 are the same number, whereas "1" and true are other types and must not
  // pass as 1.
  for (json v : {json(0), json(1), json(2), json(1.0), json(1.5), json("1"), json(true)}) {
    set("engines.velmora " + v.dump(), "/engines/velmora"_json_pointer, v);
  }
  // identifier
  for (std::string v : {"com.example.theme", "ab.cde.fgh", "ab.cde.fghi", "Com.example.theme", "c.example.theme",
                        "com.ex.theme", "com.example", "com.example.the1", "com.example.theme.extra"}) {
    set("identifier " + v, "/identifier"_json_pointer, v);
  }
  set("identifier 64", "/identifier"_json_pointer, "ab.cde." + Text(57));
  set("identifier 65", "/identifier"_json_pointer, "ab.cde." + Text(58));
  set("identifier number", "/identifier"_json_pointer, 123);
  // version
  for (std::string v : {"1.0.0", "0.0.0", "01.0.0", "1.0", "1.0.0-alpha.1", "1.0.0-01", "1.0.0-", "1.0.0+build.5",
                        "1.0.0-rc.1+exp.sha.5114f85", "v1.0.0"}) {
    set("version " + v, "/version"_json_pointer, v);
  }
  set("version 1.0.0 then a line break", "/version"_json_pointer, "1.0.0\n", false);
  set("version with Arabic-Indic digit", "/version"_json_pointer, "1.0.1\xd9\xa1", false);
  // lengths at both ends
  struct Length {
    const char* pointer;
    // Shortest and longest length, both meant as still allowed.
    size_t low, high;
  };
  for (const Length& l : {Length{"/name", 5, 64}, Length{"/description", 20, 256}, Length{"/license", 3, 20},
                          Length{"/author", 3, 64}}) {
    // Tries both limits and the length just outside each: for /name these are 4, 5, 64 and 65
    // characters. The smallest low is 3, so low - 1 cannot wrap around.
    for (size_t n : {l.low - 1, l.low, l.high, l.high + 1}) {
      set(std::string(l.pointer) + " " + std::to_string(n), json::json_pointer(l.pointer), Text(n));
    }
  }
  set("name of 5 characters, 10 bytes", "/name"_json_pointer, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9");
  set("image 5", "/image"_json_pointer, "a.png");
  set("image 6", "/image"_json_pointer, "ab.png");
  // author
  set("author object", "/author"_json_pointer, json{{"name", "Tester"}});
  set("author object without name", "/author"_json_pointer, json{{"email", "a@example.com"}});
  set("author object extra", "/author"_json_pointer, json{{"name", "Tester"}, {"x", 1}});
  set("author name 2", "/author"_json_pointer, json{{"name", "ab"}});
  set("author url", "/author"_json_pointer, json{{"name", "Tester"}, {"url", "https://example.com"}});
  set("author url http", "/author"_json_pointer, json{{"name", "Tester"}, {"url", "http://example.com"}});
  set("author email", "/author"_json_pointer, json{{"name", "Tester"}, {"email", "tester@example.com"}});
  set("author email without @", "/author"_json_pointer, json{{"name", "Tester"}, {"email", "tester.example.com"}});
  set("author email a@b..c", "/author"_json_pointer, json{{"name", "Tester"}, {"email", "a@b..c"}}, false);
  set("author userTag", "/author"_json_pointer, json{{"name", "Tester"}, {"userTag", "tester@chat.example.com"}});
  set("author number", "/author"_json_pointer, 5);
  // repository
  set("repository 14", "/repository"_json_pointer, "https://a.b.cd");
  set("repository 15", "/repository"_json_pointer, "https://a.b.cde");
  set("repository 512", "/repository"_json_pointer, "https://a." + Text(502));
  set("repository 513", "/repository"_json_pointer, "https://a." + Text(503));
  set("repository no dot", "/repository"_json_pointer, "https://localhost/x");
  set("repository object", "/repository"_json_pointer, json{{"type", "git"}, {"url", "https://example.com/r.git"}});
  set("repository svn", "/repository"_json_pointer, json{{"type", "svn"}, {"url", "https://example.com/r"}});
  set("repository hg", "/repository"_json_pointer, json{{"type", "hg"}, {"url", "https://example.com/r"}});
  set("repository without url", "/repository"_json_pointer, json{{"type", "git"}});
  set("repository directory 256", "/repository"_json_pointer,
      json{{"type", "git"}, {"url", "https://example.com/r"}, {"directory", Text(256)}});
  set("repository directory 257", "/repository"_json_pointer,
      json{{"type", "git"}, {"url", "https://example.com/r"}, {"directory", Text(257)}});
  set("repository url 1025", "/repository"_json_pointer, json{{"type", "git"}, {"url", "https://a." + Text(1015)}});
  // homepage, docsUrl
  for (const char* key : {"/homepage", "/docsUrl"}) {
    set(std::string(key) + " 1024", json::json_pointer(key), "https://a." + Text(1014));
    set(std::string(key) + " 1025", json::json_pointer(key), "https://a." + Text(1015));
    set(std::string(key) + " http", json::json_pointer(key), "http://example.com");
  }
  // community
  set("community room", "/community"_json_pointer, json{{"room", "#velmora-themes:example.org"}});
  set("community room 19", "/community"_json_pointer, json{{"room", "#aaaaaaa:example.org"}});
  set("community room bad label", "/community"_json_pointer, json{{"room", "#velmora-themes:-example.org"}});
  set("community server", "/community"_json_pointer, json{{"server", "voice.example.org"}});
  set("community server 2", "/community"_json_pointer, json{{"server", "ab"}});
  set("community server not a host name", "/community"_json_pointer, json{{"server", "bad_host!name"}}, false);
  set("community extra", "/community"_json_pointer, json{{"other", 1}});
  // keywords
  set("keywords five", "/keywords"_json_pointer, json{"one", "two", "three", "four", "five"});
  set("keywords six", "/keywords"_json_pointer, json{"one", "two", "three", "four", "five", "six"});
  set("keywords repeated", "/keywords"_json_pointer, json{"one", "one"});
  set("keywords 2 and 11", "/keywords"_json_pointer, json{"ab", Text(11)});
  set("keywords 3 and 10", "/keywords"_json_pointer, json{"abc", Text(10)});
  set("keywords number", "/keywords"_json_pointer, json{1});
  // content and themes
  set("content empty", "/content"_json_pointer, json::object());
  set("content other key", "/content/plugins"_json_pointer, json::array());
  set("themes empty", "/content/themes"_json_pointer, json::array());
  with("themes 20", [](json& m) {
    json themes = json::array();
    // The numbered names make every theme different, so only the count can decide and not a rule
    // against repeated items.
    for (int i = 0; i < 20; ++i) themes.push_back({{"name", "Theme" + std::to_string(i)}, {"source", "dark.css"},
                                                   {"apiVersion", 1}, {"image", "preview.png"}});
    m["content"]["themes"] = themes;
  });
  // One theme more than the case above, again all different.
  with("themes 21", [](json& m) {
    json themes = json::array();
    for (int i = 0; i < 21; ++i) themes.push_back({{"name", "Theme" + std::to_string(i)}, {"source", "dark.css"},
                                                   {"apiVersion", 1}, {"image", "preview.png"}});
    m["content"]["themes"] = themes;
  });
  // Appends an exact copy of the first theme. Two themes are well below the counts tried above, so
  // the repetition is what is tested.
  with("themes repeated", [](json& m) { m["content"]["themes"].push_back(m["content"]["themes"][0]); });
  with("theme missing name", [](json& m) { m["content"]["themes"][0].erase("name"); });
  with("theme extra", [](json& m) { m["content"]["themes"][0]["x"] = 1; });
  // Two neighbouring lengths at each end of the allowed range.
  for (size_t n : {3, 4, 30, 31}) theme("name", Text(n));
  // Tries blanks, "-" and "=" inside a file name, two and three characters at the short end, and
  // then a path separator and a "$".
  for (std::string v : {"dark theme.css", "dark-theme=v1.css", "da", "dar", "dark/theme.css", "da$rk.css"}) theme("source", v);
  theme("source", Text(200));
  theme("source", Text(201));
  theme("source", "d\xc3\xbcnkel.css", false);   // ü is a word character to Python, not to ECMAScript
  // The same number and type distinctions as for engines.velmora.
  for (json v : {json(0), json(1), json(2), json(1.0), json("1"), json(true)}) theme("apiVersion", v);
  // These cover the short end, the kinds of picture and the case of the extension. The two long
  // names that follow are 124 + 4 = 128 and 125 + 4 = 129 characters.
  for (std::string v : {"a.png", "ab.png", "ab.svg", "ab.jpg", "ab.PNG"}) theme("image", v);
  theme("image", Text(124) + ".png");
  theme("image", Text(125) + ".png");
  return cases;
}

// Synthetic schemas for the keywords the manifest uses only one way.
std::vector<std::pair<json, Schema_Case>> KeywordCases() {
  // Exactly one branch must hold. 1 is only an integer and 2.5 only reaches the minimum, so both
  // pass; 3 meets both branches and 1.5 neither, so both fail. "x" passes because a minimum says
  // nothing about values that are not numbers.
  json one_of = json::parse(R"({"oneOf": [{"type": "integer"}, {"minimum": 2}]})");
  // One branch is enough: "x" and 2 pass, while 3 is neither a string nor at most 2.
  json any_of = json::parse(R"({"anyOf": [{"type": "string"}, {"maximum": 2}]})");
  // The limit is reached through the reference and applies to each element, so [1,2,3] passes and
  // [1,4] fails at the 4.
  json referenced = json::parse(R"({"definitions": {"small": {"maximum": 3}}, "items": {"$ref": "#/definitions/small"}})");
  std::vector<std::pair<json, Schema_Case>> cases;
  for (json v : {json(1), json(3), json(2.5), json(1.5), json("x")}) {
    cases.push_back({one_of, {"oneOf " + v.dump(), v, std::nullopt}});   // both, one, neither
  }
  for (json v : {json("x"), json(2), json(3)}) cases.push_back({any_of, {"anyOf " + v.dump(), v, std::nullopt}});
  for (json v : {json{1, 2, 3}, json{1, 4}}) cases.push_back({referenced, {"$ref " + v.dump(), v, std::nullopt}});
  return cases;
}

// Turns the validator's exception into a verdict. Only std::invalid_argument counts as a refusal;
// another exception leaves this function and fails the test instead of passing for a "no".
bool OursAccepts(const json& schema, const json& document) {
  try {
    ui::JsonSchemaValidator(schema).Validate(document);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

TEST(Manifest_Schema, AgreesWithDraft7ValidatorOfPython) {
  // Without the module there is nothing to compare with, so the test is skipped and does not fail.
  if (!velmora_test::python_has_modules({"jsonschema"})) GTEST_SKIP() << "python3-jsonschema is missing";
  std::vector<std::pair<json, Schema_Case>> all;
  for (auto& c : ManifestCases()) all.emplace_back(ExtensionManager::ManifestSchema(), c);
  for (auto& c : KeywordCases()) all.push_back(c);
  ASSERT_GE(all.size(), 100u);
  json input = json::array();
  // Each case carries its own schema, because manifest cases and keyword cases share one list.
  for (auto& [schema, c] : all) input.push_back({{"schema", schema}, {"document", c.document}});
  velmora_test::Temp_Dir dir;
  write_file(dir.path() / "cases.json", input.dump());
  // One Python process judges the whole list and prints one boolean per case in the same order.
  // The index is the only link between the two results.
  auto run = velmora_test::run_python(R"(
import json, sys
from jsonschema import Draft7Validator, FormatChecker
cases = json.load(open(sys.argv[1]))
print(json.dumps([Draft7Validator(c["schema"], format_checker=FormatChecker()).is_valid(c["document"]) for c in cases]))
)",
                                      {(dir.path() / "cases.json").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  json reference = json::parse(run.out);
  // A shorter answer would make the loop below read past its end or pair a verdict with the wrong
  // case.
  ASSERT_EQ(reference.size(), all.size());
  int accepted = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& [schema, c] = all[i];
    const bool ours = OursAccepts(schema, c.document);
    accepted += ours;
    // A case marked as different is checked twice: our verdict must be the stated one, and the
    // reference must still say the opposite. A mark that is no longer needed therefore fails the
    // test and does not hide an agreement.
    if (c.ours_differs) {
      EXPECT_EQ(ours, *c.ours_differs) << c.name;
      EXPECT_NE(ours, reference[i].get<bool>()) << c.name << ": the reference no longer differs";
    } else {
      EXPECT_EQ(ours, reference[i].get<bool>()) << c.name << ": " << c.document.dump().substr(0, 200);
    }
  }
  EXPECT_GT(accepted, 20);   // the table is not all refusals
}

// Callers put this text into their log lines, so its form matters: the pointer to the place, the
// value found there, then the message. The line break at the end belongs to the exception text;
// the log lines expected further down do not show it.
TEST(Manifest_Schema, ReportsTheFirstViolationWithPointerValueAndMessage) {
  json m = valid_manifest();
  m["content"]["themes"] = json::array();
  try {
    ui::JsonSchemaValidator(ExtensionManager::ManifestSchema()).Validate(m);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), "At /content/themes of [] - array has too few items\n");
  }
}

TEST(String_Formats, EmailAsRfc5321MailboxAndHostNameAsRfc1123) {
  // Quoted local parts, address literals and hosts without a dot are valid mailboxes. Dots at
  // either end of an unquoted local part or next to each other are not, nor are blanks outside
  // quotes, an IPv4 part above 255 or characters outside ASCII.
  const std::pair<const char*, bool> emails[] = {
      {"user@example.com", true},          {"first.last@example.com", true}, {"u+tag@sub.example.org", true},
      {"\"quoted name\"@example.com", true}, {"user@[192.0.2.1]", true},     {"user@[IPv6:2001:db8::1]", true},
      {"user@localhost", true},            {"user", false},                  {"@example.com", false},
      {"user@", false},                    {".user@example.com", false},     {"us..er@example.com", false},
      {"user.@example.com", false},        {"user@-example.com", false},     {"user@example..com", false},
      {"us er@example.com", false},        {"user@[300.1.1.1]", false},      {"us\xc3\xa9r@example.com", false},
  };
  for (auto [text, valid] : emails) EXPECT_EQ(ui::IsEmailAddress(text), valid) << text;
  // The part before the "@" may have 64 characters at most.
  EXPECT_TRUE(ui::IsEmailAddress(Text(64) + "@example.com"));
  EXPECT_FALSE(ui::IsEmailAddress(Text(65) + "@example.com"));
  // Labels may begin with a digit and the name may end in one dot, but a label may not be empty,
  // begin or end with "-", or contain "_".
  const std::pair<const char*, bool> hosts[] = {
      {"example.org", true}, {"voice-1.example.org", true}, {"localhost", true}, {"1example.org", true},
      {"example.org.", true}, {"-example.org", false},     {"example-.org", false}, {"exa_mple.org", false},
      {"example..org", false}, {"", false},                {"ex ample.org", false},
  };
  for (auto [text, valid] : hosts) EXPECT_EQ(ui::IsHostName(text), valid) << text;
  // 63 characters is the longest label; the next line has one more.
  EXPECT_TRUE(ui::IsHostName(Text(63) + ".org"));
  EXPECT_FALSE(ui::IsHostName(Text(64) + ".org"));
  EXPECT_FALSE(ui::IsHostName(Text(63) + "." + Text(63) + "." + Text(63) + "." + Text(63)));   // 255 > 253
}

// ---- folders and manifests ----

class Extension_Manager : public ::testing::Test {
 protected:
  void SetUp() override {
    environment = std::make_shared<Test_Environment>();
    // The environment is shared by the whole process, so TearDown has to take it away again or the
    // next test would start with this one's.
    ui::SetResourceEnvironment(environment);
    // The folder rules refuse paths that run through links. Resolving the directory first keeps a
    // link somewhere above the temporary directory from failing every test here.
    extensions = fs::canonical(environment->extensions_directory());
    folder = write_extension(extensions, valid_manifest());
    manifest = (folder / "package.json").string();
  }
  void TearDown() override { ui::SetResourceEnvironment(nullptr); }

  std::vector<std::string> lines() const { return environment->sink->lines(); }
  // The folder is refused with exactly this one warning.
  void expect_refused(const std::string& reason) {
    // The log is compared as a whole, so lines left by earlier calls would break the comparison.
    // It also means that a refusal must stop at its first reason: a second warning fails the test.
    environment->sink->clear();
    EXPECT_FALSE(ExtensionManager::isValidExtension(folder));
    EXPECT_EQ(lines(), std::vector<std::string>{"warning Invalid extension: " + reason});
  }
  void rewrite(const std::function<void(json&)>& change) {
    // Starts from the valid manifest and not from the file on disk, so a second rewrite undoes the
    // first.
    json m = valid_manifest();
    change(m);
    write_file(folder / "package.json", m.dump(2));
  }

  std::shared_ptr<Test_Environment> environment;
  fs::path extensions;
  // The folder that expect_refused checks. A test that moves the extension must set this to the
  // new place.
  fs::path folder;
  // Path of the manifest as the log lines print it, made once in SetUp; it does not follow a later
  // change of the folder.
  std::string manifest;
};

TEST_F(Extension_Manager, AValidFolderPassesWithSubfoldersAndFilesUpToTheLimit) {
  // Two levels down, so the walk has to enter subfolders and accept what it finds there.
  write_file(folder / "assets" / "deep" / "font.woff", "font");
  write_file(folder / "exact.bin", std::string(ExtensionManager::kMaxFileSize, 'x'));
  EXPECT_TRUE(ExtensionManager::isValidExtension(folder));
  EXPECT_TRUE(lines().empty());
  // One byte over the limit, and in a subfolder, so the size rule is seen to hold below the top
  // level too.
  write_file(folder / "assets" / "over.bin", std::string(ExtensionManager::kMaxFileSize + 1, 'x'));
  expect_refused("com.example.theme, reason: file " + (folder / "assets" / "over.bin").string() +
                 " exceeds maximum size of 2097152");
}

TEST_F(Extension_Manager, LinksAnywhereAreRefused) {
  // The target lies inside the extension itself, and the link is refused all the same.
  fs::create_symlink(folder / "dark.css", folder / "link.css");
  expect_refused("com.example.theme, reason: links are not supported");
  fs::remove(folder / "link.css");
  fs::create_directories(folder / "sub");
  // A link to a folder must be noticed as a link and not simply entered like a folder.
  fs::create_directory_symlink(folder / "sub", folder / "sub-link");
  expect_refused("com.example.theme, reason: links are not supported");
  fs::remove(folder / "sub-link");
  // With both links gone the folder passes again, so nothing else had caused the refusals.
  EXPECT_TRUE(ExtensionManager::isValidExtension(folder));
  // The whole configuration reached through a link: every extension fails.
  fs::create_directory_symlink(environment->root() / "config", environment->root() / "config-link");
  environment->sink->clear();
  // The folder itself contains no link here; the link is further up in its path. expect_refused
  // cannot be used because it checks the fixture's own path.
  EXPECT_FALSE(ExtensionManager::isValidExtension(environment->root() / "config-link" / "extensions" / "com.example.theme"));
  EXPECT_EQ(lines(), std::vector<std::string>{"warning Invalid extension: com.example.theme, reason: links are not supported"});
}

TEST_F(Extension_Manager, OnlyFilesAndDirectories) {
  const std::string reason = "com.example.theme, reason: extensions may only contain files or directories";
  // Nothing called gone.css exists. A link without a target gets this reason and not the one about
  // links, which the test above sees for links that lead somewhere.
  fs::create_symlink(folder / "gone.css", folder / "dangling.css");
  expect_refused(reason);
  // Each offender goes before the next one is made, so the warning can only be about the new one.
  fs::remove(folder / "dangling.css");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so the check
  // has to tell what it is without opening it.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  expect_refused(reason);
  fs::remove(folder / "pipe");
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "sock").string();
  // sun_path is a small fixed array and strcpy does not check its size, so a long temporary path
  // must stop the test before the copy.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding alone creates the socket's entry in the folder; nothing has to listen on it.
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  expect_refused(reason);
  close(s);
}

TEST_F(Extension_Manager, TheManifestMustBeThereSmallAndJson) {
  // 5000 bytes reach the parser (and fail there); 5001 are refused without a word.
  write_file(folder / "package.json", "{" + Text(4999, ' '));
  // The brace and 4999 spaces make exactly 5000 bytes. SetUp or a check before this point may have
  // logged, so the sink is emptied before each of the calls below.
  environment->sink->clear();
  EXPECT_FALSE(ExtensionManager::isValidExtension(folder));
  ASSERT_EQ(lines().size(), 1u);
  // Finding the text at position 0 means that the line starts with it. The rest is the parser's
  // own wording and is left open.
  EXPECT_EQ(lines()[0].rfind("warning Invalid JSON file " + manifest + ": [json.exception.parse_error.101]", 0), 0u)
      << lines()[0];
  write_file(folder / "package.json", "{" + Text(5000, ' '));
  environment->sink->clear();
  EXPECT_FALSE(ExtensionManager::isValidExtension(folder));
  EXPECT_TRUE(lines().empty());
  // Comments are not JSON.
  write_file(folder / "package.json", "// theme\n" + valid_manifest().dump());
  environment->sink->clear();
  EXPECT_FALSE(ExtensionManager::isValidExtension(folder));
  EXPECT_EQ(lines().size(), 1u);
  fs::remove(folder / "package.json");
  environment->sink->clear();
  // A missing manifest is refused silently, like one that is too large, so a caller cannot tell
  // these two apart from the log.
  EXPECT_FALSE(ExtensionManager::isValidExtension(folder));
  EXPECT_TRUE(lines().empty());
  // A folder named package.json: its size cannot be read, which the caller hears.
  fs::create_directories(folder / "package.json");
  // This case throws where the others return false, so code that goes through many folders has to
  // be ready for both.
  EXPECT_THROW(ExtensionManager::isValidExtension(folder), fs::filesystem_error);
}

TEST_F(Extension_Manager, ManifestRulesBesideTheSchema) {
  struct Case {
    std::function<void(json&)> change;
    std::string reason;
  };
  // Reasons about the manifest begin with its full path, whereas those about the folder's content
  // begin with the folder's name.
  const std::string at = manifest + ", reason: ";
  // Texts of the form "At /... of ..." come from the schema, the others from the manager's own
  // checks. apiVersion 2 satisfies the schema and is turned down only afterwards. A missing
  // extension image is reported by its bare name, the missing files of a theme by their full path.
  const Case cases[] = {
      {[](json& m) { m["engines"]["velmora"] = 2; },
       at + "At /engines/velmora of 2 - does not meet required value of 1"},
      {[](json& m) { m["image"] = "img/logo.png"; }, at + "invalid directory traversal for image file img/logo.png"},
      {[](json& m) { m["image"] = "img\\logo.png"; }, at + "invalid directory traversal for image file img\\logo.png"},
      {[](json& m) { m["image"] = "absent.png"; }, at + "image file absent.png does not exist"},
      {[](json& m) { m["content"]["themes"][0]["apiVersion"] = 2; }, at + "Invalid API version 2"},
      {[](json& m) { m["content"]["themes"][0]["source"] = "absent.css"; },
       at + "source file " + (folder / "absent.css").string() + " does not exist"},
      {[](json& m) { m["content"]["themes"][0]["image"] = "absent.png"; },
       at + "image file " + (folder / "absent.png").string() + " does not exist"},
      {[](json& m) { m["content"]["themes"] = json::array(); },
       at + "At /content/themes of [] - array has too few items"},
      {[](json& m) { m["license"] = 1; }, at + "At /license of 1 - unexpected instance type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    rewrite(c.change);
    // The refusal must name the changed place and nothing else, as every other member is valid.
    expect_refused(c.reason);
  }
  // The identifier names the folder.
  rewrite([](json&) {});
  const fs::path dark = extensions / "dark";
  // Only the folder's name changes; the manifest inside still says com.example.theme, so the two
  // no longer agree.
  fs::rename(folder, dark);
  // The fixture has to follow the move, or the check would look at a path that is gone. The stored
  // manifest path still names the old place, so the expected text builds its own.
  folder = dark;
  expect_refused((dark / "package.json").string() +
                 ", reason: Folder name dark must match identifier com.example.theme");
}

TEST_F(Extension_Manager, LoadsTheManifestWithFileAddresses) {
  rewrite([](json& m) { m["keywords"] = json{"dark", "night"}; });
  // The times of the picture files and the style sheet end up in the addresses as "v=" in whole
  // seconds. The fractions are there to show that they are cut off and not rounded: .7 stays at
  // 1700000000 and .999 at 1650000000.
  ASSERT_EQ(velmora_test::run_process({"touch", "-d", "@1700000000.7", (folder / "preview.png").string()}).exit_code, 0);
  ASSERT_EQ(velmora_test::run_process({"touch", "-d", "@1600000000", (folder / "logo.png").string()}).exit_code, 0);
  ASSERT_EQ(velmora_test::run_process({"touch", "-d", "@1650000000.999", (folder / "dark.css").string()}).exit_code, 0);
  // Checked separately, so a manifest that is refused shows up here and not as an exception from
  // the loader below.
  ASSERT_TRUE(ExtensionManager::isValidExtension(folder));
  auto [id, map] = ExtensionManager::loadThemesFromDirectory(folder);
  EXPECT_EQ(id, "com.example.theme");
  // The address is made of the identifier and the file name, and a new file time gives a new
  // address.
  EXPECT_EQ(std::get<std::string>(map.at("image")), "vlui://extension/com.example.theme/logo.png?v=1600000000");
  // Lists and objects of the manifest arrive as typed values. std::get throws if a member holds
  // another type, so these lines also check the types.
  const auto& content = std::get<ui::PropertyMap>(map.at("content"));
  const auto& themes = std::get<std::vector<ui::PropertyMap>>(content.at("themes"));
  ASSERT_EQ(themes.size(), 1u);
  EXPECT_EQ(std::get<std::string>(themes[0].at("image")),
            "vlui://extension/com.example.theme/preview.png?v=1700000000");
  EXPECT_EQ(std::get<std::string>(themes[0].at("source")), "vlui://extension/com.example.theme/dark.css?v=1650000000");
  EXPECT_EQ(std::get<std::string>(themes[0].at("name")), "Dark");
  EXPECT_EQ(std::get<std::vector<std::string>>(map.at("keywords")), (std::vector<std::string>{"dark", "night"}));
  // A refused folder has no identifier to give.
  rewrite([](json& m) { m["image"] = "absent.png"; });
  // The loader reports a refused folder by throwing, not by an empty result, so a caller has to
  // check the folder first or catch this.
  EXPECT_THROW(ExtensionManager::loadThemesFromDirectory(folder), std::out_of_range);
}

TEST(Resource_Fields, VisitsSourceAndImageMembersAtAnyDepthInKeyOrder) {
  // The members are deliberately out of order, and "source" holds an object here: it is entered
  // and its image visited, but it is not handed over as a field itself.
  json value = json::parse(R"({"z": {"image": "a"}, "image": "b", "list": [{"source": "c"}, "image"],
                               "source": {"image": "d"}, "name": "e"})");
  std::vector<std::string> seen;
  // The callback gets a reference into the document, so what it assigns stays there. This is how a
  // file name can be replaced in place by an address.
  ExtensionManager::forEachResourceField(value, [&](json& field) {
    seen.push_back(field.get<std::string>());
    field = "x";
  });
  // Members are kept sorted by name, so the walk meets image, list, name, source and z, which
  // gives b, c, d and a whatever their order in the text.
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c", "d", "a"}));
  EXPECT_EQ(value["z"]["image"], "x");
  EXPECT_EQ(value["list"][1], "image");   // array elements are never fields
  EXPECT_EQ(value["name"], "e");
}

}  // namespace
