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
    up::forget_refused_update(file);
    EXPECT_FALSE(fs::exists(file));
    up::forget_refused_update(file);   // none: nothing to do
}

}  // namespace
