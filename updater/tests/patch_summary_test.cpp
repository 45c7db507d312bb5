// "summary.json": its records and their round trip, the summaries refused, and the check of an installation
// against a patch (old or new digests accepted, every record examined, only a newer build of the installation's
// channel and platform signed in).
#include <nlohmann/json.hpp>

#include "updater/apply_patch.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;

class Patch_Summary : public ::testing::Test {
protected:
    void SetUp() override {
        trust_test_root();
        write_text(root.path() / "same.txt", "unchanged");
        write_text(root.path() / "old.txt", "old content");
        write_text(root.path() / "bin/updated", "new content");
    }
    // Apply_Patch::verify of a patch with this summary (and first member name) against the installation.
    bool verify(const std::string& summary, const std::string& first_name = "summary.json") {
        return verify_payload({{first_name, bytes_of(summary)}, tools::build_member(kNewestBuild)});
    }
    // The same for a payload of these members, against the installation of build kInstalled on "latest"
    // (`channel`); why it does not fit in `misfit`.
    bool verify_payload(const std::vector<tools::Member>& members, std::optional<std::string> channel = "latest") {
        const fs::path file = dir.path() / "p.patch";
        write_bytes(file, tools::make_patch(tools::make_payload(members)));
        std::ifstream in(file, std::ios::binary);
        up::Apply_Patch applier(in, root.path(), {}, up::installed_build(kInstalled, std::move(channel)));
        const bool fits = applier.verify();
        misfit = applier.misfit();
        return fits;
    }
    std::string misfit;
    static constexpr uint64_t kInstalled = 1000;
    velmora_test::Temp_Dir dir, root;
    Log_Capture log;
};

TEST_F(Patch_Summary, RecordsRoundTrip) {
    up::Patch_Operation operation{"bin/velmora", 0755, digest(bytes_of("a")), std::nullopt};
    const nlohmann::json json = operation;
    EXPECT_EQ(json["destination"], "");
    EXPECT_EQ(json["source"].get<std::string>().size(), 88u);   // 64 bytes in Base64
    const auto back = json.get<up::Patch_Operation>();
    EXPECT_EQ(back.file, "bin/velmora");
    EXPECT_EQ(back.mode, 0755);
    EXPECT_EQ(back.source, operation.source);
    EXPECT_FALSE(back.destination);
    // Text that is not Base64 is a digest that matches nothing.
    const auto odd = nlohmann::json{{"file", "f"}, {"mode", 1}, {"source", "not*base64"}, {"destination", ""}}
                         .get<up::Patch_Operation>();
    ASSERT_TRUE(odd.source);
    EXPECT_TRUE(odd.source->empty());

    EXPECT_TRUE(up::is_installation_path("a/b.txt"));
    for (const char* outside : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", "a/"}) {
        EXPECT_FALSE(up::is_installation_path(outside)) << outside;
    }
}

