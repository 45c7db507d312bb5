// Patch application on synthetic installations of 200 files: in place and into an empty destination, every
// kind of operation (zstd diffs made by Debian's zstd), and failures that leave the installation exactly as
// it was (trees compared through sha512sum).
#include "updater/apply_patch.h"

#include "updater/errors.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;

// An old and a new version of an installation and the patch between them.
struct Versions {
    std::map<std::string, std::pair<Bytes, int32_t>> before, after;   // file -> content, mode
    std::vector<Change> changes;                                        // in summary order
    std::vector<tools::Member> members;                                 // in archive order
};

Bytes variant(const Bytes& old, uint32_t seed) {
    Bytes changed = old;
    std::mt19937 random(seed);
    for (int i = 0; i < 20; ++i) changed[random() % changed.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    const Bytes extra = random_bytes(300, seed + 1);
    changed.insert(changed.begin() + static_cast<long>(random() % changed.size()), extra.begin(), extra.end());
    return changed;
}

class Apply_Patch_Test : public ::testing::Test {
protected:
    void SetUp() override { trust_test_root(); }

    // 200 files in nested folders; the new version patches 40, creates 20 (some in new folders), deletes 20,
    // changes the mode of 10 and keeps 110.
    Versions make_versions() {
        Versions v;
        for (int i = 0; i < 200; ++i) {
            const std::string file = (i % 3 == 0 ? "bin/" : i % 3 == 1 ? "html/client_ui/" : "lib/plugins/") +
                                     std::string("file") + std::to_string(i) + (i % 3 == 1 ? ".js" : "");
            v.before[file] = {random_bytes(1000 + static_cast<size_t>(i) * 37, static_cast<uint32_t>(i)), i % 3 == 0 ? 0755 : 0644};
        }
        int index = 0;
        for (const auto& [file, entry] : v.before) {
            const auto& [content, mode] = entry;
            const int kind = index++ % 10;
            if (kind < 2) {   // patched
                Bytes updated = variant(content, static_cast<uint32_t>(index));
                v.after[file] = {updated, mode};
                v.changes.push_back({file, mode, content, updated});
                v.members.push_back({file, zstd_diff(content, updated)});
            } else if (kind == 2) {   // deleted
                v.changes.push_back({file, mode, content, std::nullopt});
            } else if (kind == 3 && index % 20 < 10) {   // mode changed
                v.after[file] = {content, 0600};
                v.changes.push_back({file, 0600, content, content});
            } else {   // unchanged
                v.after[file] = {content, mode};
                v.changes.push_back({file, mode, content, content});
            }
        }
        for (int i = 0; i < 20; ++i) {
            const std::string file = (i % 2 ? "new/deeper/" : "html/client_ui/") + std::string("added") + std::to_string(i);
            const Bytes content = random_bytes(500 + static_cast<size_t>(i), 1000u + static_cast<uint32_t>(i));
            v.after[file] = {content, 0644};
            v.changes.push_back({file, 0644, std::nullopt, content});
            v.members.push_back({file, content});
        }
        return v;
    }

    Bytes zstd_diff(const Bytes& old, const Bytes& updated) {
        const fs::path o = work.path() / "old", n = work.path() / "new", p = work.path() / "diff";
        write_bytes(o, old);
        write_bytes(n, updated);
        const auto made = velmora_test::run_process({"zstd", "-q", "-f", "--patch-from=" + o.string(), n.string(), "-o", p.string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
        return read_bytes(p);
    }

    static void lay_out(const fs::path& root, const std::map<std::string, std::pair<Bytes, int32_t>>& files) {
        for (const auto& [file, entry] : files) {
            write_bytes(root / file, entry.first);
            fs::permissions(root / file, static_cast<fs::perms>(entry.second));
        }
    }

    fs::path patch_of(const std::vector<Change>& changes, const std::vector<tools::Member>& members) {
        return write_patch(work.path() / ("p" + std::to_string(++m_patches) + ".patch"), summary_of(changes), members);
    }

    // Applies; "ok" or the exception's text.
    static std::string apply(const fs::path& patch, const fs::path& source, const fs::path& destination) {
        std::ifstream in(patch, std::ios::binary);
        try {
            up::apply_patch_file(in, source, destination, up::installed_build(0, "latest"));
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    velmora_test::Temp_Dir work;
    Log_Capture log;

private:
    int m_patches = 0;
};

TEST_F(Apply_Patch_Test, InPlaceAndIntoAnEmptyDestination) {
    const Versions v = make_versions();
    const fs::path patch = patch_of(v.changes, v.members);
    velmora_test::Temp_Dir expected, installation, source, destination;
    lay_out(expected.path(), v.after);
    lay_out(installation.path(), v.before);
    lay_out(source.path(), v.before);

    EXPECT_EQ(apply(patch, installation.path(), installation.path()), "ok");
    EXPECT_EQ(tree_digest(installation.path()), tree_digest(expected.path()));
    EXPECT_EQ(tree_listing(installation.path()), tree_listing(expected.path()));

    EXPECT_EQ(apply(patch, source.path(), destination.path()), "ok");
    EXPECT_EQ(tree_digest(destination.path()), tree_digest(expected.path()));
    EXPECT_EQ(tree_digest(source.path()).empty(), false);

    // The same patch again on the updated installation: every file is already new, nothing is written.
    EXPECT_EQ(apply(patch, installation.path(), installation.path()), "ok");
    EXPECT_EQ(tree_digest(installation.path()), tree_digest(expected.path()));
}

TEST_F(Apply_Patch_Test, FailuresLeaveTheInstallationAsItWas) {
    const Versions v = make_versions();
    velmora_test::Temp_Dir installation;
    lay_out(installation.path(), v.before);
    const std::string before = tree_digest(installation.path());
    const std::vector<std::string> listing = tree_listing(installation.path());

    // A patched file in the middle whose result is not its promised content.
    std::vector<Change> wrong = v.changes;
    const auto middle = std::find_if(wrong.begin() + 100, wrong.end(), [](const Change& c) {
        return c.before && c.after && *c.before != *c.after;
    });
    ASSERT_NE(middle, wrong.end());
    middle->after = bytes_of("something else");
    EXPECT_EQ(apply(patch_of(wrong, v.members), installation.path(), installation.path()), "failed to apply patch");
    EXPECT_EQ(tree_digest(installation.path()), before);
    EXPECT_EQ(tree_listing(installation.path()), listing);   // created files and folders gone, deleted ones back

    // Members in another order than the summary's: the first one out of place is named.
    std::vector<tools::Member> swapped = v.members;
    std::swap(swapped[3], swapped[4]);
    EXPECT_EQ(apply(patch_of(v.changes, swapped), installation.path(), installation.path()),
              "did not find " + v.members[3].name + " at the expected place in the archive");
    EXPECT_EQ(tree_digest(installation.path()), before);

    // A file to patch that is neither its old nor its new self.
    const std::string victim = middle->file;
    write_text(installation.path() / victim, "edited by hand");
    const std::string edited = tree_digest(installation.path());
    EXPECT_EQ(apply(patch_of(v.changes, v.members), installation.path(), installation.path()),
              "source verification of " + victim + " failed!");
    EXPECT_EQ(tree_digest(installation.path()), edited);

    // A record with no digest at all.
    EXPECT_EQ(apply(patch_of({{"odd", 0644, std::nullopt, std::nullopt}}, {}), installation.path(), installation.path()),
              "invalid record in summary.json");
    EXPECT_EQ(tree_digest(installation.path()), edited);
    EXPECT_EQ(tree_listing(installation.path()), listing);
}

TEST_F(Apply_Patch_Test, SmallCases) {
    velmora_test::Temp_Dir installation;
    write_text(installation.path() / "a.txt", "a");
    const std::string before = tree_digest(installation.path());
    // No operations; the delete of a file that is not there.
    EXPECT_EQ(apply(patch_of({}, {}), installation.path(), installation.path()), "ok");
    EXPECT_EQ(apply(patch_of({{"gone.txt", 0644, bytes_of("x"), std::nullopt}}, {}), installation.path(),
                    installation.path()),
              "ok");
    EXPECT_EQ(tree_digest(installation.path()), before);
    EXPECT_TRUE(log.has("debug: Apply Delete: " + (installation.path() / "gone.txt").string()));
    // A created file whose member is not the promised content is not written.
    EXPECT_EQ(apply(patch_of({{"b.txt", 0644, std::nullopt, bytes_of("promised")}}, {{"b.txt", bytes_of("other")}}),
                    installation.path(), installation.path()),
              "failed to apply patch");
    // An unchanged file that is missing.
    EXPECT_EQ(apply(patch_of({{"c.txt", 0644, bytes_of("c"), bytes_of("c")}}, {}), installation.path(),
                    installation.path()),
              "unable to patch, " + (installation.path() / "c.txt").string() + " is missing!");
    // A summary that is not one.
    const fs::path broken = write_patch(work.path() / "broken.patch", "{", {});
    EXPECT_EQ(apply(broken, installation.path(), installation.path()), "unable to get patch operations");
    EXPECT_EQ(tree_digest(installation.path()), before);
    for (const auto& entry : fs::directory_iterator(installation.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".rollback-", 0), std::string::npos) << entry.path();
    }
}

}  // namespace

namespace {
// The build a patch brings, read by the patch program for its outcome: what its signed payload names, and none
// for a file that is no signed patch or names no build.
TEST(Patch_Build_Of, TheBuildTheSignedPayloadNames) {
    trust_test_root();
    velmora_test::Temp_Dir work;
    const std::string summary = summary_of({});
    EXPECT_EQ(up::patch_build_of(write_patch(work.path() / "named.patch", summary, {}, {}, {}, 2000))->timestamp, 2000u);
    EXPECT_FALSE(up::patch_build_of(write_patch(work.path() / "unnamed.patch", summary, {}, {}, {}, std::nullopt)));
    write_text(work.path() / "junk.patch", "not a patch");
    EXPECT_FALSE(up::patch_build_of(work.path() / "junk.patch"));
    EXPECT_FALSE(up::patch_build_of(work.path() / "missing.patch"));
}
}  // namespace
