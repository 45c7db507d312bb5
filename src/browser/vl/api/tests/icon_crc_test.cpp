// A server icon's name is the CRC-32 of its bytes, read from a data URL's bytes or from a local file the page
// names; a path that is no regular file is refused at once, since the reader is the UI thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>

#include "api/upload_source.h"
#include "test_tools.h"

namespace {

namespace ui = com::velmora::client::ui;
namespace fs = std::filesystem;

TEST(IconCrc, TheNameIsTheCrc32OfTheBytesFromMemoryOrAFile) {
  // "123456789" is the published check input of CRC-32; its value is 0xCBF43926.
  velmora_test::Temp_Dir dir;
  const fs::path file = dir.path() / "icon.png";
  std::ofstream(file, std::ios::binary) << "123456789";
  EXPECT_EQ(ui::iconCrcOf(std::string("123456789"), ""), std::make_pair(0u, std::string("3421780262")));
  EXPECT_EQ(ui::iconCrcOf(std::nullopt, file.string()), std::make_pair(0u, std::string("3421780262")));
  EXPECT_EQ(ui::iconCrcOf(std::string(ui::kMaxIconBytes + 1, 'x'), "").first, ui::kErrorInvalidFileSize);
}

TEST(IconCrc, APathThatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
  velmora_test::Temp_Dir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = dir.path() / "large.png";
  std::ofstream(large, std::ios::binary) << std::string(ui::kMaxIconBytes + 1, 'x');
  const std::pair<fs::path, uint32_t> cases[] = {{fifo, ui::kErrorFileNotFound},
                                                 {dir.path(), ui::kErrorFileNotFound},
                                                 {dir.path() / "missing.png", ui::kErrorFileNotFound},
                                                 {large, ui::kErrorInvalidFileSize}};
  for (const auto& [path, code] : cases) {
    auto read = std::async(std::launch::async, [path = path] { return ui::iconCrcOf(std::nullopt, path.string()); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the blocked reader go on
      ADD_FAILURE() << path << " held the caller";
    }
    EXPECT_EQ(read.get(), std::make_pair(code, std::string())) << path;
  }
}

}  // namespace