TEST_F(Patch_Summary, SummariesThatAreRefused) {
    const std::string good = summary_of({{"same.txt", 0644, bytes_of("unchanged"), bytes_of("unchanged")}});
    struct Case {
        const char* what;
        std::string summary;
        std::string first_name;
        const char* logged;
    };
    const Case cases[] = {
        {"a record without source", R"([{"file": "a", "mode": 420, "destination": ""}])", "summary.json",
         "error: invalid format summary.json"},
        {"a mode that is no integer", R"([{"file": "a", "mode": "420", "source": "", "destination": ""}])",
         "summary.json", "error: invalid format summary.json"},
        {"an object", R"({"file": "a"})", "summary.json", "error: invalid format summary.json"},
        {"a path out of the installation", summary_of({{"../outside", 0644, std::nullopt, bytes_of("x")}}),
         "summary.json", "error: invalid format summary.json"},
        {"./summary.json", good, "./summary.json", "error: patch didn't start with a summary.json"},
        {"Summary.json", good, "Summary.json", "error: patch didn't start with a summary.json"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(verify(c.summary, c.first_name)) << c.what;
        EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.all();
    }
}

TEST_F(Patch_Summary, TheInstallationMayHoldTheOldOrTheNewFile) {
    EXPECT_TRUE(verify("[]"));
    // Unchanged, to be patched, already patched (an earlier attempt), created and deleted ones.
    EXPECT_TRUE(verify(summary_of({
        {"same.txt", 0644, bytes_of("unchanged"), bytes_of("unchanged")},
        {"old.txt", 0644, bytes_of("old content"), bytes_of("newer content")},
        {"bin/updated", 0755, bytes_of("old content"), bytes_of("new content")},
        {"created", 0644, std::nullopt, bytes_of("fresh")},
        {"gone", 0644, bytes_of("whatever"), std::nullopt},
    })));
    // A file that is neither, and one that is missing: both are named, and the result is false.
    EXPECT_FALSE(verify(summary_of({
        {"old.txt", 0644, bytes_of("something else"), bytes_of("and another")},
        {"missing.txt", 0644, bytes_of("x"), bytes_of("y")},
        {"same.txt", 0644, bytes_of("unchanged"), bytes_of("unchanged")},
    })));
    EXPECT_TRUE(log.has("error: invalid hash old.txt"));
    EXPECT_TRUE(log.has("error: invalid hash missing.txt"));
    // A missing file does not pass for an empty one.
    EXPECT_FALSE(verify(summary_of({{"missing-empty", 0644, Bytes(), bytes_of("y")}})));
}

// The build a patch brings is read from its signed payload: a patch without it (made before builds were
// named), one that does not name its channel and platform, or one bringing the installed build or an older one,
// another channel's or another platform's, does not fit, whatever its files.
TEST_F(Patch_Summary, OnlyAPatchSignedForANewerBuildOfThisChannelAndPlatformFits) {
    const tools::Member summary{"summary.json", bytes_of(summary_of({{"created", 0644, std::nullopt, bytes_of("x")}}))};
    const tools::Member created{"created", bytes_of("x")};
    const auto build_text = [](const std::string& text) { return tools::Member{"build.json", bytes_of(text)}; };
    const char* const kUnnamed = "the update does not name the build, channel and platform it brings";
    struct Case {
        const char* what;
        std::vector<tools::Member> members;
        const char* misfit;   // empty: it fits
        const char* logged;
    };
    const Case cases[] = {
        {"newer", {summary, tools::build_member(kInstalled + 1), created}, "", nullptr},
        {"no build named", {summary, created}, kUnnamed, "error: the patch does not name the build it brings"},
        {"the installed build", {summary, tools::build_member(kInstalled), created},
         "the update brings build 1000, which is not newer than the installed build 1000",
         "error: the patch does not fit: the update brings build 1000"},
        {"older", {summary, tools::build_member(kInstalled - 1), created},
         "the update brings build 999, which is not newer than the installed build 1000", nullptr},
        {"another channel's", {summary, tools::build_member(kInstalled + 1, "beta"), created},
         "the update is one of the channel \"beta\", not of \"latest\"", nullptr},
        {"another platform's", {summary, tools::build_member(kInstalled + 1, "latest", "windows"), created},
         "the update is one for windows, not for linux", nullptr},
        {"named after a file", {summary, created, tools::build_member(kInstalled + 1)}, kUnnamed,
         "error: the patch does not name the build it brings"},
        // As patches named their builds before they named channel and platform.
        {"only a timestamp", {summary, build_text(R"({"timestamp": 1001})"), created}, kUnnamed,
         "error: the patch does not name the channel and platform it was published for"},
        {"a channel that is no text", {summary, build_text(R"({"timestamp": 1001, "channel": 1, "platform": "linux"})"), created},
         kUnnamed, nullptr},
        {"a timestamp in a string", {summary, build_text(R"({"timestamp": "1001"})"), created}, kUnnamed,
         "error: invalid format build.json"},
        {"a negative timestamp", {summary, build_text(R"({"timestamp": -1})"), created}, kUnnamed,
         "error: invalid format build.json"},
        {"not an object", {summary, build_text("[1001]"), created}, kUnnamed, "error: invalid format build.json"},
        {"too large", {summary, build_text(R"({"timestamp": 1001, "pad": ")" + std::string(70000, 'x') + "\"}"), created},
         kUnnamed, "error: invalid format build.json: 700"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_payload(c.members), std::string(c.misfit).empty()) << c.what << "\n" << log.all();
        EXPECT_EQ(misfit, c.misfit) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.all();
        }
    }
    // The patch program, which does not know the channel, still refuses another platform's patch.
    EXPECT_TRUE(verify_payload({summary, tools::build_member(kInstalled + 1, "beta"), created}, std::nullopt));
    EXPECT_FALSE(verify_payload({summary, tools::build_member(kInstalled + 1, "beta", "mac"), created}, std::nullopt));
}

}  // namespace
