// Camera capture over V4L2, against the fake device of mock/: the device list (capture nodes only, names and
// unique ids, the modes of the formats converted, the best match), captures of YUYV, NV12 and Motion-JPEG that
// reach the sink as the I420 pictures put in, a start that fails at any step releasing everything, stop and
// restart, a device lost while it captures, and frames whose lengths do not fit; and the real factory, which
// lists nothing on a machine without cameras.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "recording_log_sink.h"
#include "velmlog/src/lib/log.h"
#include "webrtc/api/units.h"
#include "webrtc/capture/v4l2_capture_module.h"
#include "webrtc/capture/v4l2_device.h"
#include "webrtc/capture/v4l2_device_info.h"
#include "webrtc/capture/video_capture.h"
#include "webrtc/mock/fake_v4l2_device.h"

namespace {

using namespace webrtc;
using namespace std::chrono_literals;
using test::Fake_V4l2_Device;
using test::Fake_V4l2_Format;
using test::Fake_V4l2_Node;
using test::Fake_V4l2_Size;

// A node counts as a camera when it captures video and streams it. Both bits are given together,
// as the whole-device capabilities of a node that has none of its own.
constexpr uint32_t kCapture = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

// The last member is false in every mode built here, so comparing modes comes down to size, rate
// and type.
VideoCaptureCapability Mode(int w, int h, int fps, VideoType type) { return VideoCaptureCapability{w, h, fps, type, false}; }

// Frames and dropped frames as a sink sees them.
class Recording_Sink : public VideoSinkInterface<VideoFrame> {
public:
    // Runs on the capture thread while the test thread waits or reads, hence the lock. The frame
    // is kept, so a test can look at its picture long after the capture has gone on or stopped.
    void OnFrame(const VideoFrame& frame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    // A drop wakes the waiter but does not satisfy it: WaitFrames looks at delivered frames alone.
    // A test that counts drops has to wait for the fake's WaitFramesTaken instead.
    void OnDiscardedFrame() override {
        std::lock_guard lock(mutex_);
        ++discarded_;
        changed_.notify_all();
    }
    // Counts frames since the sink was made, not since the call, so a test that has seen one frame
    // waits for two to see the next. Frames that came before the call count at once; false means
    // the timeout passed first.
    bool WaitFrames(size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
    }
    // Hands out a copy, so a test can walk the frames while the capture thread appends more. In an
    // expression such as frames()[0] the copy lives until the end of the full expression, long
    // enough for a check that takes a reference into it.
    std::vector<VideoFrame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int discarded() {
        std::lock_guard lock(mutex_);
        return discarded_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VideoFrame> frames_;
    int discarded_ = 0;
};

// The test pictures: a luma gradient and chroma that changes along both axes (constant within each 2x2 block, so
// that 4:2:2 and 4:2:0 carry the same chroma).
uint8_t Luma(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13) & 0xff); }
// Over 64x48 the chroma stays within a byte, unlike the luma, which wraps: the last block (31, 23)
// gives 40 + 93 + 115 = 248 here and 220 - 62 - 69 = 89 for V. Neighbouring blocks differ, so a
// shifted or swapped plane shows up.
uint8_t ChromaU(int cx, int cy) { return static_cast<uint8_t>(40 + cx * 3 + cy * 5); }
uint8_t ChromaV(int cx, int cy) { return static_cast<uint8_t>(220 - cx * 2 - cy * 3); }
// Smooth ones for JPEG, whose error grows with detail.
uint8_t SmoothLuma(int x, int y) { return static_cast<uint8_t>(40 + x * 2 + y); }
// None of the smooth values wraps at 64x48: luma peaks at 40 + 126 + 47 = 213, U at 131, and V
// falls no lower than 137. A wrap would put a hard edge into the picture and push JPEG's error
// beyond what the tests accept.
uint8_t SmoothU(int x, int y) { return static_cast<uint8_t>(100 + x / 2); }
uint8_t SmoothV(int x, int y) { return static_cast<uint8_t>(160 - y / 2); }

// Packs two pixels into four bytes, Y U Y V, with the stride in bytes. The width has to be even,
// or the last group would run past its line. Bytes beyond the pixels keep the filler 0xee, so a
// reader that ignores the stride picks up filler and fails ExpectPattern.
std::vector<uint8_t> MakeYuyv(int width, int height, int stride) {
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * height, 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 2) {
            uint8_t* p = &bytes[static_cast<size_t>(y) * stride + x * 2];
            p[0] = Luma(x, y);
            // Lines y and y + 1 of an even y carry the same chroma. Halving it vertically then
            // gives the exact expected value, whether the converter averages the two lines or
            // takes one of them.
            p[1] = ChromaU(x / 2, y / 2);
            p[2] = Luma(x + 1, y);
            p[3] = ChromaV(x / 2, y / 2);
        }
    return bytes;
}

// Lays out the luma plane and, right behind it, the interleaved U and V pairs at the same stride.
// Odd sizes round the chroma up: 63x47 at stride 64 has 24 chroma lines of 32 pairs, so 64 * (47 +
// 24) = 4544 bytes. The stride must therefore hold the width rounded up to even.
std::vector<uint8_t> MakeNv12(int width, int height, int stride) {
    const int chroma_height = (height + 1) / 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(stride) * (height + chroma_height), 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bytes[static_cast<size_t>(y) * stride + x] = Luma(x, y);
    uint8_t* uv = bytes.data() + static_cast<size_t>(stride) * height;
    for (int cy = 0; cy < chroma_height; ++cy)
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            uv[static_cast<size_t>(cy) * stride + cx * 2] = ChromaU(cx, cy);
            uv[static_cast<size_t>(cy) * stride + cx * 2 + 1] = ChromaV(cx, cy);
        }
    return bytes;
}

