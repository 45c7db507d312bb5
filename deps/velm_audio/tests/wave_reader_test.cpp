/*
 * Runs a wave file reader over crafted files, a pipe and files made by sox, and checks the header
 * fields it finds and the 16-bit samples it delivers. A reader is initialised once and then asked
 * for blocks of frames; both calls return a code at once and report their result through a
 * callback. Two helpers turn those callbacks into plain return values by waiting on a future.
 * Further tests cover the reader's lifetime around callbacks and the assertions that stop misuse.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "test_tools.h"
#include "velm_audio/velm_audio/private/wave_reader.h"
#include "velmlog/src/lib/logconsole.h"
#include "velmora_client_lib/src/client_error_codes.h"

using namespace com::velmora;
using namespace com::velmora::audio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The default result of -1 is what a test sees when no callback came in time.
struct Block {
    int32_t result = -1;
    uint32_t frames = 0;
    std::vector<int16_t> samples;
};

// init, waiting for its callback: the code init returned when it was not 0.
int32_t init_and_wait(WaveReader& reader)
{
    std::promise<int32_t> done;
    const int32_t queued = reader.init([&done](int32_t result) { done.set_value(result); });
    // A non-zero code means the callback will not come, so waiting would only use up the time
    // limit.
    if (queued != 0)
        return queued;
    auto future = done.get_future();
    if (future.wait_for(5s) != std::future_status::ready)
        return -1;
    return future.get();
}

// Requests count frames starting at frame first and waits for the answer. A request that is
// refused comes back as its code with no frames, and a missing callback as a default Block after 5
// s.
Block read_and_wait(WaveReader& reader, uint32_t first, uint32_t count)
{
    std::promise<Block> done;
    const int32_t queued = reader.readSamples(
        first, count,
        [&reader, &done](int32_t result, const std::shared_ptr<IAsyncBuffer>& buffer, uint32_t frames) {
            Block b{result, frames, {}};
            // The reader delivers 16-bit samples whatever the depth of the file, so the bytes can
            // be viewed as int16_t.
            const auto* s = reinterpret_cast<const int16_t*>(buffer->data());
            // Copies inside the callback so that the block does not depend on the buffer's
            // lifetime. The count is in frames and has to be multiplied by the channels: 3 stereo
            // frames are 6 samples.
            b.samples.assign(s, s + static_cast<size_t>(frames) * reader.channels);
            done.set_value(std::move(b));
        });
    if (queued != 0)
        return Block{queued, 0, {}};
    auto future = done.get_future();
    if (future.wait_for(5s) != std::future_status::ready)
        return Block{};
    return future.get();
}

// Shares one directory of crafted files among its tests. The script that writes them runs once
// before the first test, and the tests only read the files.
class WaveReaderCraftedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new velmora_test::Temp_Dir;
        const auto r = velmora_test::run_python_file(std::string(VELMORA_TEST_DIR) + "/fixtures/craft_waves.py",
                                                     {s_dir->path().string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Valid only between suite setup and teardown, since it uses the shared directory.
    static std::string file(const std::string& name) { return (s_dir->path() / name).string(); }

    static velmora_test::Temp_Dir* s_dir;
};
velmora_test::Temp_Dir* WaveReaderCraftedTest::s_dir = nullptr;

TEST_F(WaveReaderCraftedTest, HeaderAndFormatRules)
{
    // Rows that expect an error leave frames and mask at 0; these are compared only after a
    // successful init.
    struct Case {
        const char* name;
        int32_t result;
        uint32_t frames = 0;
        uint32_t mask = 0;
    };
    // The expected code matters as much as the failure: invalid, unsupported and unreadable files
    // are told apart, so moving a check in the parser can change which code a file gets.
    const Case cases[] = {
        {"canonical.wav", ERROR_ok, 10, 0x3},
        {"list_between.wav", ERROR_ok, 10, 0x3},
        {"odd_padded.wav", ERROR_ok, 10, 0x3},
        {"odd_unpadded.wav", ERROR_ok, 10, 0x3},
        {"ext_3ch.wav", ERROR_ok, 1, 0x7},
        {"data_unbounded.wav", ERROR_ok, 10, 0x3},   // the length is cut to what the file holds
        {"data_truncated.wav", ERROR_ok, 10, 0x3},   // ... whole frames only
        {"data_before_fmt.wav", ERROR_sound_invalid_wave},
        {"align3.wav", ERROR_sound_invalid_wave},
        {"avg_wrong.wav", ERROR_sound_invalid_wave},
        {"no_riff.wav", ERROR_sound_invalid_wave},
        {"no_wave.wav", ERROR_sound_unsupported_wave},
        {"pcm_3ch.wav", ERROR_sound_unsupported_wave},
        {"ext_mask_count.wav", ERROR_sound_unsupported_wave},
        {"ext_size24.wav", ERROR_sound_unsupported_wave},
        {"ext_valid_bits.wav", ERROR_sound_unsupported_wave},
        {"ext_other_guid.wav", ERROR_sound_unsupported_wave},
        {"ext_short.wav", ERROR_sound_unsupported_wave},
        {"float16.wav", ERROR_sound_unsupported_wave},
        {"bits40.wav", ERROR_sound_unsupported_wave},
        {"bits12.wav", ERROR_sound_unsupported_wave},
        {"tag_adpcm.wav", ERROR_sound_unsupported_wave},
        {"rate0.wav", ERROR_sound_unsupported_wave},
        {"rate400k.wav", ERROR_sound_unsupported_wave},
        {"fmt_short.wav", ERROR_sound_unsupported_wave},
        {"fmt_2k.wav", ERROR_sound_unsupported_wave},
        {"short19.wav", ERROR_sound_read_wave},
        {"no_data.wav", ERROR_sound_read_wave},
        {"huge_chunk.wav", ERROR_sound_read_wave},
        {"many_chunks.wav", ERROR_ok, 10, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own reader because a second init on the same one is an assertion
        // failure.
        WaveReader reader(file(c.name));
        EXPECT_EQ(init_and_wait(reader), c.result);
        if (c.result == ERROR_ok) {
            EXPECT_EQ(reader.frame_count, c.frames);
            EXPECT_EQ(reader.channel_mask, c.mask);
        }
    }
}

TEST_F(WaveReaderCraftedTest, CanonicalFileFindsItsSamplesRightAfterTheHeader)
{
    WaveReader reader(file("canonical.wav"));
    ASSERT_EQ(init_and_wait(reader), ERROR_ok);
    // 12 bytes of RIFF header, 8 + 16 for the format chunk and 8 for the data chunk's header make
    // 44.
    EXPECT_EQ(reader.file_pos, 44u);
    EXPECT_EQ(reader.channels, 2);
    EXPECT_EQ(reader.sample_rate, 48000);
    EXPECT_EQ(reader.bytes_per_sample, 2);
    // Starting at frame 2 shows that the offset is counted in frames. In frames 2 to 4 the samples
    // are 2f - 10 and 2f - 9, so a read that is off by one frame would shift every value by 2.
    const Block b = read_and_wait(reader, 2, 3);
    EXPECT_EQ(b.result, ERROR_ok);
    EXPECT_EQ(b.samples, (std::vector<int16_t>{-6, -5, -4, -3, -2, -1}));
}

TEST_F(WaveReaderCraftedTest, TheLastFormatChunkIsInForceWholly)
{
    // A float or extensible format followed by a plain 16-bit one: the samples are read as 16-bit integers,
    // on the plain layout.
    for (const char* name : {"float_then_pcm.wav", "ext_then_pcm.wav"}) {
        SCOPED_TRACE(name);
        WaveReader reader(file(name));
        ASSERT_EQ(init_and_wait(reader), ERROR_ok);
        // Both flags must be set anew by the second format chunk. A leftover is_float would make
        // the reader take the 16-bit data for floats.
        EXPECT_FALSE(reader.is_float);
        EXPECT_FALSE(reader.is_extensible);
        EXPECT_EQ(reader.channels, 2);
        EXPECT_EQ(reader.channel_mask, 0x3u);
        const Block b = read_and_wait(reader, 0, 2);
        EXPECT_EQ(b.samples, (std::vector<int16_t>{-10, -9, -8, -7}));
    }
    // The parser reads no further than the payload it is given, also after an extensible one (under ASan a
    // read past the 24 bytes is reported).
    WaveReader reader("/nonexistent");
    const uint8_t extensible[40] = {0xFE, 0xFF, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 2, 0, 4, 0, 16, 0, 22, 0, 16, 0,
                                    3, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00,
                                    0xAA, 0x00, 0x38, 0x9B, 0x71};
    // parseFormat is called directly, so the reader needs no file. This first call sets
    // is_extensible and gives the second one something to clear.
    ASSERT_EQ(reader.parseFormat(extensible, sizeof extensible), ERROR_ok);
    ASSERT_TRUE(reader.is_extensible);
    // A heap block of exactly 24 bytes puts the end of the payload at the end of the allocation,
    // where ASan notices a read beyond it.
    const auto plain = std::make_unique<uint8_t[]>(24);
    std::copy(extensible, extensible + 24, plain.get());
    // Only the two bytes of the format tag change. The rest still looks like the start of an
    // extensible payload, so the parser has to decide by the tag.
    plain[0] = 1;
    plain[1] = 0;
    EXPECT_EQ(reader.parseFormat(plain.get(), 24), ERROR_ok);
    EXPECT_FALSE(reader.is_extensible);
    EXPECT_EQ(reader.channel_mask, 0x3u);
}

TEST_F(WaveReaderCraftedTest, EachDepthBecomesSixteenBits)
{
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
    };
    // Unsigned bytes have their zero at 128: 255 becomes (255 - 128) x 256 = 32512. For floats the
    // scale is the same on both sides, so 0.5 gives 16383.5, cut to 16383, and -1.0 gives -32767
    // instead of -32768.
    const Case cases[] = {
        {"u8.wav", {-32768, 0, 32512, -32512}},
        {"s24.wav", {32767, -32768, 0, 127, -1}},
        {"s32.wav", {32767, -32768, 1, -1}},
        // x * 32767 toward zero; beyond full scale saturates; NaN is silence.
        {"f32.wav", {16383, -16383, 32767, -32767, 32767, -32767, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveReader reader(file(c.name));
        ASSERT_EQ(init_and_wait(reader), ERROR_ok);
        // Frames and samples can be compared directly only because these files have one channel.
        // It also guards the read below, which asks for frame_count frames.
        ASSERT_EQ(reader.frame_count, c.samples.size());
        const Block b = read_and_wait(reader, 0, reader.frame_count);
        EXPECT_EQ(b.result, ERROR_ok);
        EXPECT_EQ(b.samples, c.samples);
    }
}

TEST_F(WaveReaderCraftedTest, ReadCutShortByTheEndDeliversOnlyWholeFrames)
{
    WaveReader reader(file("data_truncated.wav"));
    ASSERT_EQ(init_and_wait(reader), ERROR_ok);
    // Frames 8 and 9 exist, 10 only in part: asking for 8..11 gives 2.
    const Block b = read_and_wait(reader, 8, 4);
    EXPECT_EQ(b.result, ERROR_ok);
    EXPECT_EQ(b.frames, 2u);
    EXPECT_EQ(b.samples, (std::vector<int16_t>{6, 7, 8, 9}));
    EXPECT_EQ(read_and_wait(reader, 20, 4).frames, 0u);
}

TEST_F(WaveReaderCraftedTest, CallbackMayAskForTheNextBlockOrDestroyTheReader)
{
    // Allocated by hand because the last callback deletes it, on whichever thread runs the
    // callback.
    auto* reader = new WaveReader(file("canonical.wav"));
    ASSERT_EQ(init_and_wait(*reader), ERROR_ok);
    std::promise<std::vector<uint32_t>> done;
    std::vector<uint32_t> frames;
    // Declared before it is assigned so that the lambda can capture it by reference and pass
    // itself to the next read.
    std::function<void(int32_t, const std::shared_ptr<IAsyncBuffer>&, uint32_t)> next;
    next = [&](int32_t result, const std::shared_ptr<IAsyncBuffer>&, uint32_t n) {
        frames.push_back(n);
        // The size after the push is also the number of the next block, so the reads start at
        // frames 0, 4 and 8. The file has 10 frames, which leaves 2 for the third read.
        if (frames.size() < 3) {
            EXPECT_EQ(reader->readSamples(static_cast<uint32_t>(frames.size()) * 4, 4, next), 0);
            return;
        }
        // The reader's own code is still on the call stack here, so it must not use its members
        // after a callback returns.
        delete reader;  // as an owner does when the sound ends
        // Set after the delete, so a destructor that hangs shows up as a timeout below.
        done.set_value(frames);
    };
    ASSERT_EQ(reader->readSamples(0, 4, next), 0);
    auto future = done.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<uint32_t>{4, 4, 2}));
}

TEST(WaveReaderTest, ReaderDestroyedWithAReadInFlightNeverCallsBack)
{
    // A pipe stands in for a slow disk: the samples read waits until the test writes them.
    velmora_test::Temp_Dir dir;
    const auto fifo = dir.path() / "slow.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // On Linux, opening a pipe for both reading and writing does not block while there is no other
    // end. It also keeps a writer open, so the reader waits for data and does not see an end of
    // file.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain
    // conversion to a string would stop.
    const std::string header = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20) +
                               std::string("\1\0\1\0\x80\xbb\0\0\0\x77\1\0\2\0\x10\0data\0\0\0\0", 24);
    ASSERT_EQ(::write(writer, header.data(), header.size()), ssize_t(header.size()));
    // Lives outside the reader's scope, so a late callback would still have a valid flag to set.
    // It is atomic because the callback may run on another thread.
    std::atomic<bool> called{false};
    {
        WaveReader reader(fifo.string());
        ASSERT_EQ(init_and_wait(reader), ERROR_ok);
        // The pipe holds nothing beyond the header, so this read is still waiting when the scope
        // ends and the reader is destroyed. The 16 bytes written afterwards are the 8 frames of 2
        // bytes it asked for, which let it complete.
        ASSERT_EQ(reader.readSamples(0, 8, [&called](int32_t, const std::shared_ptr<IAsyncBuffer>&, uint32_t) {
            called = true;
        }), 0);
    }
    // The read completes after the reader is gone: its completion must not reach it.
    ASSERT_EQ(::write(writer, std::string(16, '\0').data(), 16), 16);
    // A callback that must not come cannot be waited for, so the test allows a late one some time
    // to appear.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(called);
    close(writer);
}

TEST(WaveReaderTest, MissingFileIsReportedByInitWithoutACallback)
{
    velmora_test::Temp_Dir dir;
    WaveReader reader((dir.path() / "absent.wav").string());
    bool called = false;
    // A file that cannot be opened is reported by the return value alone. init_and_wait relies on
    // this when it returns early.
    EXPECT_EQ(reader.init([&called](int32_t) { called = true; }), ERROR_sound_open_wave);
    EXPECT_FALSE(called);
}

TEST(WaveReaderDeathTest, MisuseEndsTheProcess)
{
    velmora_test::Temp_Dir dir;
    const std::string path = (dir.path() / "x.wav").string();
    // The file does not exist, so the first init already fails to open it. The second one must
    // still hit the assertion: one attempt uses up the reader, whether it succeeds or not.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            WaveReader reader(path);
            reader.init({});
            reader.init({});
        },
        ::testing::ExitedWithCode(1), "Assertion \"m_Init == false\" failed at .*velm_audio/private/wave_reader");
    // Reading is allowed only after a successful init; here there was none at all.
    EXPECT_EXIT(
        {
            logging::LogConsole console;
            WaveReader reader(path);
            reader.readSamples(0, 1, {});
        },
        ::testing::ExitedWithCode(1), "Assertion \"m_Ok\" failed");
}

// Files written by sox: what the reader finds matches what soxi reports, and the samples match sox's own
// conversion to 16 bits (within the one step that rounding versus truncation can make).
TEST(WaveReaderSoxTest, FilesFromSoxReadAsSoxiReportsThem)
{
    std::string missing;
    if (!velmora_test::audio::tools_available(&missing))
        GTEST_SKIP() << missing << " missing";
    velmora_test::Temp_Dir dir;
    struct Case {
        const char* name;
        std::vector<std::string> format;
        bool extensible;
        bool is_float;
    };
    // The two flags record the header form expected for each format: the integer files above 16
    // bits and the six-channel file are extensible, the float file is not.
    const Case cases[] = {
        {"u8", {"-b", "8", "-c", "1", "-r", "11025"}, false, false},
        {"s16", {"-b", "16", "-c", "2", "-r", "22050"}, false, false},
        {"s24", {"-b", "24", "-c", "2", "-r", "44100"}, true, false},
        {"s32", {"-b", "32", "-e", "signed-integer", "-c", "1", "-r", "48000"}, true, false},
        {"f32", {"-b", "32", "-e", "floating-point", "-c", "2", "-r", "48000"}, false, true},
        {"s16_51", {"-b", "16", "-c", "6", "-r", "48000"}, true, false},
    };
    // Output that does not start with a number turns into 0, which then fails the comparison with
    // the reader's value.
    auto soxi = [](const std::string& flag, const std::string& path) {
        const auto r = velmora_test::run_process({"soxi", flag, path});
        return std::strtoll(r.out.c_str(), nullptr, 10);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = (dir.path() / (std::string(c.name) + ".wav")).string();
        const std::string raw = (dir.path() / (std::string(c.name) + ".raw")).string();
        std::vector<std::string> make{"sox", "-n"};
        make.insert(make.end(), c.format.begin(), c.format.end());
        // The tones have different frequencies, so swapped channels would not match the reference,
        // and the lower volume keeps the peaks away from full scale.
        make.insert(make.end(), {wav, "synth", "0.25", "sine", "300", "sine", "500", "sine", "700", "sine", "900",
                                 "sine", "1100", "sine", "1300", "vol", "0.8"});
        velmora_test::audio::run_checked(make);
        // -D turns off dither, whose added noise would make the reference differ from a plain
        // conversion.
        velmora_test::audio::run_checked({"sox", "-D", wav, "-b", "16", "-e", "signed-integer", "-t", "raw", raw});
        const auto expected = velmora_test::audio::read_pcm16(raw);

        WaveReader reader(wav);
        ASSERT_EQ(init_and_wait(reader), ERROR_ok);
        EXPECT_EQ(reader.channels, soxi("-c", wav));
        EXPECT_EQ(reader.sample_rate, soxi("-r", wav));
        EXPECT_EQ(reader.frame_count, static_cast<uint32_t>(soxi("-s", wav)));
        EXPECT_EQ(reader.bytes_per_sample * 8, soxi("-b", wav));
        EXPECT_EQ(reader.is_extensible, c.extensible);
        EXPECT_EQ(reader.is_float, c.is_float);
        // Six channels fill the six lowest mask bits, 0x3F.
        if (reader.channels == 6) {
            EXPECT_EQ(reader.channel_mask, 0x3Fu);
        }

        // Read in pieces of at most a second, as the player does.
        std::vector<int16_t> got;
        // A quarter of a second at 48000 Hz is 12000 frames, read as three blocks of 4000. At
        // 44100 Hz the 11025 frames end with a shorter block of 3025, which checks the join
        // between blocks and the odd remainder.
        for (uint32_t first = 0; first < reader.frame_count;) {
            const uint32_t n = std::min<uint32_t>(reader.frame_count - first, 4000);
            const Block b = read_and_wait(reader, first, n);
            ASSERT_EQ(b.result, ERROR_ok);
            // Inside the file a read must deliver all the frames asked for; a short one would also
            // shift everything appended after it.
            ASSERT_EQ(b.frames, n);
            got.insert(got.end(), b.samples.begin(), b.samples.end());
            first += n;
        }
        // Stops the test on a mismatch because the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(got.size(), expected.size());
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - expected[i]));
        // Floats scale by 32767 here and by 32768 in sox: one more step apart near full scale.
        EXPECT_LE(worst, c.is_float ? 2 : 1);
    }
}

}  // namespace
