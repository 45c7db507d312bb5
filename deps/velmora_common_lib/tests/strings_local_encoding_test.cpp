/*
 * Checks conversion between UTF-8 and the encoding of the user's locale for Latin-1, UTF-8 and a
 * locale that does not exist. Each test hands its checks to run_in_locale, which runs them in a
 * child process with LC_ALL set; failed checks are gathered as text, printed to stderr and turned
 * into the exit code that the parent examines. The first two tests are skipped when the machine
 * lacks their locale.
 */
#include "velmora_common_lib/src/strings/local_encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <locale.h>
#include <unistd.h>

#include "test_tools.h"
#include "velmora_common_lib/src/strings/utf8.h"
#include "scoped_environment.h"

// The local encoding is looked up once per process from the environment, so each locale is tried in a
// fresh process: a death-test child re-executed with the locale set before anything converts.

namespace s = com::velmora::strings;
using velmora_test::to_hex;

namespace {

// Gathers failed checks as text instead of using EXPECT macros, because a failure recorded in the
// death-test child would not count in the parent; only the exit code and stderr reach it.
struct Failures {
    std::ostringstream text;
    void check(bool ok, const std::string& what) {
        if (!ok) text << "FAILED: " << what << "\n";
    }
};

// Takes ownership of the block and releases it with free. `bytes` has to count the text and no
// more than the four zero bytes behind it, or the read runs past the end.
std::string block_hex(char* block, size_t bytes) {
    if (block == nullptr) return "null";
    std::string hex = to_hex(block, bytes);
    std::free(block);
    return hex;
}

// Asks newlocale, which builds a separate locale object and leaves the process locale alone.
bool has_locale(const char* name) {
    locale_t loc = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return false;
    freelocale(loc);
    return true;
}

// Runs `body` in a fresh child process with LC_ALL=`locale`; the child exits 0 when `body` reports nothing.
template <typename Body>
void run_in_locale(const char* locale, Body body) {
    // The threadsafe style starts the test program afresh instead of only forking, so the child
    // cannot inherit an encoding already looked up by the parent. The child leaves through _exit,
    // which does not flush stdio, hence the explicit flush before it. The empty pattern matches
    // any stderr text, so the exit code alone decides.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            velmora_test::set_environment_variable("LC_ALL", locale);
            Failures f;
            body(f);
            const std::string report = f.text.str();
            std::fputs(report.c_str(), stderr);
            std::fflush(stderr);
            _exit(report.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Checks that hold for invalid UTF-8 whatever the local encoding.
void check_invalid_input(Failures& f) {
    // A sequence broken by a wrong byte gives EILSEQ, one cut off by the end of the text gives
    // EINVAL. In the second check the valid "ab" before the cut is dropped as well.
    std::error_code ec;
    f.check(s::utf8_to_local("\xC3\x28", ec) == nullptr && ec == std::error_code(EILSEQ, std::system_category()),
            "C3 28 gives EILSEQ");
    ec.clear();
    f.check(s::utf8_to_local_string("ab\xC3", ec).empty() && ec == std::error_code(EINVAL, std::system_category()),
            "lone C3 at the end gives EINVAL");
    ec.clear();
    f.check(s::utf8_to_local_string("\xC3\x28", ec).empty() && ec.value() == EILSEQ, "string form of C3 28");
    // The failure left no half-read sequence behind.
    ec.clear();
    f.check(s::utf8_to_local_string("plain", ec) == "plain" && !ec, "clean state after a failure");
}

TEST(LocalEncoding, Latin1LocaleRoundTrip) {
    if (!has_locale("en_US.ISO-8859-1")) {
        GTEST_SKIP() << "locale en_US.ISO-8859-1 is not installed (scripts/install-deps.sh builds it)";
    }
    run_in_locale("en_US.ISO-8859-1", [](Failures& f) {
        // Copied into a string because a later setlocale call may overwrite the storage its result
        // points to.
        const std::string before = std::setlocale(LC_ALL, nullptr);
        f.check(s::local_codeset() == "ISO-8859-1", "codeset is " + s::local_codeset());
        std::error_code ec;
        // The five UTF-8 bytes become four, 63 61 66 e9, and four zero bytes follow, which makes
        // the 8 read here.
        f.check(block_hex(s::utf8_to_local("caf\xC3\xA9", ec), 8) == "636166e900000000" && !ec,
                "UTF-8 to Latin-1 with four zero bytes");
        f.check(s::local_to_utf8("caf\xE9", ec) == "caf\xC3\xA9" && !ec, "Latin-1 back to UTF-8");
        // Every Latin-1 byte survives the round trip.
        std::string all;
        // Starts at 1 because local_to_utf8 is given a C string, which a zero byte would end.
        for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
        const std::string utf8 = s::local_to_utf8(all.c_str(), ec);
        f.check(utf8 == s::latin1_to_utf8(all) && !ec, "all bytes to UTF-8");
        f.check(s::utf8_to_local_string(utf8, ec) == all && !ec, "all bytes back");
        // A character Latin-1 lacks.
        f.check(s::utf8_to_local("\xE2\x82\xAC", ec) == nullptr && ec.value() == EILSEQ &&
                    ec.category() == std::system_category(),
                "euro sign gives EILSEQ");
        check_invalid_input(f);
        // A second thread opens its own converters and gets the same answers.
        std::string other;
        // The thread has an error code of its own, and join comes before `other` is read, so the
        // two threads share nothing at the same time.
        std::thread([&] {
            std::error_code tec;
            other = s::utf8_to_local_string("\xC3\xA9t\xC3\xA9", tec);
        }).join();
        f.check(other == "\xE9t\xE9", "second thread converts");
        // Nothing of this changed the process locale.
        f.check(before == std::setlocale(LC_ALL, nullptr), "process locale unchanged");
        f.check(std::strcmp(std::setlocale(LC_ALL, nullptr), "C") == 0, "process locale is still C");
    });
}

TEST(LocalEncoding, Utf8LocaleLeavesTextUnchanged) {
    if (!has_locale("C.UTF-8")) GTEST_SKIP() << "locale C.UTF-8 is not installed";
    run_in_locale("C.UTF-8", [](Failures& f) {
        std::error_code ec;
        const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
        // The text has one character each of 1, 2, 3 and 4 bytes, so 10 bytes plus 4 zeros are
        // compared.
        f.check(block_hex(s::utf8_to_local(text, ec), text.size() + 4) == to_hex(text) + "00000000" && !ec,
                "UTF-8 unchanged, four zero bytes after it");
        f.check(s::local_to_utf8(text.c_str(), ec) == text && !ec, "back unchanged");
        f.check(block_hex(s::utf8_to_local("", ec), 4) == "00000000" && !ec, "empty text is four zero bytes");
        f.check(s::local_to_utf8("", ec).empty() && !ec, "empty text back");
        ec = std::make_error_code(std::errc::io_error);
        f.check(s::local_to_utf8("x", ec) == "x" && !ec, "local_to_utf8 clears the error on success");
        // Unlike local_to_utf8, this function does not reset the error, so a caller that reuses an
        // error code must clear it first.
        ec = std::make_error_code(std::errc::io_error);
        f.check(s::utf8_to_local_string("x", ec) == "x" && ec == std::errc::io_error,
                "utf8_to_local_string leaves the error untouched on success");
        check_invalid_input(f);
        f.check(std::strcmp(std::setlocale(LC_ALL, nullptr), "C") == 0, "process locale is still C");
    });
}

TEST(LocalEncoding, UnusableLocaleFallsBackToAscii) {
    run_in_locale("xx_NOWHERE.UTF-8", [](Failures& f) {
        // This is the C library's name for plain ASCII. The ".UTF-8" in the locale name has no
        // effect when the locale cannot be loaded.
        f.check(s::local_codeset() == "ANSI_X3.4-1968", "codeset is " + s::local_codeset());
        std::error_code ec;
        f.check(s::utf8_to_local_string("ascii", ec) == "ascii" && !ec, "ASCII converts");
        f.check(s::utf8_to_local_string("\xC3\xA9", ec).empty() && ec.value() == EILSEQ, "e-acute cannot");
    });
}

}  // namespace