// A baseline JPEG (4:2:0, libjpeg's defaults) of the smooth picture.
std::vector<uint8_t> MakeJpeg(int width, int height, int quality = 95) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it. The standard one ends the process on a fatal error, so no failure path is needed
    // here.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    // A null pointer and a size of 0 tell jpeg_mem_dest to allocate the output itself and to grow
    // it as needed. The buffer then belongs to the caller.
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    jpeg_mem_dest(&cinfo, &out, &out_size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    // Derives its settings from in_color_space, so it has to come after the input description and
    // before anything that adjusts the defaults, such as the quality.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // TRUE holds the quantisation values to 8 bits, which keeps the file baseline at any quality.
    // Its frame header then carries the marker ff c0, which the Motion-JPEG test searches for.
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, so the library's own counter drives the loop
    // and names the line to fill next.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            row[x * 3] = SmoothLuma(x, y);
            row[x * 3 + 1] = SmoothU(x, y);
            row[x * 3 + 2] = SmoothV(x, y);
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last bytes and settles out and out_size, so the copy has to follow it.
    // Destroying the compressor does not release the memory destination's buffer, which is why it
    // is freed separately.
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> jpeg(out, out + out_size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return jpeg;
}

// Every pixel of the picture against the test pattern.
void ExpectPattern(const I420BufferInterface& picture, int width, int height) {
    // The sizes are checked fatally first, because the loops below index the planes by the
    // expected size. A failure here returns from this helper only; the calling test goes on.
    ASSERT_EQ(picture.width(), width);
    ASSERT_EQ(picture.height(), height);
    // Mismatches are counted and checked once, so a wrong plane gives one failure with a number
    // and not thousands of lines.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (picture.DataY()[y * picture.StrideY() + x] != Luma(x, y)) ++wrong;
    for (int cy = 0; cy < (height + 1) / 2; ++cy)
        for (int cx = 0; cx < (width + 1) / 2; ++cx) {
            if (picture.DataU()[cy * picture.StrideU() + cx] != ChromaU(cx, cy)) ++wrong;
            if (picture.DataV()[cy * picture.StrideV() + cx] != ChromaV(cx, cy)) ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// The smooth picture within JPEG's error: the largest difference of any sample.
int LargestJpegError(const I420BufferInterface& picture) {
    // Walks the picture by its own size, so it says nothing about whether that size is right;
    // callers check the size apart from this.
    int largest = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            largest = std::max(largest, std::abs(picture.DataY()[y * picture.StrideY() + x] - SmoothLuma(x, y)));
    for (int cy = 0; cy < picture.ChromaHeight(); ++cy)
        for (int cx = 0; cx < picture.ChromaWidth(); ++cx) {
            // The chroma sample sits between the four pixels it stands for.
            const int u = (SmoothU(2 * cx, 2 * cy) + SmoothU(2 * cx + 1, 2 * cy + 1) + 1) / 2;
            const int v = (SmoothV(2 * cx, 2 * cy) + SmoothV(2 * cx + 1, 2 * cy + 1) + 1) / 2;
            largest = std::max(largest, std::abs(picture.DataU()[cy * picture.StrideU() + cx] - u));
            largest = std::max(largest, std::abs(picture.DataV()[cy * picture.StrideV() + cx] - v));
        }
    return largest;
}

// The camera of the capture tests: 64x48 in the three formats, one bus.
constexpr const char* kCamera = "/dev/video0";
// The camera has one capture node on this bus, so its bus text serves as its unique id. The same
// string appears in the log lines the tests compare.
constexpr const char* kCameraId = "usb-0000:00:14.0-1";
Fake_V4l2_Node CaptureCamera() {
    Fake_V4l2_Node node;
    node.path = kCamera;
    node.card = "Fake Camera";
    node.bus_info = kCameraId;
    // YUYV has to stay first: one test cuts this list to its first entry to get a camera that
    // offers nothing else.
    node.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{64, 48, {30, 15}}, {32, 24, {30}}}},
                    Fake_V4l2_Format{V4L2_PIX_FMT_NV12, {{64, 48, {30}}}},
                    Fake_V4l2_Format{V4L2_PIX_FMT_MJPEG, {{64, 48, {30}}}}};
    return node;
}

