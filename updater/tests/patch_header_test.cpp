// The signed header of patch files made by make_patch: python3-nacl verifies the signature over the SHA-512
// of bytes 68 to the end independently, and every changed size, magic, flag, byte or certificate is judged.
#include <cstring>

#include "updater/apply_patch.h"
#include "updater/errors.h"
#include "updater_test_support.h"
#include "velmcrypto/src/keychain/built_in_roots.h"

namespace {

using namespace updater_test;

// Judges patch files by constructing `up::Apply_Patch` on them, since its constructor already
// checks size, magic, certificate, header fields and signature. Most tests build a good patch,
// change one thing through the maker's options or in the written bytes, and compare the
// exception's text with the expected one. Where several faults share a text, the captured log
// tells which check refused the file. The trusted root is state shared by the whole process, so it
// is set before each test, and a test that replaces it has to put it back.
class Patch_Header : public ::testing::Test {
protected:
    void SetUp() override { trust_test_root(); }

    fs::path patch(const tools::Patch_Options& options = {}, const std::string& name = "p.patch") {
        return write_patch(dir.path() / name, "[]", {{"file", bytes_of("content")}}, options);
    }
    // The constructor's verdict: "ok" or the exception's text.
    std::string verdict(const fs::path& file) {
        // Each call opens the file anew, so no stream position or error state carries over from an
        // earlier verdict.
        std::ifstream in(file, std::ios::binary);
        try {
            up::Apply_Patch applier(in, dir.path(), {}, up::Installed_Build{});
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    Bytes bytes(const fs::path& file) { return read_bytes(file); }
    // The same name overwrites the earlier file, so files that must exist side by side need
    // different names.
    fs::path rewritten(const Bytes& content, const std::string& name) {
        write_bytes(dir.path() / name, content);
        return dir.path() / name;
    }

    velmora_test::Temp_Dir dir;
    // The fixture is built afresh for each test, but within one test the lines of all verdicts add
    // up.
    Log_Capture log;
};

TEST_F(Patch_Header, PythonVerifiesTheSignatureOfAGoodPatch) {
    const fs::path file = patch();
    std::ifstream in(file, std::ios::binary);
    up::Apply_Patch applier(in, dir.path(), {}, up::Installed_Build{});
    EXPECT_EQ(applier.header().magic, up::kPatchMagic);
    EXPECT_EQ(applier.header().total_size, fs::file_size(file));
    // The signature reaches to the end of the file, yet the constructor must leave the stream just
    // behind the certificate, where reading goes on.
    EXPECT_EQ(static_cast<std::streamoff>(in.tellg()), static_cast<std::streamoff>(applier.header().header_size));
    EXPECT_TRUE(log.has("info: Patch header successfully read and verified"));

    // The signed message is the 64-byte digest, not the file's bytes. The key comes from the
    // applier, so this proves layout and signature but not the certificate chain. Flipping a bit
    // of the last byte shows that the script can fail.
    const auto check = velmora_test::run_python(
        "import hashlib, sys, nacl.signing\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "key = nacl.signing.VerifyKey(bytes.fromhex(sys.argv[2]))\n"
        "assert data[:4] == b'VLP0'\n"
        "key.verify(hashlib.sha512(data[68:]).digest(), data[4:68])\n"
        "bad = bytearray(data); bad[-1] ^= 1\n"
        "try:\n"
        "    key.verify(hashlib.sha512(bytes(bad[68:])).digest(), data[4:68]); print('changed passes')\n"
        "except nacl.exceptions.BadSignatureError:\n"
        "    print('verified')\n",
        {file.string(), velmora_test::to_hex(applier.header().signing_key.key.data, 32)});
    EXPECT_EQ(check.out, "verified\n") << check.err;
    EXPECT_TRUE(up::read_patch_info(in));
}

TEST_F(Patch_Header, SizesMagicAndFieldsAreChecked) {
    const Bytes good = bytes(patch());
    // `verdict` is shared by several faults, so `logged` pins down the check that refused the
    // file.
    struct Case {
        const char* what;
        fs::path file;
        const char* verdict;
        const char* logged;
    };
    // 87 and 88 bytes straddle the lower limit: the first is refused by size, the second gets as
    // far as its certificate at 84.
    Bytes short_file(good.begin(), good.begin() + 87);
    Bytes eighty_eight(good.begin(), good.begin() + 88);
    std::memset(eighty_eight.data() + 84, 0, 4);   // an empty certificate block
    Bytes bad_magic = good;
    // The magic is read as a little-endian number: 'V' 'L' 'P' '1' is 56 4C 50 31 and is logged as
    // 0x31504C56.
    bad_magic[3] = '1';
    Bytes appended = good;
    appended.push_back(0);
    tools::Patch_Options wrong_header_size;
    // Set through the maker's options because the header is signed: editing the bytes afterwards
    // would break the signature as well.
    wrong_header_size.header_size = static_cast<uint32_t>(good.size() - 100);
    tools::Patch_Options wrong_version;
    wrong_version.version = 2;
    tools::Patch_Options flags;
    flags.flags = 0x10;
    const fs::path huge = dir.path() / "huge.patch";
    write_bytes(huge, good);
    fs::resize_file(huge, 1073741825);   // sparse
    // All files are written while this array is initialised, before the first verdict, hence a
    // name for each.
    const Case cases[] = {
        {"87 bytes", rewritten(short_file, "87"), "invalid patch file", "Invalid file size: 87 bytes"},
        {"1 GiB and one byte", huge, "invalid patch file", "Invalid file size: 1073741825 bytes"},
        {"88 bytes with an empty certificate", rewritten(eighty_eight, "88"), "invalid certificate",
         "Failed to read certificate at position 84"},
        {"another magic", rewritten(bad_magic, "magic"), "invalid patch file", "Invalid magic number: 0x31504C56"},
        {"bytes appended", rewritten(appended, "appended"), "invalid patch file", "size_match: false"},
        {"a header size beside the certificate's end", patch(wrong_header_size, "hs"), "invalid patch file",
         "header_size_match: false"},
        {"version 2", patch(wrong_version, "v2"), "invalid patch file", "version_ok: false"},
        {"an unknown flag", patch(flags, "flags"), "ok", "warning: Unknown flags in patch: 0x00000010"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(c.file), c.verdict) << c.what;
        EXPECT_TRUE(log.has(c.logged)) << c.what << "\n" << log.all();
    }
    // Refused by size, the file was not read any further; refused by magic, no certificate was read.
    EXPECT_FALSE(log.has("Read magic number"));
    const auto lines = log.lines();
    // Of eight cases, two stop at the size and one at the magic; the other five reach the
    // certificate.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Reading certificate") != std::string::npos; }),
              5);
}

TEST_F(Patch_Header, EveryByteFrom68OnIsSigned) {
    const Bytes good = bytes(patch());
    // Little-endian: bytes 2C 01 00 00 would give 0x2C + 0x01 * 256 = 300.
    const uint32_t header_size = static_cast<uint32_t>(good[76] | good[77] << 8 | good[78] << 16 | good[79] << 24);
    // 4, 40 and 67 lie in the signature itself, the others in what it covers, including the first
    // byte behind the certificate and the last of the file.
    for (const size_t at : {size_t(4), size_t(40), size_t(67), size_t(68), size_t(80), size_t(90),
                            size_t(header_size), size_t(header_size + 20), good.size() - 1}) {
        Bytes changed = good;
        changed[at] ^= 0x01;
        // The text is left open because a flipped bit may already upset the certificate or a
        // header field before the signature is compared.
        EXPECT_NE(verdict(rewritten(changed, "changed")), "ok") << "byte " << at;
    }
    // The control: the unchanged bytes, written the same way, pass.
    EXPECT_EQ(verdict(rewritten(good, "again")), "ok");
}

TEST_F(Patch_Header, CertificatesMustLeadToTheUpdateRoot) {
    tools::Patch_Options other_root;
    other_root.root_seed.fill(0x42);
    tools::Patch_Options expired;
    // Both ends of the validity lie in the past.
    expired.validity = std::pair<uint64_t, uint64_t>{1500000000, 1600000000};
    tools::Patch_Options rootless;
    rootless.sign_with_root = true;
    // A chain from another root derives another key, so the signature does not verify under ours.
    EXPECT_EQ(verdict(patch(other_root, "other")), "invalid patch file");
    EXPECT_TRUE(log.has("error: Signature verification failed"));
    // These two fail at the certificate, a step before the signature that stops the other root's
    // patch.
    EXPECT_EQ(verdict(patch(expired, "expired")), "invalid certificate");
    EXPECT_EQ(verdict(patch(rootless, "rootless")), "invalid certificate");
    EXPECT_TRUE(log.has("error: Failed to read certificate at position 84: invalid certificate"));

    // While the placeholder is the root, nothing is accepted.
    com::velmora3::vl3cert::set_updater_root_key(com::velmora3::vl3cert::shipped_updater_root_key);
    EXPECT_EQ(verdict(patch({}, "placeholder")), "invalid certificate");
    EXPECT_FALSE(up::set_update_root_key("not hex"));
    trust_test_root();
    // The same patch passes once the test root is back, so only the root made the difference.
    EXPECT_EQ(verdict(patch({}, "placeholder")), "ok");
}

TEST_F(Patch_Header, StreamsThatCannotBeRead) {
    std::ifstream closed;
    EXPECT_THROW(up::Apply_Patch(closed, dir.path(), {}, up::Installed_Build{}), up::Patch_Error);
    std::ifstream failed(patch(), std::ios::binary);
    // The file is good and open; only the state bit is set, which must give a different text from
    // a stream that is not open.
    failed.setstate(std::ios::failbit);
    try {
        up::Apply_Patch applier(failed, dir.path(), {}, up::Installed_Build{});
        // Without this, a constructor that accepts the stream would let the test pass.
        ADD_FAILURE();
    } catch (const up::Patch_Error& e) {
        EXPECT_STREQ(e.what(), "Stream is in failed state");
    }
    // The verification's wrapper says why not and never throws.
    std::ifstream missing(dir.path() / "missing");
    EXPECT_EQ(up::patch_misfit(missing, dir.path(), up::Installed_Build{}), "the update cannot be checked: Stream is not open");
}

}  // namespace
