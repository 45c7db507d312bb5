// The patch program "patcher" as the client starts it: it holds ".lock", logs to its "--log-file", applies the
// patch to the installation (only one of the client's channel), leaves why one could not be installed in its
// "--outcome-file" and starts the client again with "--start-after-patching" and the client's own arguments;
// killed mid-way it restores the installation on its next start before anything else, and a second patcher
// leaves a locked installation alone.
#include "updater/installation_lock.h"
#include "updater/rollback.h"
#include "updater/update_outcome.h"
#include "updater_test_support.h"
#include "velmora_common_lib/src/version_store.h"

namespace {

using namespace updater_test;

const std::string kProbe = VELMORA_UPDATER_PROBE;
// The channel the client follows.
const std::string kChannel = "latest";

class Patcher_Test : public ::testing::Test {
protected:
    void SetUp() override {
        trust_test_root();
        fs::copy_file(VELMORA_PATCHER, install() / "patcher");
        recording_program(install() / "velmora", client_record);
        std::vector<Change> changes;
        std::vector<tools::Member> members;
        for (int i = 0; i < 30; ++i) {
            const std::string file = "html/client_ui/part" + std::to_string(i) + ".js";
            const Bytes old = bytes_of("old part " + std::to_string(i) + std::string(200, 'o'));
            write_bytes(install() / file, old);
            write_bytes(expected.path() / file, i % 3 == 2 ? old : bytes_of("new part " + std::to_string(i)));
            if (i % 3 == 2) {
                changes.push_back({file, 0644, old, old});
            } else {
                changes.push_back({file, 0644, old, bytes_of("new part " + std::to_string(i))});
                members.push_back({file, zstd_diff(old, bytes_of("new part " + std::to_string(i)))});
            }
        }
        for (const char* same : {"patcher", "velmora"}) fs::copy_file(install() / same, expected.path() / same);
        summary = summary_of(changes);
        write_patch(patch, summary, members);
        before = tree_digest(install());
        after = tree_digest(expected.path());
        const pid_t gone = ::fork();
        if (gone == 0) ::_exit(0);
        ::waitpid(gone, nullptr, 0);
        ended_client = std::to_string(gone);
    }
    const fs::path& install() const { return installation.path(); }

    Bytes zstd_diff(const Bytes& old, const Bytes& updated) {
        const fs::path o = work.path() / "old", n = work.path() / "new", p = work.path() / "diff";
        write_bytes(o, old);
        write_bytes(n, updated);
        EXPECT_EQ(velmora_test::run_process({"zstd", "-q", "-f", "--patch-from=" + o.string(), n.string(), "-o", p.string()}).exit_code, 0);
        return read_bytes(p);
    }
    // The patcher's argument list as the client makes it, for an already ended client.
    std::vector<std::string> patcher_argv(const fs::path& patch_file, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{(install() / "patcher").string(), "--start-after-patching", "--log-file",
                                      log_file.string(), "--update-channel=" + kChannel, "--outcome-file=" + outcome.string(),
                                      install().string(), ended_client, patch_file.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"--", "--update-root-key=" + tools::root_key_hex(tools::kTestUpdateRootSeed)});
        return argv;
    }
    std::string update_log() const { return fs::exists(log_file) ? read_text(log_file) : std::string(); }
    bool logged(const std::string& part, std::chrono::milliseconds limit = 60s) const {
        return eventually([&] { return update_log().find(part) != std::string::npos; }, limit);
    }
    std::optional<std::vector<std::string>> client_started(std::chrono::milliseconds limit = 60s) {
        std::optional<std::vector<std::string>> arguments;
        eventually([&] { return (arguments = recorded_arguments(client_record)).has_value(); }, limit);
        return arguments;
    }

    velmora_test::Temp_Dir work, installation, expected, config, logs;
    Private_Tmpdir tmp;
    const fs::path patch = work.path() / "handed.patch";
    const fs::path client_record = work.path() / "client.args";
    const fs::path log_file = logs.path() / "update.log";
    const fs::path outcome = up::update_outcome_path(config.path());
    std::string summary, before, after, ended_client;
};

TEST_F(Patcher_Test, StartedByTheHandOffItUpdatesAndStartsTheClientAgain) {
    fs::copy_file(patch, up::next_patch_path(config.path()));
    const std::string key = "--update-root-key=" + tools::root_key_hex(tools::kTestUpdateRootSeed);
    // An update that failed before is no news once one is installed.
    up::write_refused_update(outcome, {up::file_digest(patch), "failed to apply patch"});
    const auto probe = velmora_test::run_process({kProbe, "hand-off", config.path().string(), logs.path().string(),
                                                  install().string(), kChannel, "0", key, "--connect=vl3server://voice.test"});
    ASSERT_EQ(probe.out, "started\n") << probe.err;
    const auto arguments = client_started();
    ASSERT_TRUE(arguments) << update_log();
    EXPECT_EQ(*arguments, (std::vector<std::string>{(install() / "velmora").string(), "--start-after-patching", "hand-off",
                                                    config.path().string(), logs.path().string(), install().string(),
                                                    kChannel, "0", key, "--connect=vl3server://voice.test"}));
    EXPECT_TRUE(logged("the update was applied to " + install().string())) << update_log();
    EXPECT_FALSE(fs::exists(outcome));
    EXPECT_FALSE(fs::exists(install() / ".lock"));   // removed once it is done
    EXPECT_EQ(tree_digest(install()), after) << update_log();
    EXPECT_EQ(tmp.files(), 0u);   // the handed-off patch is gone too
    EXPECT_FALSE(up::has_pending_patch(config.path()));
}

