#include "velmora_client_lib/velm_video/details/capture/desktop_and_cursor_composer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace com::velmora::video {
namespace {

using webrtc::DesktopRect;
using webrtc::DesktopSize;
using webrtc::DesktopVector;

using Pixel = std::array<uint8_t, 4>;

// A frame over the capturer's own buffer, as a capturer writing into shared memory hands out.
struct Buffer_Frame : webrtc::DesktopFrame {
    Buffer_Frame(DesktopSize size, uint8_t* data) : webrtc::DesktopFrame(size, size.width() * 4, data, nullptr) {}
};

struct Fake_Capturer : webrtc::DesktopCapturer {
    Fake_Capturer() : pixels(16 * 16 * 4)
    {
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    void Start(Callback* c) override { callback = c; }
    void CaptureFrame() override
    {
        ++captures;
        auto frame = std::make_unique<Buffer_Frame>(DesktopSize(16, 16), pixels.data());
        frame->set_top_left(top_left);
        frame->set_may_contain_cursor(contains_cursor);
        callback->OnCaptureResult(Result::SUCCESS, std::move(frame));
    }
    bool IsOccluded(const DesktopVector&) override { return occluded; }
    webrtc::DelegatedSourceListController* GetDelegatedSourceListController() override { return picker; }

    Callback* callback = nullptr;
    std::vector<uint8_t> pixels;
    int captures = 0;
    DesktopVector top_left;
    bool contains_cursor = false;
    bool occluded = false;
    webrtc::DelegatedSourceListController* picker = nullptr;
};

struct Fake_Monitor : webrtc::MouseCursorMonitor {
    void Init(Callback* c, Mode m) override
    {
        callback = c;
        mode = m;
    }
    void Capture() override
    {
        ++captures;
        if (shape) callback->OnMouseCursor(shape.release());
        callback->OnMouseCursorPosition(position);
    }
    Callback* callback = nullptr;
    Mode mode = SHAPE_ONLY;
    std::unique_ptr<webrtc::MouseCursor> shape;
    DesktopVector position;
    int captures = 0;
};

struct Receiver : webrtc::DesktopCapturer::Callback {
    void OnFrameCaptureStart() override { ++starts; }
    void OnCaptureResult(webrtc::DesktopCapturer::Result, std::unique_ptr<webrtc::DesktopFrame> f) override
    {
        frame = std::move(f);
    }
    std::unique_ptr<webrtc::DesktopFrame> frame;
    int starts = 0;
};

// A 4x4 cursor: row 0 transparent, row 1 opaque, rows 2-3 half covering (premultiplied).
std::unique_ptr<webrtc::MouseCursor> cursor(DesktopVector hotspot)
{
    auto image = std::make_unique<webrtc::BasicDesktopFrame>(DesktopSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = image->GetFrameDataAtPos({x, y});
            const uint8_t a = y == 0 ? 0 : y == 1 ? 255 : 128;
            p[0] = static_cast<uint8_t>(a == 128 ? 10 * x : 200 + x);
            p[1] = static_cast<uint8_t>(a == 128 ? 20 : 100 + y);
            p[2] = static_cast<uint8_t>(a == 128 ? 30 : 50);
            p[3] = a;
        }
    return std::make_unique<webrtc::MouseCursor>(std::move(image), hotspot);
}

Pixel at(const webrtc::DesktopFrame& f, int x, int y)
{
    const uint8_t* p = f.GetFrameDataAtPos({x, y});
    return {p[0], p[1], p[2], p[3]};
}

struct Fixture {
    explicit Fixture(bool with_monitor = true)
    {
        auto c = std::make_unique<Fake_Capturer>();
        capturer = c.get();
        std::unique_ptr<Fake_Monitor> m;
        if (with_monitor) {
            m = std::make_unique<Fake_Monitor>();
            monitor = m.get();
        }
        composer = std::make_unique<DesktopAndCursorComposer>(std::move(c), std::move(m));
        composer->Start(&receiver);
        original = capturer->pixels;
    }
    void capture(DesktopVector position, std::unique_ptr<webrtc::MouseCursor> shape = nullptr)
    {
        if (monitor) {
            monitor->position = position;
            monitor->shape = std::move(shape);
        }
        composer->CaptureFrame();
    }
    Pixel captured(int x, int y) const
    {
        const uint8_t* p = original.data() + (y * 16 + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    Fake_Capturer* capturer = nullptr;
    Fake_Monitor* monitor = nullptr;
    std::unique_ptr<DesktopAndCursorComposer> composer;
    std::vector<uint8_t> original;
    Receiver receiver;  // its frame goes before the capture buffer it points into
};

TEST(CursorComposer, WithoutAMonitorFramesPassUntouched)
{
    Fixture f(false);
    f.composer->CaptureFrame();
    EXPECT_EQ(f.capturer->captures, 1);
    ASSERT_TRUE(f.receiver.frame);
    EXPECT_FALSE(f.receiver.frame->may_contain_cursor());
    EXPECT_EQ(f.capturer->pixels, f.original);
}

TEST(CursorComposer, TheCursorIsBlendedInAndThePixelsComeBackWhenTheComposedFrameGoes)
{
    Fixture f;
    EXPECT_EQ(f.monitor->mode, webrtc::MouseCursorMonitor::SHAPE_AND_POSITION);
    f.capture({5, 6}, cursor({1, 1}));  // image at (4, 5)
    ASSERT_TRUE(f.receiver.frame);
    const auto& frame = *f.receiver.frame;
    EXPECT_TRUE(frame.may_contain_cursor());
    EXPECT_EQ(frame.data(), f.capturer->pixels.data());  // painted into the capture buffer itself
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(at(frame, 4 + x, 5), f.captured(4 + x, 5)) << "transparent " << x;
        EXPECT_EQ(at(frame, 4 + x, 6), (Pixel{static_cast<uint8_t>(200 + x), 101, 50, 255})) << "opaque " << x;
        const Pixel under = f.captured(4 + x, 7);
        const Pixel half{static_cast<uint8_t>(under[0] * 127 / 255 + 10 * x), static_cast<uint8_t>(under[1] * 127 / 255 + 20),
                         static_cast<uint8_t>(under[2] * 127 / 255 + 30), under[3]};
        EXPECT_EQ(at(frame, 4 + x, 7), half) << "half " << x;
    }
    EXPECT_EQ(at(frame, 3, 6), f.captured(3, 6));
    EXPECT_EQ(at(frame, 8, 6), f.captured(8, 6));
    f.receiver.frame = nullptr;
    EXPECT_EQ(f.capturer->pixels, f.original);
}

TEST(CursorComposer, ACursorAtTheEdgeIsClippedAndDrawnFromTheRightOffset)
{
    Fixture f;
    f.capture({14, 4}, cursor({0, 0}));  // only columns 14 and 15
    auto* composed = static_cast<DesktopFrameWithCursor*>(f.receiver.frame.get());
    EXPECT_TRUE(composed->cursor_rect().equals(DesktopRect::MakeXYWH(14, 4, 2, 4)));
    EXPECT_EQ(at(*composed, 15, 5), (Pixel{201, 101, 50, 255}));
    f.receiver.frame = nullptr;
    EXPECT_EQ(f.capturer->pixels, f.original);

    f.capture({0, 0}, cursor({2, 2}));  // image at (-2, -2): its bottom-right quarter shows
    composed = static_cast<DesktopFrameWithCursor*>(f.receiver.frame.get());
    EXPECT_TRUE(composed->cursor_rect().equals(DesktopRect::MakeXYWH(0, 0, 2, 2)));
    EXPECT_EQ(at(*composed, 0, 0), (Pixel{static_cast<uint8_t>(f.captured(0, 0)[0] * 127 / 255 + 20),
                                          static_cast<uint8_t>(f.captured(0, 0)[1] * 127 / 255 + 20),
                                          static_cast<uint8_t>(f.captured(0, 0)[2] * 127 / 255 + 30), f.captured(0, 0)[3]}));
    f.receiver.frame = nullptr;
    EXPECT_EQ(f.capturer->pixels, f.original);
}

TEST(CursorComposer, FramesWithTheCursorAlreadyInOutsideOrUnderAnotherWindowAreLeftAlone)
{
    Fixture f;
    f.capturer->contains_cursor = true;
    f.capture({5, 5}, cursor({0, 0}));
    EXPECT_EQ(f.capturer->pixels, f.original);
    EXPECT_EQ(dynamic_cast<DesktopFrameWithCursor*>(f.receiver.frame.get()), nullptr);
    f.capturer->contains_cursor = false;
    f.capturer->occluded = true;
    f.capture({5, 5});
    EXPECT_EQ(f.capturer->pixels, f.original);
    f.capturer->occluded = false;
    f.capturer->top_left = DesktopVector(100, 50);  // a window's frame; positions are the desktop's
    f.capture({5, 5});
    EXPECT_EQ(f.capturer->pixels, f.original);
    f.capture({105, 56});
    auto* composed = dynamic_cast<DesktopFrameWithCursor*>(f.receiver.frame.get());
    ASSERT_TRUE(composed);
    EXPECT_TRUE(composed->cursor_rect().equals(DesktopRect::MakeXYWH(5, 6, 4, 4)));
}

std::vector<std::pair<int, int>> origins(const webrtc::DesktopFrame& frame)
{
    std::vector<std::pair<int, int>> out;
    for (const auto& r : frame.updated_region().rects()) out.emplace_back(r.left(), r.top());
    return out;
}

TEST(CursorComposer, TheUpdatedRegionHoldsTheCursorWhereItMovedOrChanged)
{
    Fixture f;
    f.capture({5, 5}, cursor({0, 0}));
    EXPECT_EQ(origins(*f.receiver.frame), (std::vector<std::pair<int, int>>{{5, 5}}));
    f.capture({8, 9});
    EXPECT_EQ(origins(*f.receiver.frame), (std::vector<std::pair<int, int>>{{8, 9}, {5, 5}}));
    f.capture({8, 9}, cursor({0, 0}));
    EXPECT_EQ(origins(*f.receiver.frame), (std::vector<std::pair<int, int>>{{8, 9}}));
    f.capture({8, 9});
    EXPECT_TRUE(f.receiver.frame->updated_region().is_empty());
    f.receiver.frame = nullptr;
    EXPECT_EQ(f.capturer->pixels, f.original);
}

struct Picker : webrtc::DelegatedSourceListController {
    void Observe(Observer*) override {}
    void EnsureVisible() override {}
    void EnsureHidden() override { ++hidden; }
    int hidden = 0;
};

TEST(CursorComposer, DestroyingTheComposerHidesThePortalsPicker)
{
    Picker picker;
    {
        Fixture f;
        f.capturer->picker = &picker;
        f.composer->CaptureFrame();
        EXPECT_EQ(f.receiver.starts, 0);
        f.composer->OnFrameCaptureStart();
        EXPECT_EQ(f.receiver.starts, 1);
        f.receiver.frame = nullptr;
    }
    EXPECT_EQ(picker.hidden, 1);
}

}  // namespace
}  // namespace com::velmora::video