struct Capture_Fixture {
    // A module that could not be made is left null here, because gtest's fatal assertions cannot
    // be used in a constructor. Tests for which creation matters assert on it themselves.
    Capture_Fixture(Fake_V4l2_Node node = CaptureCamera()) {
        fake->AddNode(std::move(node));
        module = CreateV4l2CaptureModule(fake, kCameraId);
        if (module) module->RegisterCaptureDataCallback(&sink);
    }
    // Members go in reverse order, so the sink is destroyed before the module. Stopping first ends
    // the deliveries while the sink still exists; without it a frame could reach a sink that is
    // gone.
    ~Capture_Fixture() {
        if (module) module->StopCapture();
    }
    // Until the capture thread has given up on the device, five seconds at most.
    void WaitUntilStopped() {
        // Running out of time is not reported here. The caller checks CaptureStarted afterwards,
        // which then fails the test.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (module->CaptureStarted() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    }
    // Nothing of the camera is open, mapped or held by the device.
    void ExpectReleased() {
        EXPECT_EQ(fake->OpenDescriptors(), 0);
        EXPECT_EQ(fake->Mappings(), 0);
        EXPECT_EQ(fake->Buffers(kCamera), 0u);
        EXPECT_FALSE(fake->Streaming(kCamera));
        EXPECT_EQ(fake->Misuses(), 0);
    }
    // Held here as well as handed to the module, so ExpectReleased can still question the device
    // after a test has dropped the module.
    std::shared_ptr<Fake_V4l2_Device> fake = std::make_shared<Fake_V4l2_Device>();
    scoped_refptr<VideoCaptureModule> module;
    Recording_Sink sink;
};

// A fault that fails the n-th call (from 1) of one kind on one node, once, with `error`.
std::function<int(const std::string&, unsigned long)> FailNth(std::string path, unsigned long call, int n, int error) {
    // The counter is shared, because a std::function may be copied and every copy has to go on
    // with the same count, and atomic, because the device is called from the test thread and the
    // capture thread.
    auto seen = std::make_shared<std::atomic<int>>(0);
    // The count moves only when both path and call match, since && stops early. With n = 3 the
    // matching calls see 1, 2, 3, 4: the third gets the error and the fourth succeeds again.
    return [=](const std::string& p, unsigned long c) { return p == path && c == call && ++*seen == n ? error : 0; };
}

// The list's nodes: two capture devices of one camera (its colour and infrared nodes) with its metadata node
// between them, a camera that reports no node capabilities, an output device, a node that does not open and
// one whose texts fill their fields, with bytes that are not UTF-8.
std::shared_ptr<Fake_V4l2_Device> ListedDevices() {
    auto fake = std::make_shared<Fake_V4l2_Device>();
    Fake_V4l2_Node a;
    a.path = "/dev/video0";
    a.card = "Cam A";
    a.bus_info = "usb-1";
    // The tests name these modes by index. With H.264 left out they are 0: 640x480 at 30, 1:
    // 640x480 at 15, 2: 1280x720 at 10, 3: 1280x720 at 30 and 4: 1920x1080 at 30, the last two
    // Motion-JPEG. Reordering or inserting a mode shifts the numbers expected below.
    a.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{640, 480, {30, 15}}, {1280, 720, {10}}}},
                 Fake_V4l2_Format{V4L2_PIX_FMT_H264, {{1920, 1080, {30}}}},
                 Fake_V4l2_Format{V4L2_PIX_FMT_MJPEG, {{1280, 720, {30}}, {1920, 1080, {30}}}}};
    fake->AddNode(a);
    // Keeps the camera's name, bus and even its formats, so nothing but the node capabilities can
    // keep it out of the list.
    Fake_V4l2_Node metadata = a;
    metadata.path = "/dev/video1";
    metadata.device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    fake->AddNode(metadata);
    // Gets no bus text, and the list test expects its path as the unique id instead.
    Fake_V4l2_Node b;
    b.path = "/dev/video2";
    b.card = "Cam B";
    b.capabilities = kCapture;  // no V4L2_CAP_DEVICE_CAPS: the device's own
    b.device_caps = 0;
    Fake_V4l2_Format nv12{V4L2_PIX_FMT_NV12};
    // Widths run from 640 to 1280 in steps of 640 and heights from 360 to 720 in steps of 360.
    // 640x480 lies in the range but not on a step (480 - 360 = 120), so of the common sizes
    // 640x360 and 1280x720 are expected.
    nv12.size_range = v4l2_frmsize_stepwise{640, 1280, 640, 360, 720, 360};
    // Intervals are seconds per frame, so the smallest, 1/30, is the fastest rate and the largest,
    // 1/10, the slowest.
    nv12.interval_range = v4l2_frmival_stepwise{{1, 30}, {1, 10}, {1, 1}};
    b.formats = {nv12};
    fake->AddNode(b);
    // Shares the bus of the first camera node and does capture. Two list entries would have the
    // same id if the bus alone decided, so this one is expected under its path.
    Fake_V4l2_Node infrared = a;
    infrared.path = "/dev/video3";
    infrared.card = "Cam A: IR";
    infrared.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{340, 340, {30}}}}};
    fake->AddNode(infrared);
    Fake_V4l2_Node output;
    output.path = "/dev/video4";
    output.card = "Loopback";
    output.bus_info = "platform:out";
    output.device_caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    fake->AddNode(output);
    // Would qualify in every respect and has a bus of its own, so its absence from the list comes
    // from the failing open alone.
    Fake_V4l2_Node locked = a;
    locked.path = "/dev/video5";
    locked.bus_info = "usb-5";
    fake->AddNode(locked);
    Fake_V4l2_Node full;
    full.path = "/dev/video6";
    // The part before TOO LONG is 3 + 1 + 1 + 2 + 25 = 32 bytes, exactly the size of the kernel's
    // card field, which leaves no room for a NUL. A reader that looked for one would run on into
    // the next field. The bus text below fills its 32 bytes the same way.
    full.card = std::string("Cam\x01\xff\xc3\xa9") + std::string(25, 'c') + "TOO LONG";
    full.bus_info = std::string(32, 'b') + "TOO LONG";
    full.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{640, 480, {30}}}}};
    fake->AddNode(full);
    // Unlike FailNth this fault does not wear off: the node refuses each open, however often a
    // test asks for it.
    fake->SetFault([](const std::string& path, unsigned long call) {
        return path == "/dev/video5" && call == Fake_V4l2_Device::kOpen ? EACCES : 0;
    });
    return fake;
}

std::pair<std::string, std::string> NameOf(VideoCaptureModule::DeviceInfo& info, uint32_t index) {
    // The product text starts as "x", so finding it empty shows that the call cleared it and did
    // not merely leave it alone.
    char name[256] = {}, id[1024] = {}, product[64] = "x";
    EXPECT_EQ(info.GetDeviceName(index, name, sizeof name, id, sizeof id, product, sizeof product), 0) << index;
    EXPECT_STREQ(product, "");
    return {name, id};
}

// For an unknown id the count is -1, the loop does not run and the result is empty. A test that
// has to tell failure from an empty list asks NumberOfCapabilities itself.
std::vector<VideoCaptureCapability> ModesOf(VideoCaptureModule::DeviceInfo& info, const std::string& id) {
    std::vector<VideoCaptureCapability> modes;
    const int32_t count = info.NumberOfCapabilities(id.c_str());
    for (int32_t i = 0; i < count; ++i) {
        VideoCaptureCapability mode;
        EXPECT_EQ(info.GetCapability(id.c_str(), static_cast<uint32_t>(i), mode), 0);
        modes.push_back(mode);
    }
    return modes;
}

TEST(V4l2DeviceInfo, ListsTheCaptureNodesWithTheirNamesAndUniqueIds) {
    V4l2DeviceInfo info(ListedDevices());
    ASSERT_EQ(info.NumberOfDevices(), 4u);
    EXPECT_EQ(NameOf(info, 0), (std::pair<std::string, std::string>{"Cam A", "usb-1"}));
    EXPECT_EQ(NameOf(info, 1), (std::pair<std::string, std::string>{"Cam B", "/dev/video2"}));
    // The camera's second capture node shares its bus: its path tells it apart.
    EXPECT_EQ(NameOf(info, 2), (std::pair<std::string, std::string>{"Cam A: IR", "/dev/video3"}));
    // Cut at the field's end, control characters and bytes that are not UTF-8 replaced (é stays).
    EXPECT_EQ(NameOf(info, 3), (std::pair<std::string, std::string>{"Cam??\xc3\xa9" + std::string(25, 'c'),
                                                                     std::string(32, 'b')}));
    char name[256], id[1024];
    EXPECT_EQ(info.GetDeviceName(4, name, sizeof name, id, sizeof id), -1);
    // A text that does not fit with its NUL is a failure, not a cut.
    EXPECT_EQ(info.GetDeviceName(0, name, 5, id, sizeof id), -1);
    // "Cam A" and "usb-1" are five characters each, so six bytes is the smallest buffer that works
    // for either. The calls try each buffer one byte short and then both exactly right.
    EXPECT_EQ(info.GetDeviceName(0, name, 6, id, 5), -1);
    EXPECT_EQ(info.GetDeviceName(0, name, 6, id, 6), 0);
    EXPECT_EQ(info.GetDeviceName(0, nullptr, 0, id, sizeof id), -1);
}

