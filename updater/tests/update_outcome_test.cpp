// The outcome file the patch program leaves for the restarted client: what it writes reads back whole, and a
// file that is not such a record (damaged, of another shape, too long) reads as none.
#include "updater/update_outcome.h"

#include "updater_test_support.h"
#include "velmcrypto/src/base64.h"

namespace {

using namespace updater_test;

TEST(Update_Outcome, ARefusedUpdateReadsBackAndAnythingElseReadsAsNone) {
    velmora_test::Temp_Dir config;
    const fs::path file = up::update_outcome_path(config.path());
    EXPECT_EQ(file, config.path() / "update_outcome.json");
    EXPECT_FALSE(up::read_refused_update(file));   // none yet

    const Bytes digest = up::buffer_digest(bytes_of("the patch"));
    ASSERT_TRUE(up::write_refused_update(file, {digest, "the update is one of the channel \"beta\", not of \"latest\""}));
    auto refused = up::read_refused_update(file);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->patch_digest, digest);
    EXPECT_EQ(refused->reason, "the update is one of the channel \"beta\", not of \"latest\"");
    EXPECT_FALSE(fs::exists(file.string() + ".part"));
    EXPECT_EQ(refused->build, 0u);   // not known: the digest alone tells the patch

    // The build and channel the patch brought.
    ASSERT_TRUE(up::write_refused_update(file, {digest, "failed to apply patch", 2000, "beta"}));
    refused = up::read_refused_update(file);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->build, 2000u);
    EXPECT_EQ(refused->channel, "beta");
    EXPECT_TRUE(refused->refuses(2000, "beta"));
    EXPECT_FALSE(refused->refuses(2000, "latest"));
    EXPECT_FALSE(refused->refuses(2001, "beta"));
    EXPECT_FALSE((up::Refused_Update{digest, "failed"}.refuses(0, "")));

    // A reason past the limit is cut, never inside a character.
    ASSERT_TRUE(up::write_refused_update(file, {digest, std::string(up::kRefusalReasonLimit - 1, 'x') + "ü and more"}));
    refused = up::read_refused_update(file);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, std::string(up::kRefusalReasonLimit - 1, 'x'));

    const std::string patch = "\"" + com::velmora::velmcrypto::base64_encode_to_string(digest) + "\"";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "{\"patch\": " + patch},
        {"not an object", "[" + patch + "]"},
        {"no reason", "{\"patch\": " + patch + "}"},
        {"a reason that is no text", "{\"patch\": " + patch + ", \"reason\": 7}"},
        {"no patch", "{\"reason\": \"failed\"}"},
        {"a digest of another size", "{\"patch\": \"AAAA\", \"reason\": \"failed\"}"},
        {"a digest that is no Base64", "{\"patch\": \"#\", \"reason\": \"failed\"}"},
        {"too long", "{\"patch\": " + patch + ", \"reason\": \"" + std::string(up::kUpdateOutcomeLimit, 'x') + "\"}"},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        EXPECT_FALSE(up::read_refused_update(file)) << c.what;
    }
    // A build that is not told as one leaves the record to its digest.
    for (const std::string build : {"\"build\": -1, \"channel\": \"latest\"", "\"build\": \"2000\", \"channel\": \"latest\"",
                                    "\"build\": 2000, \"channel\": 5", "\"build\": 2000"}) {
        write_text(file, "{\"patch\": " + patch + ", \"reason\": \"failed\", " + build + "}");
        refused = up::read_refused_update(file);
        ASSERT_TRUE(refused) << build;
        EXPECT_EQ(refused->build, 0u) << build;
    }
    up::forget_refused_update(file);
    EXPECT_FALSE(fs::exists(file));
    up::forget_refused_update(file);   // none: nothing to do
}

}  // namespace
