// What the OpenH264 coder tests share: Debian's OpenH264 build loaded into the process-wide loader in place of
// the downloaded library, raw pictures of ffmpeg's moving test pattern, ffmpeg as the independent H.264 encoder
// and decoder, and the PSNR of two pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "webrtc/api/video/video_frame.h"
#include "webrtc/api/video_codecs/encoded_image.h"
#include "webrtc/api/video_codecs/video_encoder.h"

namespace com::velmora::video::codec::test {

// Loads a copy of Debian's libopenh264.so.7 into OpenH264DynamicLib::Instance() once per process (the digests
// are those of the copy); true when the library is loaded.
bool load_debian_openh264();

// Runs ffmpeg with `args` after "-hide_banner -nostdin -y"; the output's standard error on failure, else empty.
std::string run_ffmpeg(const std::vector<std::string>& args);

// `frames` pictures of ffmpeg's "testsrc2" pattern at `width` x `height`, 30 fps.
std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> test_pattern(const std::filesystem::path& dir, int width,
                                                                    int height, int frames);

// The pictures ffmpeg decodes from an Annex B H.264 stream, at `width` x `height`.
std::vector<webrtc::scoped_refptr<webrtc::I420Buffer>> ffmpeg_decode(const std::filesystem::path& dir,
                                                                     const std::vector<uint8_t>& stream, int width,
                                                                     int height);

// The PSNR over all three planes of two pictures of the same size (99 for equal ones).
double psnr(const webrtc::I420BufferInterface& a, const webrtc::I420BufferInterface& b);

// Every image an encoder delivers, with its codec-specific record.
class Encoded_Images : public webrtc::EncodedImageCallback {
public:
    struct Entry {
        webrtc::EncodedImage image;
        webrtc::CodecSpecificInfo info;
        std::vector<uint8_t> bytes() const { return {image.data(), image.data() + image.size()}; }
    };
    Result OnEncodedImage(const webrtc::EncodedImage& image, const webrtc::CodecSpecificInfo* info) override;
    // The images of one simulcast stream, in order.
    std::vector<Entry> of_stream(int simulcast_index) const;
    // Their bytes one after the other: the stream's Annex B form.
    std::vector<uint8_t> stream_bytes(int simulcast_index) const;

    std::vector<Entry> entries;
};

// A frame over `buffer` with the stamps of picture `index` at 30 fps.
webrtc::VideoFrame frame_of(webrtc::scoped_refptr<webrtc::I420Buffer> buffer, int index);

}  // namespace com::velmora::video::codec::test
