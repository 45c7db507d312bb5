// A window for the capture tests: of a given title (raw bytes, set as both _NET_WM_NAME and WM_NAME) and size,
// painted with a colour pattern that the tests can recompute: at (x, y), red = (x + phase) mod 256,
// green = y mod 256, blue = (x xor y) mod 256. The phase starts at --phase (0) and, with --moving, advances
// about 30 times a second. Each SIGUSR1 turns the phase by 128 and repaints, so a test can change the picture
// of the same window.
// Prints "ready 0x<window id>" once the first picture is on the server, then runs until it is stopped.
//   x_pattern_window --title T --size WxH [--at X,Y] [--phase N] [--moving]
#include <signal.h>
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

volatile sig_atomic_t g_turns = 0;

void on_turn(int) { g_turns = g_turns + 1; }

void paint(Display* display, Window window, GC gc, int width, int height, int phase) {
    std::vector<char> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            char* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<char>((x ^ y) & 0xFF);
            p[1] = static_cast<char>(y & 0xFF);
            p[2] = static_cast<char>((x + phase) & 0xFF);
            p[3] = 0;
        }
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                 pixels.data(), static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    XPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    image->data = nullptr;   // the vector owns the pixels
    XDestroyImage(image);
    XSync(display, False);
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "pattern";
    int width = 320, height = 200, at_x = 0, at_y = 0;
    int phase = 0;
    bool moving = false, placed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) title = argv[++i];
        else if (arg == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (arg == "--at" && i + 1 < argc) placed = std::sscanf(argv[++i], "%d,%d", &at_x, &at_y) == 2;
        else if (arg == "--phase" && i + 1 < argc) phase = std::atoi(argv[++i]) & 0xFF;
        else if (arg == "--moving") moving = true;
        else {
            std::fprintf(stderr, "x_pattern_window: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_pattern_window: no display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    if (DefaultDepth(display, screen) != 24) {
        std::fprintf(stderr, "x_pattern_window: needs a 24-bit display\n");
        return 1;
    }
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), at_x, at_y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, 0, 0);
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | (placed ? USPosition : 0);
    hints.x = at_x;
    hints.y = at_y;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XSelectInput(display, window, ExposureMask | StructureNotifyMask);
    XMapWindow(display, window);
    GC gc = XCreateGC(display, window, 0, nullptr);
    // SIGUSR1 stays blocked except inside pselect, so a turn asked between two waits is not lost.
    sigset_t turn, waiting;
    sigemptyset(&turn);
    sigaddset(&turn, SIGUSR1);
    sigprocmask(SIG_BLOCK, &turn, &waiting);
    sigdelset(&waiting, SIGUSR1);
    struct sigaction action {};
    action.sa_handler = on_turn;
    sigaction(SIGUSR1, &action, nullptr);
    int turns_done = 0;
    bool ready = false;
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose && event.xexpose.count == 0) {
                paint(display, window, gc, width, height, phase);
                if (!ready) {
                    ready = true;
                    std::printf("ready 0x%lx\n", window);
                    std::fflush(stdout);
                }
            }
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        // Until the first picture, the map request is repeated every second: a window manager that is still
        // starting may drop it, and the window would never be shown.
        timespec timeout = ready ? timespec{0, 33000000} : timespec{1, 0};
        const int woken = pselect(fd + 1, &fds, nullptr, nullptr, ready && !moving ? nullptr : &timeout, &waiting);
        if (ready && g_turns != turns_done) {
            phase = (phase + 128 * (g_turns - turns_done)) & 0xFF;
            turns_done = g_turns;
            paint(display, window, gc, width, height, phase);
            continue;
        }
        if (woken == 0) {
            if (!ready) {
                XMapWindow(display, window);
                XFlush(display);
                continue;
            }
            phase = (phase + 1) & 0xFF;
            paint(display, window, gc, width, height, phase);
        }
    }
}
