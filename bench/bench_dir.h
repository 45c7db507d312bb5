// A folder for a benchmark's databases, removed at the end: in /dev/shm when there is one, so that disk
// syncs (the same for what is measured and its reference) do not drown the difference.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

struct Bench_Dir {
  explicit Bench_Dir(const std::string& name) {
    namespace fs = std::filesystem;
    std::string base = fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string pattern = base + "/velmora-" + name + "-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~Bench_Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  Bench_Dir(const Bench_Dir&) = delete;
  Bench_Dir& operator=(const Bench_Dir&) = delete;
  std::filesystem::path path;
};