TEST(V4l2DeviceInfo, ListsTheModesOfTheConvertedFormatsOnly) {
    V4l2DeviceInfo info(ListedDevices());
    // YUYV and MJPEG in the device's order; the H.264 format is left out.
    EXPECT_EQ(ModesOf(info, "usb-1"),
              (std::vector<VideoCaptureCapability>{Mode(640, 480, 30, VideoType::kYUY2), Mode(640, 480, 15, VideoType::kYUY2),
                                                   Mode(1280, 720, 10, VideoType::kYUY2),
                                                   Mode(1280, 720, 30, VideoType::kMJPEG),
                                                   Mode(1920, 1080, 30, VideoType::kMJPEG)}));
    // A stepwise range: the common sizes on its steps; a range of intervals: its fastest rate, then the common
    // ones down to its slowest.
    std::vector<VideoCaptureCapability> ranged;
    for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}})
        for (int fps : {30, 25, 24, 20, 15, 10}) ranged.push_back(Mode(w, h, fps, VideoType::kNV12));
    EXPECT_EQ(ModesOf(info, "/dev/video2"), ranged);
    VideoCaptureCapability mode;
    // The camera has five modes, 0 to 4, so 5 is the first index past the end.
    EXPECT_EQ(info.GetCapability("usb-1", 5, mode), -1);
    EXPECT_EQ(info.NumberOfCapabilities("usb-9"), -1);
    EXPECT_EQ(info.GetCapability("usb-9", 0, mode), -1);
    EXPECT_EQ(info.NumberOfCapabilities(nullptr), -1);
    // The output device and the node that does not open have no modes to ask for.
    EXPECT_EQ(info.NumberOfCapabilities("platform:out"), -1);
    EXPECT_EQ(info.NumberOfCapabilities("usb-5"), -1);
}

TEST(V4l2DeviceInfo, BoundsWhatTheDeviceAnswers) {
    auto fake = std::make_shared<Fake_V4l2_Device>();
    Fake_V4l2_Node node;
    node.path = "/dev/video0";
    node.card = "Odd";
    node.bus_info = "usb-odd";
    // Sizes of nothing and of more than 16384 a side, rates of 0 (an interval of 1/0) and above 1000 are left
    // out; a size whose rates are not enumerated gets 30; a thousand sizes are cut at 256.
    Fake_V4l2_Format odd{V4L2_PIX_FMT_YUYV, {{0, 0, {30}}, {20000, 480, {30}}, {640, 480, {0, 5000, 25}}, {320, 240, {}}}};
    Fake_V4l2_Format many{V4L2_PIX_FMT_NV12, {}, {}, {30}};
    // Widths grow by 2 from 16, so each entry can be told from the others and the last one kept
    // shows where the cut fell: i = 255 gives 16 + 510 = 526.
    for (uint32_t i = 0; i < 1000; ++i) many.sizes.push_back({16 + 2 * i, 16, {}});
    node.formats = {odd, many};
    fake->AddNode(node);
    V4l2DeviceInfo info(fake);
    const auto modes = ModesOf(info, "usb-odd");
    // Two modes survive from the first format and 256 from the second. The total of 258 also shows
    // that the limit is not one for the whole device.
    ASSERT_EQ(modes.size(), 2u + 256u);
    EXPECT_EQ(modes[0], Mode(640, 480, 25, VideoType::kYUY2));
    EXPECT_EQ(modes[1], Mode(320, 240, 30, VideoType::kYUY2));
    EXPECT_EQ(modes.back(), Mode(16 + 2 * 255, 16, 30, VideoType::kNV12));

    // A driver that does not enumerate sizes: the common sizes it takes unchanged.
    auto plain = std::make_shared<Fake_V4l2_Device>();
    // The device accepts 1000x1000, yet the expected list lacks it: with no enumeration, a size
    // that is not among the common ones is never asked for.
    node.formats = {Fake_V4l2_Format{V4L2_PIX_FMT_YUYV, {{1000, 1000, {}}, {640, 480, {}}, {1280, 720, {}}}, {}, {15}}};
    node.enumerates_sizes = false;
    plain->AddNode(node);
    V4l2DeviceInfo plain_info(plain);
    EXPECT_EQ(ModesOf(plain_info, "usb-odd"), (std::vector<VideoCaptureCapability>{Mode(640, 480, 15, VideoType::kYUY2),
                                                                                  Mode(1280, 720, 15, VideoType::kYUY2)}));
}

TEST(V4l2DeviceInfo, TheBestMatchIsTheNearestSizeThenRateThenARawFormat) {
    V4l2DeviceInfo info(ListedDevices());
    VideoCaptureCapability best;
    // Indices 2 and 3 both have the wanted size. The rate decides before the type, so Motion-JPEG
    // at 30 beats YUYV at 10 although YUYV was asked for; the next request shows the same the
    // other way round.
    EXPECT_EQ(info.GetBestMatchedCapability("usb-1", Mode(1280, 720, 30, VideoType::kYUY2), best), 3);
    EXPECT_EQ(best, Mode(1280, 720, 30, VideoType::kMJPEG));
    EXPECT_EQ(info.GetBestMatchedCapability("usb-1", Mode(1280, 720, 10, VideoType::kMJPEG), best), 2);
    EXPECT_EQ(best, Mode(1280, 720, 10, VideoType::kYUY2));
    // No mode runs at 25: 30 is 5 away and 15 is 10 away, so index 0 wins.
    EXPECT_EQ(info.GetBestMatchedCapability("usb-1", Mode(640, 480, 25, VideoType::kUnknown), best), 0);
    // 1280x720 is off by 280 in width and 120 in height, 640x480 by 360 and 120, so the larger
    // size is nearer. The rate of 30 then picks index 3 over index 2.
    EXPECT_EQ(info.GetBestMatchedCapability("usb-1", Mode(1000, 600, 30, VideoType::kUnknown), best), 3);
    // Without a rate, the fastest.
    EXPECT_EQ(info.GetBestMatchedCapability("usb-1", Mode(640, 480, 0, VideoType::kUnknown), best), 0);
    // A recognisable value, to show that a failed match leaves the caller's result untouched.
    best = Mode(1, 1, 1, VideoType::kI420);
    EXPECT_EQ(info.GetBestMatchedCapability("usb-9", Mode(640, 480, 30, VideoType::kUnknown), best), -1);
    EXPECT_EQ(best, Mode(1, 1, 1, VideoType::kI420));

    // On a tie, the raw format (nothing to decode) in list order.
    const std::vector<VideoCaptureCapability> tie{Mode(640, 480, 30, VideoType::kMJPEG), Mode(640, 480, 30, VideoType::kNV12),
                                                  Mode(640, 480, 30, VideoType::kYUY2)};
    EXPECT_EQ(BestMatchedV4l2Mode(tie, Mode(640, 480, 30, VideoType::kUnknown)), 1);
    EXPECT_EQ(BestMatchedV4l2Mode({}, Mode(640, 480, 30, VideoType::kUnknown)), -1);
}

