#include "shell/machine_queries.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <X11/Xlib.h>

namespace com::velmora::client::ui {

std::string GetHardwareAddress() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::string result;
  char buffer[1024];
  ifconf list{};
  list.ifc_len = sizeof(buffer);
  list.ifc_buf = buffer;
  if (::ioctl(fd, SIOCGIFCONF, &list) == 0) {
    const int count = list.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count && result.empty(); ++i) {
      ifreq request{};
      std::memcpy(request.ifr_name, list.ifc_req[i].ifr_name, IFNAMSIZ);
      request.ifr_name[IFNAMSIZ - 1] = '\0';
      if (std::strcmp(request.ifr_name, "lo") == 0) continue;
      if (::ioctl(fd, SIOCGIFHWADDR, &request) != 0) continue;
      const auto* a = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
      char text[13];
      std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
      result = text;
    }
  }
  ::close(fd);
  return result;
}

std::pair<int32_t, int32_t> GetDefaultScreenSize() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return {0, 0};
  std::pair<int32_t, int32_t> size{0, 0};
  if (ScreenCount(display) > 0) {
    const int screen = DefaultScreen(display);
    size = {DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }
  XCloseDisplay(display);
  return size;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace com::velmora::client::ui
