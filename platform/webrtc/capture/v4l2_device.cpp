/*
 * Passes each device call to the matching system call and turns a failure reported through errno
 * into a negative errno, or into null for a mapping. The system device holds no state of its own,
 * so one shared instance serves all callers. The factory is the one mutable global here:
 * CreateV4l2Device copies it under factory_mutex and falls back to the system device when it is
 * empty, while SetV4l2DeviceFactory swaps it under the same mutex.
 */
#include "webrtc/capture/v4l2_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

namespace webrtc {
namespace {

// The number after "video" in a node's name; -1 for a name that is not "video" and digits only.
long NodeNumber(const std::string& name) {
    constexpr std::string_view kPrefix = "video";
    if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
    const std::string digits = name.substr(kPrefix.size());
    // At most six digits, so the value fits a long; "video0a" and "video-1" give -1.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

class System_V4l2_Device : public I_V4l2_Device {
public:
    std::vector<std::string> ListNodes() override {
        std::vector<std::pair<long, std::string>> nodes;
        std::error_code error;
        // An unreadable directory or a failed step ends the walk with the nodes found so far.
        for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const long number = NodeNumber(name);
            if (number >= 0) nodes.emplace_back(number, it->path().string());
        }
        // Sorted by number, not text: video2 comes before video10.
        std::sort(nodes.begin(), nodes.end());
        std::vector<std::string> paths;
        for (auto& node : nodes) paths.push_back(std::move(node.second));
        return paths;
    }
    int Open(const std::string& path) override {
        int fd;
        do fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        return fd < 0 ? -errno : fd;
    }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        int result;
        do result = ::ioctl(fd, request, arg);
        while (result < 0 && errno == EINTR);
        return result < 0 ? -errno : 0;
    }
    void* Mmap(int fd, size_t length, int64_t offset) override {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset));
        // MAP_FAILED is not null, so it has to be translated for callers that test for null.
        return address == MAP_FAILED ? nullptr : address;
    }
    void Munmap(void* address, size_t length) override { ::munmap(address, length); }
    int Poll(int fd, short events, int timeout_ms, short& revents) override {
        pollfd p{fd, events, 0};
        const int result = ::poll(&p, 1, timeout_ms);
        // Unlike in Open and Ioctl, an interrupted wait is not repeated: it answers -EINTR and
        // leaves revents untouched.
        if (result < 0) return -errno;
        revents = p.revents;
        return result;
    }
};

std::mutex factory_mutex;
// Callers hold factory_mutex while they use the returned reference.
V4l2_Device_Factory& Factory() {
    static V4l2_Device_Factory factory;
    return factory;
}

}  // namespace

std::shared_ptr<I_V4l2_Device> SystemV4l2Device() {
    static const std::shared_ptr<I_V4l2_Device> device = std::make_shared<System_V4l2_Device>();
    return device;
}

std::shared_ptr<I_V4l2_Device> CreateV4l2Device() {
    V4l2_Device_Factory factory;
    {
        std::lock_guard lock(factory_mutex);
        // The copy lets the factory run outside the lock, so one that calls SetV4l2DeviceFactory
        // itself does not deadlock.
        factory = Factory();
    }
    return factory ? factory() : SystemV4l2Device();
}

V4l2_Device_Factory SetV4l2DeviceFactory(V4l2_Device_Factory factory) {
    std::lock_guard lock(factory_mutex);
    std::swap(Factory(), factory);
    return factory;
}

}  // namespace webrtc