TEST(V4l2Capture, YuyvFramesReachTheSinkAsTheirI420Picture) {
    Fake_V4l2_Node node = CaptureCamera();
    node.line_padding = 8;  // lines longer than their pixels
    Capture_Fixture f(node);
    ASSERT_TRUE(f.module);
    EXPECT_STREQ(f.module->CurrentDeviceName(), kCameraId);
    // 15 is the second rate listed for this size, so the settings and the device's interval have
    // to follow the request and not the first entry of the mode list.
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 15, VideoType::kYUY2)), 0);
    EXPECT_TRUE(f.module->CaptureStarted());
    VideoCaptureCapability settings;
    ASSERT_EQ(f.module->CaptureSettings(settings), 0);
    EXPECT_EQ(settings, Mode(64, 48, 15, VideoType::kYUY2));
    EXPECT_EQ(f.fake->Format(kCamera).pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(f.fake->Interval(kCamera).denominator, 15u);
    // One mapping for each of the four buffers. The table of failing steps relies on the same
    // number when it fails the fourth queueing.
    EXPECT_EQ(f.fake->Mappings(), 4);
    // The two readings bracket the pushes and deliveries, so each frame's timestamp has to come
    // from the TimeMicros clock and from this span.
    const int64_t before = TimeMicros();
    // Six frames pass through four buffers, so they cannot all arrive unless used buffers are
    // queued again. Each line is 64 * 2 + 8 = 136 bytes, matching the padding set above.
    for (int i = 0; i < 6; ++i) f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 64 * 2 + 8));
    ASSERT_TRUE(f.sink.WaitFrames(6));
    const int64_t after = TimeMicros();
    for (const VideoFrame& frame : f.sink.frames()) {
        ASSERT_EQ(frame.video_frame_buffer()->type(), VideoFrameBuffer::Type::kI420);
        ExpectPattern(*frame.video_frame_buffer()->GetI420(), 64, 48);
        EXPECT_GE(frame.timestamp_us(), before);
        EXPECT_LE(frame.timestamp_us(), after);
    }
    EXPECT_EQ(f.sink.discarded(), 0);
}

TEST(V4l2Capture, Nv12FramesReachTheSinkAsTheirI420Picture) {
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kNV12)), 0);
    EXPECT_EQ(f.fake->Format(kCamera).pixelformat, V4L2_PIX_FMT_NV12);
    f.fake->PushFrame(kCamera, MakeNv12(64, 48, 64));
    ASSERT_TRUE(f.sink.WaitFrames(1));
    ExpectPattern(*f.sink.frames()[0].video_frame_buffer()->GetI420(), 64, 48);
}

TEST(V4l2Capture, MjpegFramesAreDecodedAndBrokenOnesDropped) {
    // This is the log's recording sink, not the frame sink of the same name above. It is declared
    // before the fixture, so it is listening before the module exists and until after the module
    // has stopped.
    velmora_test::Recording_Sink lines;
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kMJPEG)), 0);
    EXPECT_EQ(f.fake->Format(kCamera).pixelformat, V4L2_PIX_FMT_MJPEG);
    const std::vector<uint8_t> jpeg = MakeJpeg(64, 48);
    f.fake->PushFrame(kCamera, jpeg);
    ASSERT_TRUE(f.sink.WaitFrames(1));
    EXPECT_LE(LargestJpegError(*f.sink.frames()[0].video_frame_buffer()->GetI420()), 6);

    // Not a JPEG; a JPEG of another size; one whose header claims 65535 x 65535; one cut in half (decoded as far
    // as it goes, or dropped, but never read beyond); then a good one again.
    std::vector<uint8_t> noise(3000);
    // The first bytes are 7 and 138, not the ff d8 every JPEG starts with, so the frame is refused
    // at its header.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    f.fake->PushFrame(kCamera, noise);
    f.fake->PushFrame(kCamera, MakeJpeg(32, 24));
    std::vector<uint8_t> huge = jpeg;
    // After the marker ff c0 come two bytes of length and one of precision, then height and width
    // with two bytes each. Offsets 5 to 8 are therefore the size, and filling them with ff claims
    // 65535 both ways. The loop bound keeps offset 8 inside the data.
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xff && huge[i + 1] == 0xc0) {
            std::fill(huge.begin() + static_cast<ptrdiff_t>(i) + 5, huge.begin() + static_cast<ptrdiff_t>(i) + 9, 0xff);
            break;
        }
    f.fake->PushFrame(kCamera, huge);
    f.fake->PushFrame(kCamera, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2)));
    f.fake->PushFrame(kCamera, jpeg);
    // Waits for the device's frames to be used up and not for a number delivered, because that
    // number is not fixed: the JPEG cut in half may go either way.
    ASSERT_TRUE(f.fake->WaitFramesTaken(kCamera));
    const auto frames = f.sink.frames();
    // Noise, the wrong size and the huge header are certain drops, and the cut one may be a
    // fourth. Delivered and dropped together have to make up the six frames pushed, so none
    // vanishes unreported.
    EXPECT_GE(f.sink.discarded(), 3);
    EXPECT_EQ(frames.size() + static_cast<size_t>(f.sink.discarded()), 6u);
    EXPECT_LE(LargestJpegError(*frames.back().video_frame_buffer()->GetI420()), 6);
    for (const VideoFrame& frame : frames) EXPECT_EQ(frame.width() * 100 + frame.height(), 64 * 100 + 48);
    const auto debug = lines.messages(com::velmora::logging::LogLevel_DEBUG, "");
    ASSERT_FALSE(debug.empty());
    EXPECT_EQ(debug[0], std::string("Camera ") + kCameraId + ": frame dropped, a JPEG that does not parse (1 dropped so far)");
}