TEST_F(Patcher_Test, KilledMidWayTheNextStartRestoresFirstThenApplies) {
    Background_Program first(patcher_argv(patch, {"--pause-after-operations=6"}));
    ASSERT_TRUE(logged("paused after 6 operations")) << update_log();
    EXPECT_TRUE(up::is_installation_locked(install()));
    EXPECT_TRUE(up::has_interrupted_update(install()));
    EXPECT_NE(tree_digest(install()), before);   // half applied

    // A second patcher meanwhile leaves the installation alone, and gives its client back only once the
    // other update has ended (a client started earlier would end at once before the locked installation).
    const std::string paused = tree_digest(install());
    const fs::path second_patch = tmp.path() / "second-hand-off";
    fs::copy_file(patch, second_patch);
    Background_Program second(patcher_argv(second_patch));
    EXPECT_TRUE(logged("another update holds " + install().string()));
    EXPECT_EQ(tree_digest(install()), paused);
    EXPECT_FALSE(client_started(300ms));

    first.kill(false);   // SIGKILL, by pid
    EXPECT_EQ(second.wait(), 3);
    EXPECT_TRUE(client_started());
    EXPECT_FALSE(fs::exists(second_patch));
    fs::remove(client_record);
    Background_Program retry(patcher_argv(patch));
    EXPECT_EQ(retry.wait(), 0) << update_log();
    const std::string text = update_log();
    const size_t restored = text.find("restoring the installation from");
    const size_t read = text.rfind("Patch header successfully read and verified");
    ASSERT_NE(restored, std::string::npos) << text;
    EXPECT_LT(restored, read);
    EXPECT_FALSE(fs::exists(install() / ".lock"));
    EXPECT_EQ(tree_digest(install()), after);
    EXPECT_FALSE(up::has_interrupted_update(install()));
    EXPECT_TRUE(client_started());
}

TEST_F(Patcher_Test, APatchThatDoesNotGiveItsFilesLeavesTheInstallationAsItWas) {
    // The summary promises other content for one patched file than its diff makes.
    std::vector<Change> changes;
    std::vector<tools::Member> members;
    for (int i = 0; i < 30; ++i) {
        const std::string file = "html/client_ui/part" + std::to_string(i) + ".js";
        const Bytes old = bytes_of("old part " + std::to_string(i) + std::string(200, 'o'));
        if (i % 3 == 2) {
            changes.push_back({file, 0644, old, old});
        } else {
            changes.push_back({file, 0644, old, bytes_of(i == 13 ? "not what the diff makes" : "new part " + std::to_string(i))});
            members.push_back({file, zstd_diff(old, bytes_of("new part " + std::to_string(i)))});
        }
    }
    const fs::path bad = write_patch(work.path() / "bad.patch", summary_of(changes), members);
    const Bytes digest = up::file_digest(bad);
    Background_Program run(patcher_argv(bad));
    EXPECT_EQ(run.wait(), 1);
    EXPECT_TRUE(logged("[error] the update failed: failed to apply patch")) << update_log();
    EXPECT_FALSE(fs::exists(install() / ".lock"));
    EXPECT_EQ(tree_digest(install()), before);
    EXPECT_TRUE(client_started());   // the client comes back all the same, and reads why
    const auto refused = up::read_refused_update(outcome);
    ASSERT_TRUE(refused) << update_log();
    EXPECT_EQ(refused->patch_digest, digest);
    EXPECT_EQ(refused->reason, "failed to apply patch");
    // The build the patch brings, of the channel it was handed over for: neither patch of it is prepared again.
    EXPECT_TRUE(refused->refuses(kNewestBuild, kChannel)) << refused->build << " " << refused->channel;
}

