/*
 * Supplies the coder tests with a loaded OpenH264 library, raw pictures and ways to compare them.
 * Pictures come from ffmpeg as headerless I420 files, which are read whole and cut into buffers by
 * a size computed from width and height. An encoder under test delivers into a collecting
 * callback, whose bytes for one stream can be joined, decoded by ffmpeg and measured against the
 * source by PSNR. The library is loaded once and its result kept for the process, while the ffmpeg
 * helpers work through files in a directory the caller provides.
 */
#include "velmora_client_lib/velm_video/codec/h264/tests/h264_test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include "test_tools.h"
#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"
#include "velmora_client_lib/velm_video/codec/openh264_dynamic_lib.h"

namespace com::velmora::video::codec::test {
namespace {

const char kDebianLibrary[] = "/usr/lib/x86_64-linux-gnu/libopenh264.so.7";

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    // A file that can't be opened gives an empty vector, not an error, and so ends up as zero
    // pictures.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t picture_size(int width, int height)
{
    // Chroma sides are rounded up, so odd sizes work: 5x3 needs 15 + 2 * 3 * 2 = 27 bytes. The
    // casts come first so that the products are computed in size_t.
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> split_pictures(const std::vector<uint8_t>& raw, int width,
                                                                      int height)
{
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t size = picture_size(width, height);
    std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> out;
    // Only whole pictures are taken. At 4x2 a picture is 12 bytes, so 30 bytes give two pictures
    // and the last 6 are ignored.
    for (size_t at = 0; at + size <= raw.size(); at += size) {
        const uint8_t* y = raw.data() + at;
        const uint8_t* u = y + static_cast<size_t>(width) * height;
        const uint8_t* v = u + static_cast<size_t>(cw) * ch;
        out.push_back(webrtc::I420Buffer::Copy(width, height, y, width, u, cw, v, cw));
    }
    return out;
}

double plane_squared_error(const uint8_t* a, int stride_a, const uint8_t* b, int stride_b, int width, int height)
{
    double sum = 0;
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // Rows are stepped by stride but columns run only to width, so padding at the end of a
            // row doesn't count.
            const double d = double(a[row * stride_a + col]) - double(b[row * stride_b + col]);
            sum += d * d;
        }
    return sum;
}

}  // namespace

bool load_debian_openh264()
{
    // The static runs the lambda once, even with several threads calling, and a false result is
    // kept as well. An exception, such as copy_file throws when Debian's library is absent, leaves
    // it unset, and the next call tries again.
    static const bool loaded = [] {
        // Kept for the life of the process: the loader maps the file.
        static velmora_test::Temp_Dir dir;
        const auto copy = dir.path() / "libopenh264.so";
        std::filesystem::copy_file(kDebianLibrary, copy);
        auto& loader = OpenH264DynamicLib::Instance();
        // The digests are taken from the copy itself and set before the load, so that the loader
        // expects this build.
        loader.SetExpectedDigests({file_md5_hex(copy.string()), file_sha256_hex(copy.string())});
        return loader.LoadLocalLib(copy.string()) &&
               loader.GetLoadStatus() == OpenH264DynamicLib::LoadStatus::Loaded;
    }();
    return loaded;
}

std::string run_ffmpeg(const std::vector<std::string>& args)
{
    // "-nostdin" keeps ffmpeg off the test's input, and "-y" lets it overwrite a file left by an
    // earlier call in the same directory.
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = velmora_test::run_process(argv, {}, std::chrono::seconds(240));
    if (result.exit_code == 0) return {};
    // The exit code is part of the text, so a failure is never mistaken for the empty string that
    // means success, even if ffmpeg printed nothing.
    return "ffmpeg failed (" + std::to_string(result.exit_code) + "): " + result.err;
}

std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> test_pattern(const std::filesystem::path& dir, int width,
                                                                    int height, int frames)
{
    const auto raw = dir / ("pattern_" + std::to_string(width) + "x" + std::to_string(height) + ".yuv");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string failure = run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30", "-frames:v",
                                            std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", raw.string()});
    // A failure is recorded but doesn't stop the caller, who may get fewer pictures than asked
    // for, or none.
    EXPECT_EQ(failure, "");
    return split_pictures(read_file(raw), width, height);
}

std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> ffmpeg_decode(const std::filesystem::path& dir,
                                                                     const std::vector<uint8_t>& stream, int width,
                                                                     int height)
{
    // The names are fixed, so calls that run at the same time need separate directories.
    const auto in = dir / "ffmpeg_in.h264", out = dir / "ffmpeg_out.yuv";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    const std::string failure =
        run_ffmpeg({"-f", "h264", "-i", in.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", out.string()});
    EXPECT_EQ(failure, "");
    return split_pictures(read_file(out), width, height);
}

double psnr(const webrtc::I420BufferInterface& a, const webrtc::I420BufferInterface& b)
{
    const double error =
        plane_squared_error(a.DataY(), a.StrideY(), b.DataY(), b.StrideY(), a.width(), a.height()) +
        plane_squared_error(a.DataU(), a.StrideU(), b.DataU(), b.StrideU(), a.ChromaWidth(), a.ChromaHeight()) +
        plane_squared_error(a.DataV(), a.StrideV(), b.DataV(), b.StrideV(), a.ChromaWidth(), a.ChromaHeight());
    const double samples = double(picture_size(a.width(), a.height()));
    // Equal pictures would divide by zero below.
    if (error == 0) return 99;
    // If every sample is off by 1, the error equals the sample count and the result is 10 *
    // log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 * samples / error);
}

webrtc::EncodedImageCallback::Result Encoded_Images::OnEncodedImage(const webrtc::EncodedImage& image,
                                                                     const webrtc::CodecSpecificInfo* info)
{
    // A null info is stored as a default record, so entries can be read without a null check.
    entries.push_back({image, info ? *info : webrtc::CodecSpecificInfo()});
    return Result(Result::OK);
}

std::vector<Encoded_Images::Entry> Encoded_Images::of_stream(int simulcast_index) const
{
    std::vector<Entry> out;
    for (const auto& e : entries)
        if (e.image.SimulcastIndex().value_or(0) == simulcast_index) out.push_back(e);
    return out;
}

std::vector<uint8_t> Encoded_Images::stream_bytes(int simulcast_index) const
{
    std::vector<uint8_t> out;
    for (const auto& e : of_stream(simulcast_index)) {
        const auto bytes = e.bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

webrtc::VideoFrame frame_of(webrtc::scoped_refptr<webrtc::I420Buffer> buffer, int index)
{
    // RTP time steps 3000 ticks of the 90 kHz clock per picture. The milliseconds multiply before
    // dividing, so rounding doesn't add up: indexes 1, 2 and 3 give 1033, 1066 and 1100.
    return webrtc::VideoFrame::Builder()
        .set_video_frame_buffer(buffer)
        .set_rtp_timestamp(static_cast<uint32_t>(90000 + index * 3000))
        .set_ntp_time_ms(1000 + index * 100 / 3)
        .set_timestamp_ms(1000 + index * 100 / 3)
        .build();
}

}  // namespace com::velmora::video::codec::test
