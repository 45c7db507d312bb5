/*
 * Tests the loader of the OpenH264 library from both of its sources, a file on disk and a bzip2
 * download from a local HTTP service. A file must match its expected MD5 and SHA-256 before it is
 * opened, and the outcome shows in the load status, the reports to the status callback, the log
 * and the symbol lookup. Two fixtures keep those reports in order, so a test can compare the whole
 * sequence, such as Loading followed by Loaded. Digests, and for a download the address, are set
 * before loading, since an outcome once settled is final for that loader.
 */
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "velmlog/src/lib/log.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/tests/log_lines.h"
#include "https_service_process.h"
#include "test_tools.h"

namespace com::velmora::video::codec {
namespace {

using Status = OpenH264DynamicLib::LoadStatus;

// Debian's OpenH264 build stands for the downloaded library.
const char kDebianLibrary[] = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

// One call of the status callback, kept by value. The defaulted equality lets a test compare a
// whole vector of reports at once, which checks their number and order as well as their content.
struct Report {
    Status status;
    bool support;
    std::string message;
    bool operator==(const Report&) const = default;
};

// GoogleTest uses this to print reports when a comparison fails: the status as its number, then
// the support flag as on or off, then the message in quotes.
std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << static_cast<int>(r.status) << (r.support ? " on \"" : " off \"") << r.message << "\"";
}

// A fresh loader whose reports are kept, and a library file in a private folder.
class LocalLoad : public ::testing::Test {
protected:
    LocalLoad()
    {
        std::filesystem::copy_file(kDebianLibrary, library);
        // The digests are taken from the copied file itself, so by default the file on disk is
        // accepted. Tests that want a refusal replace them.
        loader.SetExpectedDigests({file_md5_hex(library.string()), file_sha256_hex(library.string())});
        loader.SetStatusCallback([this](Status s, bool support, const std::string& m) { reports.push_back({s, support, m}); });
    }

    // Members are initialised in this order, so the folder has to come before the path built from
    // it.
    velmora_test::Temp_Dir dir;
    std::filesystem::path library = dir.path() / "libopenh264.so";
    OpenH264DynamicLib loader;
    std::vector<Report> reports;
};

TEST_F(LocalLoad, AFileWithBothDigestsLoadsAndItsSymbolsAreFound)
{
    // Turning support off beforehand does not stop the load; the flag is only passed along in the
    // report.
    loader.SetSupportEnabled(false);
    ASSERT_TRUE(loader.LoadLocalLib(library.string()));
    EXPECT_EQ(loader.GetStatusAndMessage(), std::make_pair(Status::Loaded, std::string()));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Status::Loaded);
    EXPECT_FALSE(reports[0].support);  // the flag set before goes with the report
    EXPECT_TRUE(reports[0].message.empty());
    for (const char* name : {"WelsCreateSVCEncoder", "WelsDestroySVCEncoder", "WelsCreateDecoder", "WelsDestroyDecoder"})
        EXPECT_NE(loader.GetSymbol(name), nullptr) << name;
    // An unknown name gives null even with the library loaded, so a null symbol by itself does not
    // mean that nothing is loaded.
    EXPECT_EQ(loader.GetSymbol("NoSuchSymbol"), nullptr);
}

TEST_F(LocalLoad, AMissingFileOrOtherDigestsChangeNothing)
{
    const std::string md5 = file_md5_hex(library.string()), sha256 = file_sha256_hex(library.string());
    std::string md5_off = md5, sha_off = sha256;
    // Index 31 is the last of the MD5's 32 hex digits, and index 0 below is the first of the
    // SHA-256. A '0' becomes '1' and any other digit becomes '0', so the result always differs
    // from the real digest in exactly one place.
    md5_off[31] = md5_off[31] == '0' ? '1' : '0';
    sha_off[0] = sha_off[0] == '0' ? '1' : '0';
    struct Case {
        std::string path;
        OpenH264DynamicLib::Expected_Digests digests;
    } cases[] = {
        {(dir.path() / "missing.so").string(), {md5, sha256}},
        {library.string(), {md5_off, sha256}},  // one character off
        {library.string(), {md5, sha_off}},     // the MD5 alone does not let a file in
        {library.string(), {md5, ""}},
        {library.string(), {"", ""}},
    };
    for (const auto& c : cases) {
        loader.SetExpectedDigests(c.digests);
        // A false return means that this file settled nothing and another source may still be
        // tried. All rows share one loader, so the checks after the loop cover the whole series:
        // the status is still NotLoaded and no report was sent.
        EXPECT_FALSE(loader.LoadLocalLib(c.path)) << c.path << " " << c.digests.md5 << " " << c.digests.sha256;
    }
    EXPECT_EQ(loader.GetLoadStatus(), Status::NotLoaded);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
}