// However the patcher ends, the handed-off patch (a copy in the temporary folder that is the patcher's alone)
// goes, and the client it was started for comes back: for an installation this user cannot change, while
// another update holds it (once that one ended), and when its ".lock" cannot be opened. A failure is told to
// the client; another update's hold is none.
TEST_F(Patcher_Test, EveryExitRemovesTheHandedOffPatchAndStartsTheClient) {
    const struct {
        const char* what;
        int exit_code;
        const char* logged;
        bool told;
    } cases[] = {
        {"unwritable", 1, "cannot be changed by this user", true},
        {"held elsewhere", 3, "another update holds", false},
        {"no lock file", 1, "the lock of ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(client_record);
        fs::remove(log_file);
        fs::remove(outcome);
        const fs::path handed_off = tmp.path() / "handed-off";
        fs::copy_file(patch, handed_off);
        std::optional<Unwritable_Folder> unwritable;
        std::optional<Background_Program> holder;
        if (std::string(c.what) == "unwritable") {
            unwritable.emplace(install());
            if (!unwritable->ok()) GTEST_SKIP() << "no folder can be made unwritable here";
        } else if (std::string(c.what) == "held elsewhere") {
            write_text(install() / ".lock", "");
            holder.emplace(std::vector<std::string>{"flock", "-x", (install() / ".lock").string(), "sleep", "60"});
            ASSERT_TRUE(eventually([&] { return up::is_installation_locked(install()); }));
        } else {
            fs::create_directory(install() / ".lock");
        }
        Background_Program run(patcher_argv(handed_off));
        EXPECT_TRUE(logged(c.logged)) << update_log();
        if (holder) {
            EXPECT_FALSE(client_started(500ms));   // not while the other update runs
            holder->kill();
        }
        EXPECT_EQ(run.wait(), c.exit_code) << update_log();
        EXPECT_TRUE(client_started()) << update_log();
        EXPECT_FALSE(fs::exists(handed_off));
        const auto refused = up::read_refused_update(outcome);
        EXPECT_EQ(refused.has_value(), c.told);
        if (refused) {
            EXPECT_NE(refused->reason.find(c.logged), std::string::npos) << refused->reason;
        }
        unwritable.reset();
        fs::remove_all(install() / ".lock");
        EXPECT_EQ(tree_digest(install()), before);
    }
}

// The patcher is a part of the installation, so its own build is the installed one, and the client names the
// channel it follows: a signed patch that brings that build or an older one, names none, or is one of another
// channel, is refused before anything is moved; the client comes back and reads why.
TEST_F(Patcher_Test, APatchThatDoesNotBringANewerBuildOfTheClientsChannelIsRefused) {
    const uint64_t installed = com::velmora::build_timestamp();
    const std::string full = summary_of({{"velmora", 0755, std::nullopt, bytes_of("#!/bin/sh\necho vulnerable\n")}});
    const struct {
        const char* what;
        std::optional<tools::Member> build;
        const char* logged;
        const char* reason;
        uint64_t refused_build;   // the build the outcome names (0: none, the digest alone)
    } cases[] = {
        {"unnamed", std::nullopt, "the patch does not name the build it brings",
         "the update does not name the build, channel and platform it brings", 0},
        {"the installed build", tools::build_member(installed), "which is not newer than the installed build",
         "which is not newer than the installed build", installed},
        {"older", tools::build_member(installed - 1), "which is not newer than the installed build",
         "which is not newer than the installed build", installed - 1},
        {"beta", tools::build_member(kNewestBuild, "beta"), "the patch does not fit",
         "the update is one of the channel \"beta\", not of \"latest\"", kNewestBuild},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(client_record);
        fs::remove(log_file);
        fs::remove(outcome);
        std::vector<tools::Member> members{{"velmora", bytes_of("#!/bin/sh\necho vulnerable\n")}};
        if (c.build) members.insert(members.begin(), *c.build);
        const fs::path old = write_patch(tmp.path() / "handed-off", full, members, {}, {}, std::nullopt);
        const Bytes digest = up::file_digest(old);
        Background_Program run(patcher_argv(old));
        EXPECT_EQ(run.wait(), 1) << update_log();
        EXPECT_TRUE(logged(c.logged)) << update_log();
        EXPECT_EQ(tree_digest(install()), before);
        EXPECT_FALSE(up::has_interrupted_update(install()));
        EXPECT_TRUE(client_started());
        EXPECT_EQ(tmp.files(), 0u);   // the handed-off patch is removed all the same
        const auto refused = up::read_refused_update(outcome);
        ASSERT_TRUE(refused) << update_log();
        EXPECT_EQ(refused->patch_digest, digest);
        EXPECT_NE(refused->reason.find(c.reason), std::string::npos) << refused->reason;
        EXPECT_EQ(refused->build, c.refused_build);
        if (c.refused_build != 0) {
            EXPECT_EQ(refused->channel, kChannel);
        }
    }
    // A hand-over that names no channel applies nothing: another channel's patch could not be told apart.
    fs::remove(client_record);
    std::vector<std::string> argv = patcher_argv(patch);
    argv.erase(std::find(argv.begin(), argv.end(), "--update-channel=" + kChannel));
    Background_Program run(argv);
    EXPECT_EQ(run.wait(), 1) << update_log();
    EXPECT_TRUE(logged("the client named no update channel")) << update_log();
    EXPECT_EQ(tree_digest(install()), before);
    EXPECT_TRUE(client_started());
}

}  // namespace
