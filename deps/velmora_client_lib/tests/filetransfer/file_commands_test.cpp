// The file commands' texts byte for byte, and the same texts as the test voice server's parser reads them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test_tools.h"
#include "velmora_client_lib/src/filetransfer/clientfilemanager_commands.h"
#include "velmora_common_lib/src/commandbuilder.h"

namespace com::velmora::clientlib::test {
namespace {

// One command under test: the text a builder produced next to the text it must equal. The two
// pointers are not owned, so they have to outlive the case; string literals do.
struct Command_Case {
    const char* what;
    std::string text;
    const char* expected;
};

// The order of the cases matters: the parser test picks its results by position, so a case
// inserted in the middle shifts those indexes. Append new ones at the end.
std::vector<Command_Case> command_cases() {
    std::vector<Command_Case> cases;
    // Each case starts from a fresh CommandBuilder, so no parameter leaks from one command into
    // the next.
    auto add = [&](const char* what, const std::function<void(CommandBuilder&)>& build, const char* expected) {
        CommandBuilder command;
        build(command);
        cases.push_back({what, command.toString(), expected});
    };
    // The doubled backslashes are C++ escapes. On the wire the path reads \/my\sdir: a slash
    // becomes \/ and a space becomes \s.
    add("file list", [](CommandBuilder& c) { make_ftgetfilelist_command(c, 5, "pw", "/my dir"); },
        "ftgetfilelist cid=5 cpw=pw path=\\/my\\sdir");
    add("info on one file", [](CommandBuilder& c) {
        make_ftgetfileinfo_command(c);
        add_ftgetfileinfo_file(c, 5, "", "/a.txt");
    }, "ftgetfileinfo cid=5 cpw name=\\/a.txt");
    // Each added file brings its own cid and cpw, and a bare | separates it from the file before.
    // The empty second password leaves the key cpw without an equals sign.
    add("info on two files", [](CommandBuilder& c) {
        make_ftgetfileinfo_command(c);
        add_ftgetfileinfo_file(c, 5, "x", "/a");
        add_ftgetfileinfo_file(c, 6, "", "/b");
    }, "ftgetfileinfo cid=5 cpw=x name=\\/a|cid=6 cpw name=\\/b");
    // A pipe inside a name must become \p, since a raw one would start a new group.
    add("new folder", [](CommandBuilder& c) { make_ftcreatedir_command(c, 5, "", "/new|dir"); },
        "ftcreatedir cid=5 cpw dirname=\\/new\\pdir");
    // Here cid and cpw stand only in the first group; the later groups carry nothing but a name.
    add("three deletions", [](CommandBuilder& c) {
        make_ftdeletefile_command(c, 5, "pw");
        for (const char* name : {"/a", "/b", "/c"}) add_ftdeletefile_name(c, name);
    }, "ftdeletefile cid=5 cpw=pw name=\\/a|name=\\/b|name=\\/c");
    // Target channel 0 leaves out both tcid and tcpw, even though a target password is passed.
    add("rename within the channel", [](CommandBuilder& c) {
        make_ftrenamefile_command(c, 5, "pw", 0, "ignored", "/a", "/b");
    }, "ftrenamefile cid=5 cpw=pw oldname=\\/a newname=\\/b");
    // With a nonzero target channel, tcpw is written even when empty, as a bare key.
    add("move without a password", [](CommandBuilder& c) {
        make_ftrenamefile_command(c, 5, "", 9, "", "/a", "/b");
    }, "ftrenamefile cid=5 cpw tcid=9 tcpw oldname=\\/a newname=\\/b");
    add("move with a password", [](CommandBuilder& c) {
        make_ftrenamefile_command(c, 5, "", 9, "t p", "/a", "/b");
    }, "ftrenamefile cid=5 cpw tcid=9 tcpw=t\\sp oldname=\\/a newname=\\/b");
    // A size of 0 is still written out, and the flags true and false become 1 and 0.
    add("upload of an empty file", [](CommandBuilder& c) {
        make_ftinitupload_command(c, 4096, "/up load.bin", 0, 5, "", true, false, 1);
    }, "ftinitupload clientftfid=4096 name=\\/up\\sload.bin size=0 cid=5 cpw overwrite=1 resume=0 proto=1");
    add("resumed download", [](CommandBuilder& c) {
        make_ftinitdownload_command(c, 4095, "/down.bin", 5, "pw", 1000, 1);
    }, "ftinitdownload clientftfid=4095 name=\\/down.bin cid=5 cpw=pw seekpos=1000 proto=1");
    add("new download", [](CommandBuilder& c) { make_ftinitdownload_command(c, 1, "/d", 5, "", 0, 1); },
        "ftinitdownload clientftfid=1 name=\\/d cid=5 cpw seekpos=0 proto=1");
    add("stop", [](CommandBuilder& c) { make_ftstop_command(c, 7, 4096, true); },
        "ftstop serverftfid=7 clientftfid=4096 delete=1");
    return cases;
}

TEST(FileCommands, TextsByteForByte) {
    for (const Command_Case& c : command_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(FileCommands, TheServerReadsWhatWasMeant) {
    std::vector<std::string> texts;
    for (const Command_Case& c : command_cases()) texts.push_back(c.text);
    // The texts travel as a JSON array on stdin, so their backslashes and pipes need no shell or
    // Python quoting. The parser's directory arrives as argv[1].
    const auto result = velmora_test::run_python(
        "import json, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "from vserver import command_text\n"
        "print(json.dumps([command_text.parse(t) for t in json.load(sys.stdin)]))\n",
        {std::string(VELMORA_TOOLS_DIR) + "/voice_server"}, nlohmann::json(texts).dump());
    // Stops here on a failed script, showing its error output, before anything tries to parse the
    // result.
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto parsed = nlohmann::json::parse(result.out);
    // The fixed indexes below are only valid if every text gave one result.
    ASSERT_EQ(parsed.size(), texts.size());
    using nlohmann::json;
    // (command word, groups) as the server sees them; an empty value is a bare key (null).
    EXPECT_EQ(parsed[0], json::parse(R"(["ftgetfilelist", [{"cid": "5", "cpw": "pw", "path": "/my dir"}]])"));
    EXPECT_EQ(parsed[2], json::parse(
        R"(["ftgetfileinfo", [{"cid": "5", "cpw": "x", "name": "/a"}, {"cid": "6", "cpw": null, "name": "/b"}]])"));
    // The escaped pipe comes back as part of the name instead of splitting the command.
    EXPECT_EQ(parsed[3][1][0]["dirname"], "/new|dir");
    EXPECT_EQ(parsed[4][1].size(), 3u);
    EXPECT_EQ(parsed[7][1][0]["tcpw"], "t p");
    EXPECT_EQ(parsed[8], json::parse(R"(["ftinitupload", [{"clientftfid": "4096", "name": "/up load.bin", "size": "0",
        "cid": "5", "cpw": null, "overwrite": "1", "resume": "0", "proto": "1"}]])"));
    // Parsed values stay strings, numbers included.
    EXPECT_EQ(parsed[9][1][0]["seekpos"], "1000");
    EXPECT_EQ(parsed[11], json::parse(
        R"(["ftstop", [{"serverftfid": "7", "clientftfid": "4096", "delete": "1"}]])"));
}

}  // namespace
}  // namespace com::velmora::clientlib::test