TEST(V4l2Capture, FramesWhoseLengthsDoNotFitAreDropped) {
    velmora_test::Recording_Sink lines;
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    const std::vector<uint8_t> frame = MakeYuyv(64, 48, 128);
    f.fake->PushFrame(kCamera, frame, 64 * 48 * 2 + 1);       // more bytes used than the buffer holds
    f.fake->PushFrame(kCamera, frame, 0xffffffffu);           // absurdly many
    f.fake->PushFrame(kCamera, frame, 0);                     // none
    f.fake->PushFrame(kCamera, frame, 64 * 48 * 2 - 1);       // one short of the picture
    f.fake->PushFrame(kCamera, frame, {}, V4L2_BUF_FLAG_ERROR);  // damaged, says the device
    f.fake->PushFrame(kCamera, frame);
    // The good frame goes in last, so its arrival means the five bad ones have been dealt with.
    // Had one of them been delivered, the count of one frame below would fail.
    ASSERT_TRUE(f.sink.WaitFrames(1));
    ASSERT_TRUE(f.fake->WaitFramesTaken(kCamera));
    EXPECT_EQ(f.sink.frames().size(), 1u);
    EXPECT_EQ(f.sink.discarded(), 5);
    ExpectPattern(*f.sink.frames()[0].video_frame_buffer()->GetI420(), 64, 48);
    const auto debug = lines.messages(com::velmora::logging::LogLevel_DEBUG, "");
    ASSERT_EQ(debug.size(), 5u);
    EXPECT_EQ(debug[0], std::string("Camera ") + kCameraId +
                            ": frame dropped, 6145 bytes used of a buffer of 6144 (1 dropped so far)");
    EXPECT_EQ(debug[2], std::string("Camera ") + kCameraId + ": frame dropped, an empty frame (3 dropped so far)");
    EXPECT_EQ(debug[3], std::string("Camera ") + kCameraId +
                            ": frame dropped, 6143 bytes, too short for 64x48 (4 dropped so far)");
    // Everything still queued: the capture goes on.
    EXPECT_TRUE(f.module->CaptureStarted());
}

TEST(V4l2Capture, ConversionBoundsEveryLength) {
    const std::vector<uint8_t> yuyv = MakeYuyv(64, 48, 128);
    std::string why;
    EXPECT_TRUE(V4l2FrameToI420(V4L2_PIX_FMT_YUYV, 64, 48, 128, yuyv.data(), yuyv.size()));
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_YUYV, 64, 48, 128, yuyv.data(), yuyv.size() - 1, &why));
    EXPECT_EQ(why, "6143 bytes, too short for 64x48");
    // A line of 64 pixels needs 128 bytes, so 127 is refused even though the data as a whole is
    // long enough.
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_YUYV, 64, 48, 127, yuyv.data(), yuyv.size(), &why));
    EXPECT_EQ(why, "a stride shorter than a line");
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_YUYV, 0, 48, 128, yuyv.data(), yuyv.size()));
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_YUYV, 64, 48, 128, nullptr, 0));
    // NV12: the chroma plane's last line counts too.
    const std::vector<uint8_t> nv12 = MakeNv12(64, 48, 64);
    EXPECT_TRUE(V4l2FrameToI420(V4L2_PIX_FMT_NV12, 64, 48, 64, nv12.data(), nv12.size()));
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_NV12, 64, 48, 64, nv12.data(), nv12.size() - 1));
    // 3072 bytes hold the complete luma and no chroma; the whole picture takes 64 * 72 = 4608.
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_NV12, 64, 48, 64, nv12.data(), 64 * 48));
    // Odd sizes round the chroma up.
    const std::vector<uint8_t> odd = MakeNv12(63, 47, 64);
    auto picture = V4l2FrameToI420(V4L2_PIX_FMT_NV12, 63, 47, 64, odd.data(), odd.size());
    ASSERT_TRUE(picture);
    ExpectPattern(*picture, 63, 47);
    // The last chroma line has 32 pairs and fills its 64 bytes, so one byte less really cuts off
    // the final V sample.
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_NV12, 63, 47, 64, odd.data(), odd.size() - 1));
    // The data is also too short for RGB24, which would need 192 * 48 = 9216 bytes. The reason
    // expected is the format, so the format has to be judged before the length.
    EXPECT_FALSE(V4l2FrameToI420(V4L2_PIX_FMT_RGB24, 64, 48, 192, yuyv.data(), yuyv.size(), &why));
    EXPECT_EQ(why, "a format that is not converted");
    // A JPEG's header alone, and every cut of a small JPEG: dropped or decoded, never read beyond.
    const std::vector<uint8_t> jpeg = MakeJpeg(16, 16, 50);
    for (size_t cut = 1; cut < jpeg.size(); cut += 7) {
        // Each cut gets an allocation of exactly its own size. Passing the full JPEG with a
        // smaller length would hide a read past the cut, as the bytes behind it would still be
        // valid memory. The result is ignored, since either outcome is allowed.
        std::vector<uint8_t> part(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(cut));
        V4l2FrameToI420(V4L2_PIX_FMT_MJPEG, 16, 16, 0, part.data(), part.size());
    }
}

TEST(V4l2Capture, AStartThatFailsAtAnyStepIsAnErrorAndReleasesEverything) {
    // One call to break: its name for the failure trace, the call, which occurrence of it (from 1)
    // and the errno it gets.
    struct Step {
        const char* name;
        unsigned long call;
        int nth;
        int error;
    };
    // Occurrences are counted from when the fault is set, after the fixture has made its module.
    // The start first lists the devices and then opens the camera to capture, so open 1 belongs to
    // the listing and open 2 and capability query 2 to the capture. Failing the third buffer, with
    // two already mapped, checks that a half-finished start is undone.
    const Step steps[] = {
        {"listing open", Fake_V4l2_Device::kOpen, 1, EACCES},
        {"capture open", Fake_V4l2_Device::kOpen, 2, EBUSY},
        {"capabilities", VIDIOC_QUERYCAP, 2, EIO},
        {"format", VIDIOC_S_FMT, 1, EINVAL},
        {"rate", VIDIOC_S_PARM, 1, EINVAL},
        {"buffers", VIDIOC_REQBUFS, 1, ENOMEM},
        {"first buffer's query", VIDIOC_QUERYBUF, 1, EINVAL},
        {"third buffer's query", VIDIOC_QUERYBUF, 3, EINVAL},
        {"first mapping", Fake_V4l2_Device::kMmap, 1, ENOMEM},
        {"third mapping", Fake_V4l2_Device::kMmap, 3, ENOMEM},
        {"first queueing", VIDIOC_QBUF, 1, EINVAL},
        {"last queueing", VIDIOC_QBUF, 4, EINVAL},
        {"streaming", VIDIOC_STREAMON, 1, EIO},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A fresh fixture for each step, so nothing left by one failure can hide or cause the
        // next.
        Capture_Fixture f;
        ASSERT_TRUE(f.module);
        f.fake->SetFault(FailNth(kCamera, step.call, step.nth, step.error));
        EXPECT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), -1);
        EXPECT_FALSE(f.module->CaptureStarted());
        VideoCaptureCapability settings;
        EXPECT_EQ(f.module->CaptureSettings(settings), -1);
        f.ExpectReleased();
        // The fault was once: the next start works.
        EXPECT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
        EXPECT_TRUE(f.module->CaptureStarted());
        f.module->StopCapture();
        f.ExpectReleased();
    }
}

