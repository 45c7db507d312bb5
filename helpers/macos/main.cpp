// The macOS helper program "Velmora Helper": the embedded browser's subprocesses run in it.
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <iostream>

#include "bundle_platform.h"
#include "helper_main.h"

int main(int argc, char** argv) {
  char path[PATH_MAX];
  uint32_t size = sizeof path;
  const std::filesystem::path own = _NSGetExecutablePath(path, &size) == 0 ? path : argv[0];
  using namespace com::velmora::helper;
  return helper_main(argc, argv, BundlePlatform(own.parent_path()), std::cerr);
}