TEST_F(LocalLoad, AMatchingFileThatIsNoLibraryFailsWithTheLoadersReason)
{
    const auto text = dir.path() / "not_a_library.so";
    std::ofstream(text) << "this is not a shared object\n";
    // The expected digests are set to those of the text file, so it gets past the digest check and
    // the failure has to come from opening it as a library.
    loader.SetExpectedDigests({file_md5_hex(text.string()), file_sha256_hex(text.string())});
    // What the system loader itself says of the file.
    ASSERT_EQ(dlopen(text.c_str(), RTLD_LAZY | RTLD_LOCAL), nullptr);
    // dlerror gives its message once and later dl calls replace it, so it is copied into a string
    // before the loader makes its own attempt. That attempt uses the same path, which the system's
    // message may contain.
    const std::string reason = dlerror();
    velmora_test::Recording_Sink log;
    EXPECT_TRUE(loader.LoadLocalLib(text.string()));  // settled: a download would not help
    const auto [status, message] = loader.GetStatusAndMessage();
    EXPECT_EQ(status, Status::LoadFailed);
    EXPECT_EQ(message, reason);
    EXPECT_EQ(test::count_lines(log, "Failed to load openh264 binary: " + message, logging::LogLevel_ERROR), 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Status::LoadFailed);
    EXPECT_EQ(reports[0].message, message);
    EXPECT_EQ(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
}

TEST_F(LocalLoad, AFailureOtherThanTheSystemLoadersStartsNoDownloadAndTheLogSaysOnlyWhatFailed)
{
    // A status callback that throws stands for a failure other than the system loader's.
    loader.SetStatusCallback([this](Status s, bool support, const std::string& m) {
        reports.push_back({s, support, m});
        // Throws for Loaded only, so the following LoadFailed report gets through. The recorded
        // sequence is therefore Loaded, then LoadFailed with the exception's text as its message.
        if (s == Status::Loaded) throw std::runtime_error("report refused");
    });
    velmora_test::Recording_Sink log;
    EXPECT_EQ(loader.Load(library.string()), Status::LoadFailed);
    EXPECT_EQ(reports, (std::vector<Report>{{Status::Loaded, true, ""}, {Status::LoadFailed, true, "report refused"}}));
    EXPECT_EQ(test::count_lines(log, "Failed to load openh264 binary: report refused", logging::LogLevel_ERROR), 1);
    EXPECT_EQ(test::count_lines(log, "Loading openh264 from remote", logging::LogLevel_INFO), 0);
    // The library had been opened by the time the callback threw, yet after the failure no symbol
    // may be handed out.
    EXPECT_EQ(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
}

// The download, against the test HTTPS service in plain-HTTP mode on loopback serving a bzip2 of Debian's
// library made with the bzip2 program.
// `bzip2 -c` of `source` into `target`.
void compress(const std::filesystem::path& source, const std::filesystem::path& target)
{
    // With -c bzip2 writes to standard output and keeps the source file, which matters because the
    // source can be the installed system library. The fatal assertion below is allowed because
    // this function returns void, and it leaves only this function, not its caller.
    const auto result = velmora_test::run_process({"bzip2", "-c", source.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::ofstream(target, std::ios::binary) << result.out;
}

class Download : public ::testing::Test {
protected:
    Download()
    {
        compress(kDebianLibrary, library_bz2);
        std::ifstream in(library_bz2, std::ios::binary);
        const std::string whole{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Half of a valid stream still starts with a proper bzip2 header, so decompression begins
        // normally and fails only when the data runs out.
        std::ofstream(truncated_bz2, std::ios::binary) << whole.substr(0, whole.size() / 2);
        // This stream is a temporary that closes at the end of the statement, so the text is fully
        // on disk before bzip2 reads it. The archive made from it is valid and gets as far as the
        // digest check.
        std::ofstream(dir.path() / "other.txt") << "a file that is not the expected library\n";
        compress(dir.path() / "other.txt", other_bz2);
        // The digests belong to the unpacked library and not to the archive that is served, so the
        // check applies to the result of the decompression.
        loader.SetExpectedDigests({file_md5_hex(kDebianLibrary), file_sha256_hex(kDebianLibrary)});
        loader.SetStatusCallback([this](Status s, bool support, const std::string& m) { reports.push_back({s, support, m}); });
    }

    // The service, with a route of each kind below `path`.
    velmora_test::Https_Service_Process& service()
    {
        // The service process starts on first use, so a test that never asks for it runs without
        // one. Later calls return the same process, whose request record then covers the whole
        // test.
        if (!service_) {
            velmora_test::Service_Config config;
            config.certificate = {};  // plain HTTP
            // The real download path serves the good archive and the others fail in different
            // ways. "/missing" is deliberately absent here, which is how a test gets its 404.
            config.routes[kOpenH264DownloadPath] = {{"status", 200}, {"body", {{"file", library_bz2.string()}}}};
            config.routes["/not-bzip2"] = {{"status", 200}, {"body", "this is no bzip2 stream"}};
            config.routes["/truncated"] = {{"status", 200}, {"body", {{"file", truncated_bz2.string()}}}};
            config.routes["/other-library"] = {{"status", 200}, {"body", {{"file", other_bz2.string()}}}};
            service_ = std::make_unique<velmora_test::Https_Service_Process>(config);
        }
        return *service_;
    }

    // The status once it is no longer Loading (bounded: the test fails after 60 s).
    Status settled(OpenH264DynamicLib& l)
    {
        // The steady clock is not moved by changes to the system time. If the limit passes, the
        // function returns Loading, and the caller's comparison with a final status fails.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (l.GetLoadStatus() == Status::Loading && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return l.GetLoadStatus();
    }

    bool no_file_left() const
    {
        // Checks the target and its ".download" neighbour, so a partly written or rejected file
        // counts as left over too.
        return !std::filesystem::exists(path) && !std::filesystem::exists(path.string() + ".download");
    }

    velmora_test::Temp_Dir dir;
    std::filesystem::path library_bz2 = dir.path() / "libopenh264.so.bz2";
    std::filesystem::path truncated_bz2 = dir.path() / "truncated.bz2";
    std::filesystem::path other_bz2 = dir.path() / "other.bz2";
    std::filesystem::path path = dir.path() / "libopenh264.so";
    std::unique_ptr<velmora_test::Https_Service_Process> service_;
    std::vector<Report> reports;
    // Declared last and so destroyed first, while the reports its callback appends to, the folder
    // and the service still exist.
    OpenH264DynamicLib loader;
};

TEST_F(Download, ALibraryFetchedOnceIsVerifiedStoredAndLoaded)
{
    velmora_test::Recording_Sink log;
    loader.SetDownloadUrl(service().url(kOpenH264DownloadPath));
    loader.SetSupportEnabled(true);
    const Status first = loader.Load(path.string());
    // The download runs beside the test, so either status is possible at this point. The final one
    // is awaited through settled() before anything else is checked.
    EXPECT_TRUE(first == Status::Loading || first == Status::Loaded);
    ASSERT_EQ(settled(loader), Status::Loaded) << loader.GetStatusAndMessage().second;
    EXPECT_EQ(reports, (std::vector<Report>{{Status::Loading, true, ""}, {Status::Loaded, true, ""}}));
    // Compares the stored file with the installed library, which shows that the unpacked content
    // was written and not the archive.
    EXPECT_EQ(file_sha256_hex(path.string()), file_sha256_hex(kDebianLibrary));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".download"));
    EXPECT_NE(loader.GetSymbol("WelsCreateSVCEncoder"), nullptr);
    EXPECT_EQ(test::count_lines(log, "Loading openh264 from remote", logging::LogLevel_INFO), 1);
    EXPECT_EQ(test::count_lines(log, "Writing verified openh264 binary to disk: " + path.string(), logging::LogLevel_INFO), 1);

    // Settled: no second request.
    EXPECT_FALSE(loader.LoadRemoteLib(path.string()));
    EXPECT_EQ(loader.Load(path.string()), Status::Loaded);
    // Still one request after the two further calls above: LoadRemoteLib declined and Load
    // answered from the settled status.
    EXPECT_EQ(service().paths(1).size(), 1u);

    // The next start finds the good file on disk and asks nobody (it has no server to ask).
    OpenH264DynamicLib next;
    next.SetExpectedDigests({file_md5_hex(kDebianLibrary), file_sha256_hex(kDebianLibrary)});
    // This loader was given no address, and without one a download attempt would end in
    // LoadFailed. Reaching Loaded therefore proves that the file on disk was enough.
    EXPECT_EQ(next.Load(path.string()), Status::Loaded);
}

TEST_F(Download, EveryFailureEndsInLoadFailedWithItsReasonAndLeavesNoFile)
{
    struct Case {
        std::string path;
        // The message shows how far each download came: "/missing" stops at the HTTP status,
        // "/not-bzip2" and "/truncated" stop in decompression, and "/other-library" unpacks
        // correctly and stops at the digests.
        std::string message;
    } cases[] = {
        {"/missing", "Failed to download openh264 binary http code: 404"},
        {"/not-bzip2", "Failed to write openh264 binary to disk: Decompression error"},
        {"/truncated", "Failed to write openh264 binary to disk: Decompression error"},
        {"/other-library", "openh264 binary failed its digest check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Each row needs its own loader, because a failed one refuses any further attempt, as the
        // last check of the loop shows.
        OpenH264DynamicLib failing;
        std::vector<Report> seen;
        failing.SetExpectedDigests({file_md5_hex(kDebianLibrary), file_sha256_hex(kDebianLibrary)});
        failing.SetStatusCallback([&seen](Status s, bool support, const std::string& m) { seen.push_back({s, support, m}); });
        failing.SetDownloadUrl(service().url(c.path));
        // True means only that an attempt was started. How it ended is known from the status and
        // the reports once settled() returns.
        EXPECT_TRUE(failing.LoadRemoteLib(path.string()));
        EXPECT_EQ(settled(failing), Status::LoadFailed);
        EXPECT_EQ(seen, (std::vector<Report>{{Status::Loading, true, ""}, {Status::LoadFailed, true, c.message}}));
        // The target path is shared by all rows, so checking it in each round also guarantees that
        // the next row starts with an empty place.
        EXPECT_TRUE(no_file_left());
        EXPECT_EQ(failing.GetSymbol("WelsCreateSVCEncoder"), nullptr);
        EXPECT_FALSE(failing.LoadRemoteLib(path.string()));  // a new attempt needs a new process
    }
}

// A build that names no download server (this one) tries nothing: one line says so, and no error is logged.
TEST_F(Download, WithoutADownloadUrlNothingIsTriedAndOneInfoLineSaysSo)
{
    velmora_test::Recording_Sink log;
    // There is neither a file at the path nor an address, so Load returns its final status
    // directly and nothing has to be awaited. The single report goes straight to LoadFailed
    // without passing through Loading.
    EXPECT_EQ(loader.Load(path.string()), Status::LoadFailed);
    EXPECT_EQ(reports, (std::vector<Report>{{Status::LoadFailed, true, "No download address"}}));
    EXPECT_EQ(test::count_lines(log, "No OpenH264 download address is set up for this build: H.264 is not offered",
                                logging::LogLevel_INFO), 1);
    EXPECT_EQ(test::count_lines(log, "Loading openh264 from remote", logging::LogLevel_INFO), 0);
    for (const auto level : {logging::LogLevel_ERROR, logging::LogLevel_WARNING}) {
        EXPECT_EQ(test::count_lines(log, "", level), 0) << level;
    }
    EXPECT_TRUE(no_file_left());
}

TEST_F(Download, AMatchingFileOnDiskThatIsNoLibraryFailsWithoutADownload)
{
    std::ofstream(path) << "this is not a shared object\n";
    loader.SetExpectedDigests({file_md5_hex(path.string()), file_sha256_hex(path.string())});
    // A working address is set on purpose, so that the empty request list at the end shows a
    // decision not to download and not a lack of means.
    loader.SetDownloadUrl(service().url(kOpenH264DownloadPath));
    EXPECT_EQ(loader.Load(path.string()), Status::LoadFailed);
    ASSERT_EQ(reports.size(), 1u);  // never Loading: no download would help
    EXPECT_EQ(reports[0].status, Status::LoadFailed);
    EXPECT_TRUE(service().paths().empty());
}

TEST(OpenH264Loader, TheProcessLoaderStartsNotLoadedWithSupportEnabled)
{
    // Instance() must return the same object on each call. The checks below expect it untouched,
    // which holds because the tests above use loaders of their own; a test that loaded through
    // Instance() would leave its status behind for the whole process.
    EXPECT_EQ(&OpenH264DynamicLib::Instance(), &OpenH264DynamicLib::Instance());
    EXPECT_EQ(OpenH264DynamicLib::Instance().GetLoadStatus(), Status::NotLoaded);
    EXPECT_TRUE(OpenH264DynamicLib::Instance().IsSupportEnabled());
}

}  // namespace
}  // namespace com::velmora::video::codec