TEST(V4l2Capture, AnswersThatCannotBeCapturedFailTheStart) {
    // Fatal assertions return from the lambda only, so one failing case does not keep the others
    // from running. Each case gets its own device and has to leave it released.
    const auto fails = [](Fake_V4l2_Node node, VideoCaptureCapability mode, const char* what) {
        SCOPED_TRACE(what);
        Capture_Fixture f(std::move(node));
        ASSERT_TRUE(f.module);
        EXPECT_EQ(f.module->StartCapture(mode), -1);
        f.ExpectReleased();
    };
    Fake_V4l2_Node node = CaptureCamera();
    fails(node, Mode(64, 48, 30, VideoType::kI420), "a video type not captured");
    fails(node, Mode(0, 48, 30, VideoType::kYUY2), "no size");
    node.buffer_count = 0;
    fails(node, Mode(64, 48, 30, VideoType::kYUY2), "no buffers");
    node.buffer_count = 1000;
    fails(node, Mode(64, 48, 30, VideoType::kYUY2), "a thousand buffers");
    // The default count comes back, so the zero length alone can fail the next start.
    node.buffer_count.reset();
    node.buffer_length = 0;
    fails(node, Mode(64, 48, 30, VideoType::kYUY2), "buffers of no bytes");
    Fake_V4l2_Node yuyv_only = CaptureCamera();
    // Leaves YUYV alone. The device answers the request for NV12 with another format and not with
    // an error, so the start has to compare what it got with what it asked for.
    yuyv_only.formats.resize(1);
    fails(yuyv_only, Mode(64, 48, 30, VideoType::kNV12), "a format the device substitutes");

    // A driver without rate control keeps its own rate; the start works.
    node = CaptureCamera();
    // Differs from the failing "rate" step above, where the device answers the rate call with
    // EINVAL and the start fails.
    node.rate_control = false;
    Capture_Fixture f(node);
    EXPECT_EQ(f.module->StartCapture(Mode(64, 48, 15, VideoType::kYUY2)), 0);
    // One buffer is enough.
    node = CaptureCamera();
    node.buffer_count = 1;
    Capture_Fixture one(node);
    ASSERT_EQ(one.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    // With a single buffer each frame after the first depends on that buffer having been queued
    // again.
    for (int i = 0; i < 3; ++i) one.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    EXPECT_TRUE(one.sink.WaitFrames(3));
}

TEST(V4l2Capture, StopsRestartsAndReleasesOnDestruction) {
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    const int opens = f.fake->Opens();
    // The same capability again changes nothing.
    EXPECT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    EXPECT_EQ(f.fake->Opens(), opens);
    f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    ASSERT_TRUE(f.sink.WaitFrames(1));
    EXPECT_EQ(f.module->StopCapture(), 0);
    EXPECT_FALSE(f.module->CaptureStarted());
    f.ExpectReleased();
    // Stopping a stopped module is a success, so callers need not check first.
    EXPECT_EQ(f.module->StopCapture(), 0);

    ASSERT_EQ(f.module->StartCapture(Mode(32, 24, 30, VideoType::kYUY2)), 0);
    f.fake->PushFrame(kCamera, MakeYuyv(32, 24, 64));
    ASSERT_TRUE(f.sink.WaitFrames(2));
    EXPECT_EQ(f.sink.frames()[1].width(), 32);
    // Another capability while started restarts in it.
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kNV12)), 0);
    EXPECT_EQ(f.fake->Format(kCamera).pixelformat, V4L2_PIX_FMT_NV12);
    // One open descriptor means that the restart closed the one of the earlier capture.
    EXPECT_EQ(f.fake->OpenDescriptors(), 1);
    f.fake->PushFrame(kCamera, MakeNv12(64, 48, 64));
    ASSERT_TRUE(f.sink.WaitFrames(3));
    ExpectPattern(*f.sink.frames()[2].video_frame_buffer()->GetI420(), 64, 48);

    // Without a sink the frames go nowhere.
    f.module->DeRegisterCaptureDataCallback();
    f.fake->PushFrame(kCamera, MakeNv12(64, 48, 64));
    ASSERT_TRUE(f.fake->WaitFramesTaken(kCamera));
    EXPECT_EQ(f.sink.frames().size(), 3u);

    // The last reference stops the capture.
    f.module = nullptr;
    f.ExpectReleased();
}

TEST(V4l2Capture, AStopFromTheSinkEndsTheThreadAndTheNextStopReleases) {
    // Stops the capture from inside the delivery, on the thread that the stop would have to wait
    // for. The answer starts at 1, which the stop is not expected to return, so the loop below can
    // tell "not called yet" from a result. It is declared before the fixture and so outlives the
    // capture that calls it.
    struct Stopping_Sink : VideoSinkInterface<VideoFrame> {
        void OnFrame(const VideoFrame&) override { answer = module->StopCapture(); }
        VideoCaptureModule* module = nullptr;
        std::atomic<int> answer{1};
    } stopping;
    Capture_Fixture f;
    stopping.module = f.module.get();
    f.module->RegisterCaptureDataCallback(&stopping);
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (stopping.answer == 1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(stopping.answer, -1);
    EXPECT_FALSE(f.module->CaptureStarted());
    // Called from the test thread, the stop can wait for the capture thread and release the
    // camera, so it succeeds where the one from the sink answered -1.
    EXPECT_EQ(f.module->StopCapture(), 0);
    f.ExpectReleased();
}

TEST(V4l2Capture, ADeviceLostWhileCapturingEndsTheCapture) {
    velmora_test::Recording_Sink lines;
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    ASSERT_TRUE(f.sink.WaitFrames(1));
    ASSERT_TRUE(f.fake->WaitFramesTaken(kCamera));  // the buffer is queued again: the thread polls
    f.fake->Unplug(kCamera);
    f.WaitUntilStopped();
    EXPECT_FALSE(f.module->CaptureStarted());
    EXPECT_EQ(lines.messages(com::velmora::logging::LogLevel_ERROR, ""),
              (std::vector<std::string>{std::string("Camera ") + kCameraId + " (" + kCamera +
                                        ") stopped delivering: poll reports an error"}));
    // The stop still releases everything, and the camera is not there to start again.
    EXPECT_EQ(f.module->StopCapture(), 0);
    // ExpectReleased is not used, because it also asks for the buffers and streaming state of the
    // camera's path, and that node has been unplugged.
    EXPECT_EQ(f.fake->OpenDescriptors(), 0);
    EXPECT_EQ(f.fake->Mappings(), 0);
    EXPECT_EQ(f.fake->Misuses(), 0);
    EXPECT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), -1);
    EXPECT_EQ(CreateV4l2CaptureModule(f.fake, kCameraId), nullptr);
}

