// What the screen benchmarks measure their figures against: the process's CPU seconds and a bare XShmGetImage
// of the top-left area of the root window into one shared segment.
#pragma once

#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>

#include <cstdint>
#include <string>

// Last: Xlib's macros (Status, None, ...) would rename words of headers included after it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace velmora_bench {

inline double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// XShmGetImage of the `width` x `height` area at 0,0 into one shared segment.
class Shm_Grab {
public:
    Shm_Grab(const std::string& display, int width, int height)
    {
        display_ = XOpenDisplay(display.c_str());
        if (!display_ || !XShmQueryExtension(display_)) return;
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), DefaultDepth(display_, screen), ZPixmap,
                                 nullptr, &info_, width, height);
        if (!image_) return;
        info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        attached_ = XShmAttach(display_, &info_);
        XSync(display_, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
    ~Shm_Grab()
    {
        if (attached_) XShmDetach(display_, &info_);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (info_.shmaddr) shmdt(info_.shmaddr);
        if (display_) XCloseDisplay(display_);
    }
    Shm_Grab(const Shm_Grab&) = delete;
    Shm_Grab& operator=(const Shm_Grab&) = delete;
    bool ok() const { return attached_; }
    // BGRA rows, `stride()` bytes apart.
    const uint8_t* Grab()
    {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
        return reinterpret_cast<const uint8_t*>(image_->data);
    }
    int stride() const { return image_->bytes_per_line; }

private:
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
};

}  // namespace velmora_bench