TEST(V4l2Capture, ADeviceLostBetweenPollAndDequeueEndsTheCapture) {
    velmora_test::Recording_Sink lines;
    Capture_Fixture f;
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    // Poll still reports the frame as ready and the dequeue then finds the device gone, which is a
    // different way out of the capture loop from an error in poll and has its own message.
    f.fake->SetFault([](const std::string&, unsigned long call) { return call == VIDIOC_DQBUF ? ENODEV : 0; });
    f.fake->PushFrame(kCamera, MakeYuyv(64, 48, 128));
    f.WaitUntilStopped();
    EXPECT_FALSE(f.module->CaptureStarted());
    EXPECT_EQ(lines.messages(com::velmora::logging::LogLevel_ERROR, ""),
              (std::vector<std::string>{std::string("Camera ") + kCameraId + " (" + kCamera +
                                        ") stopped delivering: the device is gone"}));
    // The fault fires on each dequeue, so without this the restarted capture would end at its
    // first frame again.
    f.fake->SetFault({});
    // Started again, it captures again.
    ASSERT_EQ(f.module->StartCapture(Mode(64, 48, 30, VideoType::kYUY2)), 0);
    EXPECT_TRUE(f.module->CaptureStarted());
    // No frame is pushed after the restart. The one awaited is the frame pushed before the loss,
    // which was never dequeued.
    ASSERT_TRUE(f.sink.WaitFrames(1));
    f.module->StopCapture();
    f.ExpectReleased();
}

TEST(V4l2Capture, ModulesAreMadeOnlyForCaptureDevices) {
    auto fake = ListedDevices();
    EXPECT_TRUE(CreateV4l2CaptureModule(fake, "usb-1"));
    EXPECT_TRUE(CreateV4l2CaptureModule(fake, "/dev/video3"));
    EXPECT_FALSE(CreateV4l2CaptureModule(fake, "platform:out"));
    EXPECT_FALSE(CreateV4l2CaptureModule(fake, "usb-9"));
    EXPECT_FALSE(CreateV4l2CaptureModule(fake, nullptr));
    // Making a module looks the device up but keeps nothing open, whether it succeeds or not; the
    // camera is opened by the start.
    EXPECT_EQ(fake->OpenDescriptors(), 0);
}

// Restores the system's device when it goes.
struct Factory_Replaced {
    explicit Factory_Replaced(std::shared_ptr<I_V4l2_Device> device) {
        // The lambda holds its own reference, so the fake lives as long as the factory that
        // returns it.
        SetV4l2DeviceFactory([device] { return device; });
    }
    // The factory is shared by the whole process. Left in place, it would hand the fake to later
    // tests that expect the system's device.
    ~Factory_Replaced() { SetV4l2DeviceFactory({}); }
};

bool MachineHasVideoNodes() {
    std::error_code error;
    // The error_code forms do not throw, so an unreadable /dev ends the loop and counts as having
    // no nodes. rfind from position 0 is a prefix test: "video0" matches, "myvideo" does not.
    for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().rfind("video", 0) == 0) return true;
    return false;
}

TEST(V4l2Factory, TheFactoryReachesTheDeviceItIsGiven) {
    auto fake = ListedDevices();
    {
        // The block ends the replacement before the last check. The info and module are declared
        // after it and so go first, while the fake is still installed.
        Factory_Replaced replaced(fake);
        // CreateDeviceInfo returns a raw pointer that the caller owns, hence the unique_ptr.
        std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->NumberOfDevices(), 4u);
        auto module = VideoCaptureFactory::Create("usb-1");
        ASSERT_TRUE(module);
        EXPECT_STREQ(module->CurrentDeviceName(), "usb-1");
        EXPECT_FALSE(VideoCaptureFactory::Create("usb-9"));
    }
    EXPECT_EQ(CreateV4l2Device(), SystemV4l2Device());
}

TEST(V4l2Factory, TheRealDeviceListIsEmptyOnAMachineWithoutCameras) {
    if (MachineHasVideoNodes()) GTEST_SKIP() << "this machine has video nodes";
    EXPECT_TRUE(SystemV4l2Device()->ListNodes().empty());
    std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->NumberOfDevices(), 0u);
    char name[256], id[1024];
    EXPECT_EQ(info->GetDeviceName(0, name, sizeof name, id, sizeof id), -1);
    EXPECT_EQ(info->NumberOfCapabilities("usb-1"), -1);
    EXPECT_FALSE(VideoCaptureFactory::Create("usb-1"));
}

TEST(V4l2Factory, TheRealDeviceOpensNothingThatIsNotThere) {
    auto device = SystemV4l2Device();
    // Failures come back as a negative errno, so any result of 0 or more is a descriptor.
    EXPECT_EQ(device->Open("/dev/video-no-such-node"), -ENOENT);
    // A node that is not a video device answers the capability query with an error, never a capture device.
    const int fd = device->Open("/dev/null");
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(QueryV4l2CaptureDevice(*device, fd, nullptr));
    short revents = 0;
    // /dev/null is ready at once, so a timeout of 0 suffices and poll counts one ready descriptor.
    // The descriptor is a plain number with no owner object, so it has to be closed by hand.
    EXPECT_EQ(device->Poll(fd, POLLIN, 0, revents), 1);
    device->Close(fd);
}

}  // namespace
